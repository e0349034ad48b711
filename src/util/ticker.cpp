#include "util/ticker.h"

#include <thread>

namespace tallisk::util {

TickerClock TickerClock::Steady() {
  return {[] { return std::chrono::steady_clock::now(); },
          [](std::chrono::steady_clock::time_point t) { std::this_thread::sleep_until(t); }};
}

Ticker::Ticker(std::chrono::nanoseconds period, TickerClock clock)
    : period_(period),
      clock_(std::move(clock)),
      created_(clock_.now()),
      next_(created_ + period_) {}

void Ticker::Wait() {
  auto now = clock_.now();
  while (now < next_) {
    clock_.sleep_until(next_);
    now = clock_.now();
  }
  // The tick at next_ is consumed; every further tick up to now was dropped.
  const auto elapsed = now - created_;
  next_ = created_ + (elapsed / period_ + 1) * period_;
}

}  // namespace tallisk::util
