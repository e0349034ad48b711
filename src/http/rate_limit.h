#pragma once

#include <chrono>
#include <functional>
#include <mutex>

#include "http/web_config.h"

namespace tallisk::http {

// A token bucket over all requests: one token comes back every `interval`, at most `burst`
// are held, and a request takes one or is refused. It starts full.
//
// Synchronisation rule: request threads call Allow at once; `mutex_` guards every member below
// it for the few arithmetic steps of one call.
class RateLimiter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit RateLimiter(Clock now = [] { return std::chrono::steady_clock::now(); });

  // Whether a request may pass now under `limit`. An interval of 0 lets everything pass; a
  // limit other than the one of the previous call starts a fresh, full bucket.
  bool Allow(const RateLimit& limit);

 private:
  Clock now_;
  std::mutex mutex_;
  RateLimit limit_;
  double tokens_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace tallisk::http
