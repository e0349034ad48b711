/*
 * Refills one bucket from the time elapsed since the last call, then takes a whole token or
 * refuses.
 */
#include "http/rate_limit.h"

#include <algorithm>

namespace tallisk::http {

RateLimiter::RateLimiter(Clock now) : now_(std::move(now)) {}

bool RateLimiter::Allow(const RateLimit& limit) {
  if (limit.interval.count() <= 0) return true;
  const auto now = now_();
  std::lock_guard lock(mutex_);
  if (limit.interval != limit_.interval || limit.burst != limit_.burst) {
    limit_ = limit;
    tokens_ = limit.burst;
    last_ = now;
  }
  // Threads may take the lock in another order than they read the clock, so an older `now` earns
  // nothing.
  if (now > last_) {
    // Fractions count: 250 ms at an interval of 100 ms earn 2.5 tokens.
    const double earned =
        std::chrono::duration<double>(now - last_) / std::chrono::duration<double>(limit.interval);
    tokens_ = std::min<double>(limit.burst, tokens_ + earned);
    last_ = now;
  }
  if (tokens_ < 1) return false;
  tokens_ -= 1;
  return true;
}

}  // namespace tallisk::http
