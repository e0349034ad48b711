/*
 * Sends authenticated GETs to the console and sorts each outcome into a good body, an error answer
 * or a failed request. GetPageResponse does the work in a loop that goes round again only on a
 * 202, while getRequest keeps just the body of its result. The token's generation travels back
 * with the answer, so a caller can tell which token a 401 was given for.
 */
#include "veeam/getRequest.h"

#include <optional>
#include <thread>
#include <utility>

#include "log/logger.h"
#include "veeam/decode.h"
#include "veeam/request_observer.h"
#include "veeam/settings.h"
#include "veeam/token.h"
#include "veeam/transport/received.h"
#include "veeam/transport/transport.h"

namespace tallisk::veeam {

// The answers' bodies are decoded where they lie.
static_assert(transport::kReceivedSpare >= kBodyPadding);

// For example, a 5000-byte body with a three-byte character at offsets 4094 to 4096 is cut back
// from 4096 to 4094, and the note after it still says 5000 bytes.
std::string LoggedBody(std::string_view body) {
  if (body.size() <= kLoggedBodyLimit) return std::string(body);
  // A continuation byte at the cut means a sequence began before it: cut at its start instead
  // (at most three bytes back, however malformed the text).
  std::size_t cut = kLoggedBodyLimit;
  // Reading body[cut] is in range, as the early return leaves only bodies longer than the limit.
  const auto continuation = [&](std::size_t at) {
    return (static_cast<unsigned char>(body[at]) & 0xC0) == 0x80;
  };
  for (int back = 0; back < 3 && cut > 0 && continuation(cut); ++back) --cut;
  return log::Format("%s … (%v bytes)", body.substr(0, cut), body.size());
}

void Pause(const RequestOptions& options, std::chrono::milliseconds duration) {
  if (options.wait) {
    options.wait(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

// Drops error_status, so a 404 comes back as an ordinary body; callers that must tell them apart
// use GetPageResponse.
Result<std::string> getRequest(std::string_view path, const std::optional<Params>& params,
                               const RequestOptions& options, std::string_view request) {
  Result<PageResponse> answer = GetPageResponse(path, params, options, request);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return std::move(answer->body);
}

Result<PageResponse> GetPageResponse(std::string_view path, const std::optional<Params>& params,
                                     const RequestOptions& options, std::string_view request) {
  using namespace std::chrono_literals;
  std::string target(path);
  if (params) {
    target += '?';
    target += EncodeQuery(*params);
  }
  const std::string url = transport::URL + target;
  for (;;) {
    // Taken inside the loop, so a round that follows a 202 wait carries the token current by then.
    BearerToken bearer = CurrentBearer();
    const transport::OutgoingRequest outgoing{
        .url = url,
        .headers = {"Accept: application/json", "Content-Type: application/json",
                    "Authorization: Bearer " + bearer.token},
        .post_body = std::nullopt,
        .limit = options.limit,
        .same_origin_redirects_only = false,
        .handshake_limit = options.handshake_limit,
        .idle_limit = options.idle_limit,
        .body_limit = options.body_limit,
    };
    const auto started = std::chrono::steady_clock::now();
    Result<transport::Exchange> exchange = transport::Send(outgoing);
    // Reported before the outcome is judged, so failed attempts count too; a transfer that broke
    // off is reported as status 0 even if a status had arrived.
    ObserveRequest({.request = request,
                    .status = exchange && !exchange->failure ? exchange->status : 0,
                    .took = std::chrono::steady_clock::now() - started});
    if (!exchange) {
      return Fail(log::Format("error when creating GET request with url :'%v'\nerror returned : %v",
                              url, exchange.error()));
    }
    // A failure after the answer began is held back until the status has been looked at: a 503
    // whose body breaks off is still returned as a 503 with its Retry-After.
    const std::optional<Error>& failure = exchange->failure;
    if (failure && !exchange->answered) {
      return Fail(
          log::Format("error when sending GET request to '%v' with error : %v", url, *failure));
    }
    if (exchange->status > 399) {
      log::Error("status code '%v' recieve from '%v'\n%s", exchange->status, target,
                 LoggedBody(exchange->body));
      return PageResponse{.body = std::move(exchange->body),
                          .error_status = true,
                          .status = exchange->status,
                          .retry_after = std::move(exchange->retry_after),
                          .token_generation = bearer.generation};
    }
    if (exchange->status == 202) {
      log::Warn("Empty response receive from '%s', retrying in 5 seconds...", target);
      Pause(options, 5s);
      continue;
    }
    if (failure) {
      return Fail(log::Format("error reading Body from GET request to '%v' with error : %v", url,
                              *failure));
    }
    return PageResponse{.body = std::move(exchange->body),
                        .error_status = false,
                        .status = exchange->status,
                        .retry_after = {},
                        .token_generation = bearer.generation};
  }
}

}  // namespace tallisk::veeam
