/*
 * Pins the exact text written for metric values and for whole families. Numbers are appended
 * straight to a string and parsed back; families go through a registry, where a fake collector's
 * callback sends samples that Gather collects and the text writer renders. The family tests
 * compare the full output as one string, so order, escaping and line ends are checked together.
 */
#include "metrics/text_format.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>

#include "test_collector.h"

namespace tallisk::metrics {
namespace {

// The switch to an exponent depends on the size of the number, not on the length of its text:
// 999999.5 stays plain and 1e6 becomes 1e+06, while 0.0001 stays plain and 1e-5 becomes 1e-05.
// Negative zero loses its sign.
TEST(AppendValue, WritesShortestRoundTripWithExponentOutsideMinus4To6) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-1, "-1"},
      {3, "3"},
      {0.25, "0.25"},
      {-0.5, "-0.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {12345.678, "12345.678"},
      {100000, "100000"},
      {999999, "999999"},
      {123456.5, "123456.5"},
      {999999.5, "999999.5"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {1.5e7, "1.5e+07"},
      {-2e6, "-2e+06"},
      {1e21, "1e+21"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {1e-5, "1e-05"},
      {-2.5e-7, "-2.5e-07"},
      {5e-324, "5e-324"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {18446744073709551615.0, "1.8446744073709552e+19"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& c : cases) {
    // The leading x shows that the value is appended to what the string already holds; the parse
    // below starts one character in to skip it.
    std::string out = "x";
    AppendValue(c.value, out);
    EXPECT_EQ(out, std::string("x") + c.text) << c.text;
    // NaN is not equal even to itself, and std::from_chars takes no leading plus sign, so the
    // non-finite texts are checked by their spelling alone. Negative zero still passes, since 0 ==
    // -0.0.
    if (std::isfinite(c.value)) {
      double back = 0;
      std::from_chars(out.data() + 1, out.data() + out.size(), back);
      EXPECT_EQ(back, c.value) << c.text;
    }
  }
}

TEST(AppendTextFamily, EscapesHelpAndLabelValuesDifferently) {
  Registry r;
  auto d = *NewDesc("esc", "a \\ b\nc \"quoted\"", {"v"});
  auto c = std::make_shared<testing::FakeCollector>();
  c->descs = {d};
  c->collect = [&](MetricSink& s) {
    // Backslash and line feed are escaped in both places, but a double quote is escaped in a label
    // value and left as it is in help text. The ü goes through unchanged.
    s.Send(*d, ValueType::kUntyped, 1.5, {"back\\slash \"q\"\nline ü"});
    s.Send(*d, ValueType::kUntyped, 2, {"plain"});
  };
  ASSERT_TRUE(r.Register(c));
  auto g = r.Gather();
  ASSERT_TRUE(g);
  EXPECT_EQ(testing::Text(*g),
            "# HELP esc a \\\\ b\\nc \"quoted\"\n"
            "# TYPE esc untyped\n"
            "esc{v=\"back\\\\slash \\\"q\\\"\\nline ü\"} 1.5\n"
            "esc{v=\"plain\"} 2\n");
}

TEST(AppendTextFamily, WritesHistogramsAsBucketsSumAndCountWithLeLast) {
  Registry r;
  // "zone" sorts after "le" but still comes before it: `le` is always the last label.
  auto lat = *NewDesc("rpc_seconds", "Latency.", {"zone", "code"});
  auto bare = *NewDesc("bare_seconds", "No labels.", {});
  const double bounds[] = {0.005, 0.25, 1, 2.5e6};
  // Counts are cumulative per bound. The first sample has a total of 1000002 against 1000000 at
  // the last bound, so the two observations above 2.5e6 show up in the +Inf bucket and in _count.
  const std::uint64_t counts[] = {0, 3, 3, 1000000};
  const std::uint64_t bare_counts[] = {1, 2, 2, 2};
  auto c = std::make_shared<testing::FakeCollector>();
  c->descs = {lat, bare};
  c->collect = [&](MetricSink& s) {
    // Label values follow the descriptor's order, zone then code, while the text sorts the names
    // and puts code first. The series are sorted too: zone east, sent second, is written before
    // the quoted one.
    s.SendHistogram(*lat, {bounds, counts, 1234.5, 1000002}, {"east \"1\"", "200"});
    s.SendHistogram(*lat, {bounds, counts, 0, 1000000}, {"east", "200"});
    s.SendHistogram(*bare, {bounds, bare_counts, 0.125, 2});
  };
  ASSERT_TRUE(r.Register(c));
  auto g = r.Gather();
  ASSERT_TRUE(g) << g.error().message;
  EXPECT_EQ(testing::Text(*g),
            "# HELP bare_seconds No labels.\n"
            "# TYPE bare_seconds histogram\n"
            "bare_seconds_bucket{le=\"0.005\"} 1\n"
            "bare_seconds_bucket{le=\"0.25\"} 2\n"
            "bare_seconds_bucket{le=\"1\"} 2\n"
            "bare_seconds_bucket{le=\"2.5e+06\"} 2\n"
            "bare_seconds_bucket{le=\"+Inf\"} 2\n"
            "bare_seconds_sum 0.125\n"
            "bare_seconds_count 2\n"
            "# HELP rpc_seconds Latency.\n"
            "# TYPE rpc_seconds histogram\n"
            "rpc_seconds_bucket{code=\"200\",zone=\"east\",le=\"0.005\"} 0\n"
            "rpc_seconds_bucket{code=\"200\",zone=\"east\",le=\"0.25\"} 3\n"
            "rpc_seconds_bucket{code=\"200\",zone=\"east\",le=\"1\"} 3\n"
            "rpc_seconds_bucket{code=\"200\",zone=\"east\",le=\"2.5e+06\"} 1e+06\n"
            "rpc_seconds_bucket{code=\"200\",zone=\"east\",le=\"+Inf\"} 1e+06\n"
            "rpc_seconds_sum{code=\"200\",zone=\"east\"} 0\n"
            "rpc_seconds_count{code=\"200\",zone=\"east\"} 1e+06\n"
            "rpc_seconds_bucket{code=\"200\",zone=\"east \\\"1\\\"\",le=\"0.005\"} 0\n"
            "rpc_seconds_bucket{code=\"200\",zone=\"east \\\"1\\\"\",le=\"0.25\"} 3\n"
            "rpc_seconds_bucket{code=\"200\",zone=\"east \\\"1\\\"\",le=\"1\"} 3\n"
            "rpc_seconds_bucket{code=\"200\",zone=\"east \\\"1\\\"\",le=\"2.5e+06\"} 1e+06\n"
            "rpc_seconds_bucket{code=\"200\",zone=\"east \\\"1\\\"\",le=\"+Inf\"} 1.000002e+06\n"
            "rpc_seconds_sum{code=\"200\",zone=\"east \\\"1\\\"\"} 1234.5\n"
            "rpc_seconds_count{code=\"200\",zone=\"east \\\"1\\\"\"} 1.000002e+06\n");
}

}  // namespace
}  // namespace tallisk::metrics
