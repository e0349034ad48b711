#pragma once

#include <chrono>
#include <functional>

namespace tallisk::util {

// The clock a Ticker reads and sleeps on; tests pass a manual one.
struct TickerClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::steady_clock::time_point)> sleep_until;

  // The steady clock. In the test trees (TALLISK_TEST_CLOCK), TALLISK_TEST_CLOCK_SPEED=n > 1 in
  // the environment makes it run n times faster from the first call on.
  static TickerClock Steady();
};

// Periodic ticks at whole multiples of the period after creation. At most one tick is pending:
// a tick that falls while one is already pending is dropped, so a run that overran the period
// is followed at once by exactly one further run.
class Ticker {
 public:
  Ticker(std::chrono::nanoseconds period, TickerClock clock);

  // Blocks until the next tick and consumes it.
  void Wait();

  // When the tick after the last one consumed falls.
  std::chrono::steady_clock::time_point Next() const { return next_; }

 private:
  std::chrono::nanoseconds period_;
  TickerClock clock_;
  std::chrono::steady_clock::time_point created_;
  std::chrono::steady_clock::time_point next_;
};

}  // namespace tallisk::util
