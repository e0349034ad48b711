#include "util/ticker.h"

#include <gtest/gtest.h>

#include <vector>

namespace tallisk::util {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

// A clock that only moves when the ticker sleeps or the test advances it.
struct ManualClock {
  TimePoint now{};
  std::vector<TimePoint> sleeps;

  TickerClock Bind() {
    return {[this] { return now; },
            [this](TimePoint t) {
              sleeps.push_back(t);
              if (t > now) now = t;
            }};
  }
};

TEST(Ticker, TicksAtWholeMultiplesOfThePeriodAfterCreation) {
  ManualClock clock;
  Ticker ticker(20min, clock.Bind());
  ticker.Wait();
  EXPECT_EQ(clock.now, TimePoint{} + 20min);
  clock.now += 3min;  // a run that takes three minutes does not shift the next tick
  ticker.Wait();
  EXPECT_EQ(clock.now, TimePoint{} + 40min);
}

TEST(Ticker, OverrunYieldsOneImmediateTickThenTheNextMultiple) {
  ManualClock clock;
  Ticker ticker(10s, clock.Bind());
  ticker.Wait();                  // t = 10s
  clock.now = TimePoint{} + 35s;  // the run overran ticks at 20s and 30s
  ticker.Wait();                  // the one pending tick: no sleep
  EXPECT_EQ(clock.now, TimePoint{} + 35s);
  ticker.Wait();  // the tick at 30s was dropped; next is 40s
  EXPECT_EQ(clock.now, TimePoint{} + 40s);
}

TEST(Ticker, WaitsAgainAfterAnEarlyWakeUp) {
  TimePoint now{};
  int sleeps = 0;
  TickerClock clock{[&] { return now; },
                    [&](TimePoint t) {
                      ++sleeps;
                      now = sleeps == 1 ? t - 1s : t;  // the first sleep ends early
                    }};
  Ticker ticker(5s, clock);
  ticker.Wait();
  EXPECT_EQ(now, TimePoint{} + 5s);
  EXPECT_EQ(sleeps, 2);
}

}  // namespace
}  // namespace tallisk::util
