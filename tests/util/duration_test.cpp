/*
 * Checks the exact text of two duration formatters with tables of nanosecond inputs; a mismatch
 * prints the raw count, which identifies the row.
 */
#include "util/duration.h"

#include <gtest/gtest.h>

#include <limits>

namespace tallisk::util {
namespace {

using namespace std::chrono_literals;

// Once minutes appear, the smaller units are written even when zero, so 1h gives 1h0m0s. The int64
// minimum has no positive counterpart, so its row catches a formatter that simply negates.
TEST(Duration, WritesLargestUnitsFirstWithTrimmedFraction) {
  const struct {
    std::chrono::nanoseconds in;
    const char* want;
  } cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1500ns, "1.5\u00b5s"},
      {250ms, "250ms"},
      {1500us, "1.5ms"},
      {1234567ns, "1.234567ms"},
      {10s, "10s"},
      {1s + 5ms, "1.005s"},
      {90s, "1m30s"},
      {60s, "1m0s"},
      {1h, "1h0m0s"},
      {1h + 1ns, "1h0m0.000000001s"},
      {26h + 3min + 4500ms, "26h3m4.5s"},
      {-2s, "-2s"},
      {-1500us, "-1.5ms"},
      {std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::min()),
       "-2562047h47m16.854775808s"},
      {std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max()),
       "2562047h47m16.854775807s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDuration(c.in), c.want) << c.in.count();
  }
}

// Rounding comes before formatting: 50s + 7ms + 500us is 50007.5 ms, which becomes 50008 ms and
// reads 50.008s.
TEST(Duration, ElapsedRoundsToNearestMillisecondHalvesAwayFromZero) {
  const struct {
    std::chrono::nanoseconds in;
    const char* want;
  } cases[] = {
      {0ns, "0s"},
      {499999ns, "0s"},
      {500000ns, "1ms"},
      {1499999ns, "1ms"},
      {1500000ns, "2ms"},
      {10s + 400us, "10s"},
      {50s + 7ms + 500us, "50.008s"},
      {-500000ns, "-1ms"},
      {-499999ns, "0s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ElapsedText(c.in), c.want) << c.in.count();
  }
}

}  // namespace
}  // namespace tallisk::util
