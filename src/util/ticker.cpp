#include "util/ticker.h"

#include <cstdlib>
#include <thread>

#include "util/environment.h"

namespace tallisk::util {

namespace {

#ifdef TALLISK_TEST_CLOCK
// A clock that runs `speed` times faster than the steady clock from `origin` on.
TickerClock Faster(double speed) {
  using Clock = std::chrono::steady_clock;
  static const Clock::time_point kOrigin = Clock::now();
  return {[speed] {
            return kOrigin +
                   std::chrono::duration_cast<Clock::duration>((Clock::now() - kOrigin) * speed);
          },
          [speed](Clock::time_point t) {
            std::this_thread::sleep_until(
                kOrigin + std::chrono::duration_cast<Clock::duration>((t - kOrigin) / speed));
          }};
}

double TestSpeed() {
  const char* text = NonEmptyEnv("TALLISK_TEST_CLOCK_SPEED");
  return text != nullptr ? std::strtod(text, nullptr) : 0;
}
#endif

}  // namespace

TickerClock TickerClock::Steady() {
#ifdef TALLISK_TEST_CLOCK
  if (static const double kSpeed = TestSpeed(); kSpeed > 1) return Faster(kSpeed);
#endif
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
