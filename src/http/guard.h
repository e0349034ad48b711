#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "http/basic_auth.h"
#include "http/message.h"
#include "http/rate_limit.h"
#include "http/web_config.h"

namespace tallisk::http {

// The configuration in force when a request arrives; may change between two requests.
using CurrentWebConfig = std::function<std::shared_ptr<const WebConfig>()>;

struct GuardOptions {
  RateLimiter::Clock now;                      // empty: the steady clock
  BasicAuth::Matcher matches = BcryptMatches;  // the slow password check (a seam for tests)
  unsigned bcrypt_threads = 1;                 // threads that run password checks
  std::size_t bcrypt_queue = 32;               // distinct checks that may wait for one
  std::size_t bcrypt_waiters = 16;             // requests that may wait for one check
  // Memory of the requests held while their checks wait (their heads, parsed); beyond it, 503.
  std::size_t waiting_bytes = std::size_t{8} << 20;
  // Failed checks a client address may make at once, and how often it gets one more.
  int failure_burst = 10;
  std::chrono::milliseconds failure_interval{std::chrono::seconds(1)};
  std::size_t tracked_peers = 10000;
};

// Wraps `inner` with what the web configuration asks of every request, judged by the
// configuration in force when the request arrives:
//  - the rate limit (429 "Too Many Requests"). Requests that passed basic authentication draw
//    from one bucket, all others (no, wrong or unknown credentials) from another, each with the
//    configured interval and burst, so anonymous clients cannot use up an authenticated
//    scraper's share. Without users every request draws from the first.
//  - basic authentication when users are configured (401 with "WWW-Authenticate: Basic", logged
//    at debug level without the password). The outcome of a check (success or failure) is
//    remembered (a success until the user's hash changes, a failure until the configuration
//    does), and answered on the calling thread; every other password check runs on a thread of
//    the guard's own, behind a deferred response, so the calling thread is never held by bcrypt.
//    Identical checks in flight (the same user name as sent, hash and password) are run once, for
//    at most `bcrypt_waiters` requests; one whose clients all left is not run. A full queue, a
//    check with as many waiters as it may have, or waiting requests holding `waiting_bytes`, is
//    answered 503 at once. Each check takes a token of its client address when it is submitted
//    (`failure_burst` at most, one back every `failure_interval`, its own back when it succeeds);
//    an address without one gets 429 instead of a check until it may try again.
//  - the configured headers on every response, deferred ones and the refusals included, unless
//    the response already sets them.
// The wrapper may be called from any number of threads at once. Password checks still running
// when the last copy of the wrapper goes away still answer.
Handler Guard(Handler inner, CurrentWebConfig current, GuardOptions options);
Handler Guard(Handler inner, CurrentWebConfig current, RateLimiter::Clock now = {});

}  // namespace tallisk::http
