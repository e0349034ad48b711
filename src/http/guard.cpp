#include "http/guard.h"

#include <strings.h>

#include "http/basic_auth.h"
#include "log/logger.h"

namespace tallisk::http {
namespace {

// Refusals look like the server's other plain-text error answers.
Response PlainError(int status, std::string_view text) {
  Response r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"},
               {"X-Content-Type-Options", "nosniff"}};
  r.body = std::string(text) + "\n";
  return r;
}

bool HasHeader(const Response& r, std::string_view name) {
  for (const Header& h : r.headers) {
    if (h.name.size() == name.size() && strncasecmp(h.name.data(), name.data(), name.size()) == 0) {
      return true;
    }
  }
  return false;
}

struct State {
  explicit State(RateLimiter::Clock now) : limiter(std::move(now)) {}
  BasicAuth auth;
  RateLimiter limiter;
};

Response Answer(State& state, const Handler& inner, const WebConfig& config,
                const Request& request) {
  if (!state.limiter.Allow(config.rate_limit)) return PlainError(429, "Too Many Requests");
  const std::string* authorization = request.FirstHeader("Authorization");
  const AuthResult checked = state.auth.Check(config.basic_auth_users, authorization);
  switch (checked.outcome) {
    case AuthOutcome::Accepted:
      return inner(request);
    case AuthOutcome::NoCredentials:
      log::Debug(authorization ? "Unauthorized request: malformed Authorization header"
                               : "Unauthorized request: no credentials");
      break;
    case AuthOutcome::UnknownUser:
      // The name is not logged: it may be a password typed into the wrong field.
      log::Debug("Unauthorized request: unknown user");
      break;
    case AuthOutcome::WrongPassword:
      log::Debug("Unauthorized request: wrong password for user %s", checked.user);
      break;
  }
  Response refused = PlainError(401, "Unauthorized");
  refused.headers.push_back({"WWW-Authenticate", "Basic"});
  return refused;
}

}  // namespace

Handler Guard(Handler inner, CurrentWebConfig current, RateLimiter::Clock now) {
  if (!now) now = [] { return std::chrono::steady_clock::now(); };
  auto state = std::make_shared<State>(std::move(now));
  return [state, inner = std::move(inner), current = std::move(current)](const Request& request) {
    const std::shared_ptr<const WebConfig> config = current();
    if (!config) return inner(request);
    Response response = Answer(*state, inner, *config, request);
    for (const Header& h : config->headers) {
      if (!HasHeader(response, h.name)) response.headers.push_back(h);
    }
    return response;
  };
}

}  // namespace tallisk::http
