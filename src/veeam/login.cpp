#include "veeam/login.h"

#include <string_view>

#include "log/format.h"
#include "veeam/decode.h"
#include "veeam/query.h"
#include "veeam/settings.h"
#include "veeam/token.h"
#include "veeam/transport.h"

namespace tallisk::veeam {

Status Login(bool refresh, std::chrono::milliseconds limit) {
  const std::string_view name = refresh ? "RefreshLogin" : "Login";
  Params fields;
  if (refresh) {
    fields = {{"grant_type", {"refresh_token"}}, {"refresh_token", {CurrentTokens().refreshToken}}};
  } else {
    fields = {{"grant_type", {"password"}}, {"username", {Username}}, {"password", {Password}}};
  }
  const OutgoingRequest request{
      .url = URL + "token",
      .headers = {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"},
      .postBody = EncodeQuery(fields),
      .limit = limit,
  };
  const Result<Exchange> exchange = Send(request);
  if (!exchange) {
    return Fail(log::Format("error while creating request %s: %v", name, exchange.error()));
  }
  if (exchange->failure && !exchange->answered) {
    return Fail(log::Format("error while requesting %s: %v", name, *exchange->failure));
  }
  if (exchange->status >= 400) {
    return Fail(log::Format("error while requesting %s: status %d\n%s", name, exchange->status,
                            exchange->body));
  }
  if (exchange->failure) {
    return Fail(log::Format("error while decoding %s: %v", name, *exchange->failure));
  }
  Result<loginResult> answer = DecodeLoginResult(exchange->body);
  if (!answer) return Fail(log::Format("error while decoding %s: %v", name, answer.error()));
  if (answer->AccessToken.empty() || answer->TokenType != "bearer") {
    return Fail(
        log::Format("error while decoding %s: access_token is empty or has incorrect type", name));
  }
  StoreTokens({std::move(answer->AccessToken), std::move(answer->RefreshToken)});
  return {};
}

}  // namespace tallisk::veeam
