#include "http/peer_throttle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace tallisk::http {
namespace {

using namespace std::chrono_literals;

// A token is taken when a check is submitted, so checks in flight count; a success (or a check
// that never ran) gives its token back, never more than the burst; tokens come back over time.
TEST(PeerThrottleTest, TakesAtSubmitAndRefundsSuccesses) {
  enum Op { kTake, kRefund };
  struct Step {
    Op op;
    const char* peer;
    std::chrono::milliseconds wait;  // before the step
    bool taken;                      // for kTake: whether a check may run
  };
  const Step steps[] = {
      {kTake, "a", {}, true},
      {kTake, "a", {}, true},  // two in flight at once: both counted
      {kTake, "a", {}, false},
      {kRefund, "a", {}, false},  // one of them succeeded
      {kTake, "a", {}, true},
      {kTake, "a", {}, false},
      {kTake, "b", {}, true},  // another address has its own tokens
      {kTake, "a", 500ms, false},
      {kTake, "a", 500ms, true},  // one back each second
      {kRefund, "c", {}, false},  // refunds to a full bucket add nothing
      {kRefund, "c", {}, false},
      {kTake, "c", {}, true},
      {kTake, "c", {}, true},
      {kTake, "c", {}, false},
      // Three addresses are tracked: a newcomer takes the place of one whose bucket is full
      // again, and when none is, the rest share one bucket.
      {kTake, "d", {}, true},  // b's bucket is full again: d takes its place
      {kTake, "e", {}, true},  // a, c and d are not: e shares the others' bucket
      {kTake, "f", {}, true},
      {kTake, "e", {}, false},
  };
  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  PeerThrottle throttle(2, 1s, 3, [now] { return *now; });
  int i = 0;
  for (const Step& step : steps) {
    *now += step.wait;
    if (step.op == kTake) {
      EXPECT_EQ(throttle.Take(step.peer), step.taken) << "step " << i << " " << step.peer;
    } else {
      throttle.Refund(step.peer);
    }
    ++i;
  }
}

}  // namespace
}  // namespace tallisk::http
