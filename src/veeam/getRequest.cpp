#include "veeam/getRequest.h"

#include <thread>
#include <utility>

#include "log/logger.h"
#include "veeam/request_observer.h"
#include "veeam/settings.h"
#include "veeam/token.h"
#include "veeam/transport.h"

namespace tallisk::veeam {

Result<std::string> getRequest(std::string_view path, const std::optional<Params>& params,
                               const RequestOptions& options, std::string_view request) {
  using namespace std::chrono_literals;
  std::string target(path);
  if (params) {
    target += '?';
    target += EncodeQuery(*params);
  }
  const std::string url = URL + target;
  for (;;) {
    const OutgoingRequest outgoing{
        .url = url,
        .headers = {"Accept: application/json", "Content-Type: application/json",
                    "Authorization: Bearer " + CurrentBearerToken()},
        .postBody = std::nullopt,
        .limit = options.limit,
        .sameOriginRedirectsOnly = false,
        .handshakeLimit = options.handshakeLimit,
        .idleLimit = options.idleLimit,
        .bodyLimit = options.bodyLimit,
    };
    const auto started = std::chrono::steady_clock::now();
    Result<Exchange> exchange = Send(outgoing);
    ObserveRequest({.request = request,
                    .status = exchange && !exchange->failure ? exchange->status : 0,
                    .took = std::chrono::steady_clock::now() - started});
    if (!exchange) {
      return Fail(log::Format("error when creating GET request with url :'%v'\nerror returned : %v",
                              url, exchange.error()));
    }
    if (exchange->failure && !exchange->answered) {
      return Fail(log::Format("error when sending GET request to '%v' with error : %v", url,
                              *exchange->failure));
    }
    if (exchange->status > 399) {
      log::Error("status code '%v' recieve from '%v'\n%s", exchange->status, target,
                 exchange->body);
      return std::move(exchange->body);
    }
    if (exchange->status == 202) {
      log::Warn("Empty response receive from '%s', retrying in 5 seconds...", target);
      if (options.wait) {
        options.wait(5s);
      } else {
        std::this_thread::sleep_for(5s);
      }
      continue;
    }
    if (exchange->failure) {
      return Fail(log::Format("error reading Body from GET request to '%v' with error : %v", url,
                              *exchange->failure));
    }
    return std::move(exchange->body);
  }
}

}  // namespace tallisk::veeam
