#include "veeam/login.h"

#include <optional>
#include <string_view>

#include "log/format.h"
#include "veeam/decode.h"
#include "veeam/query.h"
#include "veeam/request_observer.h"
#include "veeam/secret_wipe.h"
#include "veeam/settings.h"
#include "veeam/token.h"
#include "veeam/transport/transport.h"

namespace tallisk::veeam {
namespace {

// The access token goes into every request's Authorization header: only visible ASCII, so that
// no answer can add header lines (CR, LF) or break the header's syntax.
bool IsHeaderSafeToken(std::string_view token) {
  if (token.empty()) return false;
  for (const char c : token) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x21 || b > 0x7E) return false;
  }
  return true;
}

}  // namespace

Status Login(bool refresh, std::chrono::milliseconds limit) {
  const std::string_view name = refresh ? "RefreshLogin" : "Login";
  // Filled member by member, so that no temporary holds a copy of a secret that is not wiped.
  Params fields;
  if (refresh) {
    fields["grant_type"].push_back("refresh_token");
    fields["refresh_token"].push_back(CurrentTokens().refresh_token);
  } else {
    fields["grant_type"].push_back("password");
    fields["username"].push_back(Username);
    fields["password"].push_back(Password);
  }
  OutgoingRequest request{
      .url = URL + "token",
      .headers = {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"},
      .post_body = EncodeQuery(fields),
      .limit = limit,
      // The body carries the password or the refresh token.
      .same_origin_redirects_only = true,
      .handshake_limit = kHandshakeLimit,
      .idle_limit = kIdleLimit,
      .body_limit = kMaxBodyBytes,
  };
  const auto started = std::chrono::steady_clock::now();
  const Result<Exchange> exchange = Send(request);
  // The form carries the password or the refresh token: neither copy outlives the exchange.
  for (auto& [key, values] : fields) {
    for (std::string& value : values) WipeText(value);
  }
  WipeText(*request.post_body);
  ObserveRequest({.request = "token",
                  .status = exchange && !exchange->failure ? exchange->status : 0,
                  .took = std::chrono::steady_clock::now() - started});
  if (!exchange) {
    return Fail(log::Format("error while creating request %s: %v", name, exchange.error()));
  }
  const std::optional<Error>& failure = exchange->failure;
  if (failure && !exchange->answered) {
    return Fail(log::Format("error while requesting %s: %v", name, *failure));
  }
  if (exchange->status >= 400) {
    return Fail(log::Format("error while requesting %s: status %d\n%s", name, exchange->status,
                            exchange->body));
  }
  if (failure) {
    return Fail(log::Format("error while decoding %s: %v", name, *failure));
  }
  Result<loginResult> answer = DecodeLoginResult(exchange->body);
  if (!answer) return Fail(log::Format("error while decoding %s: %v", name, answer.error()));
  if (!IsHeaderSafeToken(answer->AccessToken) || answer->TokenType != "bearer") {
    return Fail(
        log::Format("error while decoding %s: access_token is empty or has incorrect type", name));
  }
  StoreTokens({std::move(answer->AccessToken), std::move(answer->RefreshToken)});
  // Renewals use the refresh grant only: the password has served its one use.
  if (!refresh) ForgetPassword();
  ObserveLoginSuccess(std::chrono::system_clock::now());
  return {};
}

}  // namespace tallisk::veeam
