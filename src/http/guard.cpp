#include "http/guard.h"

#include <openssl/crypto.h>

#include <mutex>
#include <utility>
#include <variant>

#include "http/bcrypt_pool.h"
#include "http/header_budget.h"
#include "http/peer_throttle.h"
#include "http/refusals.h"
#include "log/logger.h"

namespace tallisk::http {
namespace {

// Refusals look like the server's other plain-text error answers.
Response PlainError(int status, std::string_view text) {
  CountRefusal(status == 401   ? RefusalReason::k401
               : status == 429 ? RefusalReason::k429
                               : RefusalReason::k503);
  return PlainText(status, std::string(text) + "\n");
}

// Marks what the inner handler answers to an authenticated request, deferred answers included.
HandlerOutcome Authenticated(HandlerOutcome answer) {
  if (Response* now = std::get_if<Response>(&answer)) {
    now->authenticated = true;
    return answer;
  }
  return Deferred{
      [work = std::move(std::get<Deferred>(answer).work)](Reply reply, ClientGone gone) mutable {
        work(
            [reply = std::move(reply)](Response&& r) mutable {
              r.authenticated = true;
              reply(std::move(r));
            },
            std::move(gone));
      }};
}

// What a request waiting for its password check holds, charged to the guard's budget until it
// is answered.
struct Waiting {
  explicit Waiting(HeaderBudget& budget) : lease(budget) {}
  Request request;
  HeaderBudget::Lease lease;
};

std::size_t Footprint(const Request& r) {
  std::size_t bytes = sizeof r + r.method.capacity() + r.target.capacity() + r.path.capacity() +
                      r.raw_query.capacity() + r.peer.capacity() +
                      r.headers.capacity() * sizeof(Header);
  for (const Header& h : r.headers) bytes += h.name.capacity() + h.value.capacity();
  return bytes;
}

void AddHeaders(Response& response, const std::vector<Header>& headers) {
  for (const Header& h : headers) {
    if (FirstHeader(response.headers, h.name) == nullptr) response.headers.push_back(h);
  }
}

// The headers go on what the server sends: for deferred work, on what it replies.
HandlerOutcome WithHeaders(HandlerOutcome answer, const std::shared_ptr<const WebConfig>& config) {
  if (config->headers.empty()) return answer;
  if (Response* now = std::get_if<Response>(&answer)) {
    AddHeaders(*now, config->headers);
    return answer;
  }
  return Deferred{[work = std::move(std::get<Deferred>(answer).work), config](
                      Reply reply, ClientGone gone) mutable {
    work(
        [reply = std::move(reply), config](Response&& r) mutable {
          AddHeaders(r, config->headers);
          reply(std::move(r));
        },
        std::move(gone));
  }};
}

// What the guard keeps between requests. Shared with the checks in flight, which outlive no
// thread of the pool but may outlive the wrapper.
//
// Synchronisation rule: `auth`, the limiters and `throttle` synchronise themselves; `seen_mutex`
// guards `seen`, the configuration whose successful checks `auth` remembers.
struct State {
  explicit State(const GuardOptions& o)
      : authenticated(o.now),
        anonymous(o.now),
        throttle(o.failure_burst, o.failure_interval, o.tracked_peers, o.now),
        waiting(o.waiting_bytes) {}
  BasicAuth auth;
  RateLimiter authenticated;  // requests that passed, or all when there are no users
  RateLimiter anonymous;      // requests without valid credentials
  PeerThrottle throttle;
  HeaderBudget waiting;  // requests held for their password checks
  std::mutex seen_mutex;
  std::shared_ptr<const WebConfig> seen;

  // Successes are remembered while the user's hash stays: a reload (a renewed certificate)
  // forgets only the users it changed.
  void Observe(const std::shared_ptr<const WebConfig>& config) {
    std::lock_guard lock(seen_mutex);
    if (seen == config) return;
    seen = config;
    auth.Keep(config->basic_auth_users);
  }
};

Response Busy() {
  Response busy = PlainError(503, "Service Unavailable");
  busy.headers.push_back({"Retry-After", "1"});
  return busy;
}

Response WithBusyHeaders(const std::shared_ptr<const WebConfig>& config) {
  Response busy = Busy();
  AddHeaders(busy, config->headers);
  return busy;
}

Response Unauthorized() {
  Response refused = PlainError(401, "Unauthorized");
  refused.headers.push_back({"WWW-Authenticate", "Basic"});
  return refused;
}

// The answer to a request whose credentials were judged.
HandlerOutcome Judged(State& state, const Handler& inner, const WebConfig& config,
                      const Request& request, const AuthResult& checked) {
  switch (checked.outcome) {
    case AuthOutcome::kAccepted:
      if (!state.authenticated.Allow(config.rate_limit)) {
        return PlainError(429, "Too Many Requests");
      }
      return Authenticated(inner(request));
    case AuthOutcome::kNoCredentials:
      log::Debug(request.FirstHeader("Authorization") != nullptr
                     ? "Unauthorized request: malformed Authorization header"
                     : "Unauthorized request: no credentials");
      break;
    case AuthOutcome::kUnknownUser:
      // The name is not logged: it may be a password typed into the wrong field.
      log::Debug("Unauthorized request: unknown user");
      break;
    case AuthOutcome::kWrongPassword:
      log::Debug("Unauthorized request: wrong password for user %s", checked.user);
      break;
  }
  if (!state.anonymous.Allow(config.rate_limit)) return PlainError(429, "Too Many Requests");
  return Unauthorized();
}

}  // namespace

Handler Guard(Handler inner, CurrentWebConfig current, GuardOptions options) {
  if (!options.now) options.now = [] { return std::chrono::steady_clock::now(); };
  auto state = std::make_shared<State>(options);
  auto pool = std::make_shared<BcryptPool>(options.bcrypt_threads, options.bcrypt_queue,
                                           std::move(options.matches), options.bcrypt_waiters);
  return [state, pool, inner = std::move(inner),
          current = std::move(current)](const Request& request) -> HandlerOutcome {
    std::shared_ptr<const WebConfig> config = current();
    if (!config) return inner(request);
    if (config->basic_auth_users.empty()) {
      if (!state->authenticated.Allow(config->rate_limit)) {
        return WithHeaders(PlainError(429, "Too Many Requests"), config);
      }
      return WithHeaders(inner(request), config);
    }
    state->Observe(config);
    auto plan = std::make_shared<AuthPlan>(state->auth.Plan(
        config->basic_auth_users, request.FirstHeader("Authorization"), config->unknown_user_hash));
    if (plan->decided) {
      return WithHeaders(Judged(*state, inner, *config, request, *plan->decided), config);
    }
    // Charged before it is copied: the one copy a waiting request makes is what the budget bounds.
    auto held = std::make_shared<Waiting>(state->waiting);
    if (!held->lease.Resize(Footprint(request))) {
      OPENSSL_cleanse(plan->password.data(), plan->password.size());
      log::Debug("Request refused: too many requests waiting for password checks");
      return WithHeaders(Busy(), config);
    }
    held->request = request;
    // Taken now, so checks in flight count against the address; given back on success.
    if (!state->throttle.Take(request.peer)) {
      OPENSSL_cleanse(plan->password.data(), plan->password.size());
      log::Debug("Unauthorized request: too many failed attempts from this address");
      return WithHeaders(PlainError(429, "Too Many Requests"), config);
    }
    return Deferred{[state, pool, inner, config, plan, held](Reply reply, ClientGone gone) mutable {
      // Answered by the check's thread, or here when the check cannot be queued.
      auto pending = std::make_shared<Reply>(std::move(reply));
      const bool queued = pool->Submit(
          plan->key, plan->password, plan->hash,
          [state, inner = std::move(inner), config, plan, held, pending,
           gone](BcryptPool::Verdict verdict) mutable {
            const Request& asked = held->request;
            if (verdict == BcryptPool::Verdict::kSkipped) {
              // Nobody waits for it: no answer, and no failure counted against the address.
              state->throttle.Refund(asked.peer);
              OPENSSL_cleanse(plan->password.data(), plan->password.size());
              return;
            }
            const AuthResult checked =
                state->auth.Finish(*plan, verdict == BcryptPool::Verdict::kMatch);
            if (checked.outcome == AuthOutcome::kAccepted) state->throttle.Refund(asked.peer);
            Settle(WithHeaders(Judged(*state, inner, *config, asked, checked), config),
                   std::move(*pending), std::move(gone));
            // Answered: the request and its charge go now, not with the check's other waiters.
            held.reset();
          },
          gone);
      if (!queued) {
        OPENSSL_cleanse(plan->password.data(), plan->password.size());
        state->throttle.Refund(held->request.peer);
        log::Debug("Request refused: too many password checks waiting");
        (*pending)(WithBusyHeaders(config));
      }
    }};
  };
}

Handler Guard(Handler inner, CurrentWebConfig current, RateLimiter::Clock now) {
  GuardOptions options;
  options.now = std::move(now);
  return Guard(std::move(inner), std::move(current), std::move(options));
}

}  // namespace tallisk::http
