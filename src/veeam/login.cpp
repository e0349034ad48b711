#include "veeam/login.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/format.h"
#include "veeam/decode.h"
#include "veeam/query.h"
#include "veeam/request_observer.h"
#include "veeam/secret_wipe.h"
#include "veeam/settings.h"
#include "veeam/token.h"
#include "veeam/transport/origin.h"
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

LoginFailure KindOf(transport::SendFailure failure) {
  switch (failure) {
    case transport::SendFailure::kUnanswered:
    case transport::SendFailure::kEmptyReply:
      return LoginFailure::kUnanswered;
    case transport::SendFailure::kVerification:
      return LoginFailure::kUntrusted;
    case transport::SendFailure::kNotTLS:
    case transport::SendFailure::kUnusable:
      return LoginFailure::kUnusable;
    case transport::SendFailure::kNone:
    case transport::SendFailure::kOther:
      break;
  }
  return LoginFailure::kOther;
}

LoginFailure KindOfStatus(long status) {
  if (status == 400 || status == 401) return LoginFailure::kRefused;
  if (status >= 500) return LoginFailure::kServerError;
  return LoginFailure::kOther;
}

// What an operator needs beside the error text to see what went wrong.
std::vector<std::string> Context(const std::string& url, const transport::Exchange& exchange) {
  std::vector<std::string> lines;
  if (exchange.answered && exchange.status >= 400) {
    lines.push_back(log::Format("The console answered %d to %s", exchange.status, url));
    if (exchange.status == 404) {
      lines.emplace_back(
          "api/v3/ is appended to VEEAM_API_URL: set it to the console's address alone, such as "
          "https://vspc.example.net:1280/");
    }
  }
  switch (exchange.failure_kind) {
    case transport::SendFailure::kEmptyReply:
    case transport::SendFailure::kNotTLS:
      lines.push_back(log::Format(
          "The scheme of VEEAM_API_URL (%s://) may not be what the console speaks at that port: "
          "its REST API is usually https://, on port 1280",
          transport::SchemeOf(url)));
      break;
    case transport::SendFailure::kVerification:
      lines.emplace_back(
          "The console's certificate is not trusted: name the CA certificate that issued it (PEM) "
          "in VEEAM_API_CA_FILE");
      break;
    default:
      break;
  }
  return lines;
}

}  // namespace

LoginStatus Login(bool refresh, std::chrono::milliseconds limit) {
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
  transport::OutgoingRequest request{
      .url = transport::URL + "token",
      .headers = {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"},
      .post_body = EncodeQuery(fields),
      .limit = limit,
      // The body carries the password or the refresh token.
      .same_origin_redirects_only = true,
      .handshake_limit = transport::kHandshakeLimit,
      .idle_limit = transport::kIdleLimit,
      .body_limit = transport::kMaxBodyBytes,
  };
  const auto started = std::chrono::steady_clock::now();
  const Result<transport::Exchange> exchange = transport::Send(request);
  // The form carries the password or the refresh token: neither copy outlives the exchange.
  for (auto& [key, values] : fields) {
    for (std::string& value : values) WipeText(value);
  }
  WipeText(*request.post_body);
  ObserveRequest({.request = "token",
                  .status = exchange && !exchange->failure ? exchange->status : 0,
                  .took = std::chrono::steady_clock::now() - started});
  const auto fail = [](std::string message, LoginFailure kind,
                       std::vector<std::string> context = {}) {
    return std::unexpected(LoginError{std::move(message), kind, std::move(context)});
  };
  if (!exchange) {
    return fail(log::Format("error while creating request %s: %v", name, exchange.error()),
                LoginFailure::kUnusable);
  }
  const std::optional<Error>& failure = exchange->failure;
  if (failure && !exchange->answered) {
    return fail(log::Format("error while requesting %s: %v", name, *failure),
                KindOf(exchange->failure_kind), Context(request.url, *exchange));
  }
  if (exchange->status >= 400) {
    return fail(log::Format("error while requesting %s: status %d\n%s", name, exchange->status,
                            exchange->body),
                KindOfStatus(exchange->status), Context(request.url, *exchange));
  }
  if (failure) {
    return fail(log::Format("error while decoding %s: %v", name, *failure),
                KindOf(exchange->failure_kind));
  }
  Result<loginResult> answer = DecodeLoginResult(exchange->body);
  if (!answer) {
    return fail(log::Format("error while decoding %s: %v", name, answer.error()),
                LoginFailure::kOther);
  }
  if (!IsHeaderSafeToken(answer->AccessToken) || answer->TokenType != "bearer") {
    std::string refused =
        log::Format("error while decoding %s: access_token is empty or has incorrect type", name);
    // An account with multi-factor authentication is answered an mfa_token (null otherwise)
    // instead of an access token: the password grant alone cannot sign it in, whatever the retry.
    const std::string& mfa = answer->MfaToken.Text;
    if (answer->AccessToken.empty() && !mfa.empty() && mfa != "\"\"") {
      return fail(std::move(refused), LoginFailure::kRefused, {std::string(kSecondFactorAdvice)});
    }
    return fail(std::move(refused), LoginFailure::kOther);
  }
  StoreTokens({std::move(answer->AccessToken), std::move(answer->RefreshToken)});
  // Renewals use the refresh grant only: the password has served its one use.
  if (!refresh) ForgetPassword();
  ObserveLoginSuccess(std::chrono::system_clock::now());
  return {};
}

}  // namespace tallisk::veeam
