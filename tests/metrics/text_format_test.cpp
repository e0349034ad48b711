#include "metrics/text_format.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include "test_collector.h"

namespace tallisk::metrics {
namespace {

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
    std::string out = "x";
    AppendValue(c.value, out);
    EXPECT_EQ(out, std::string("x") + c.text) << c.text;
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
    s.Send(*d, ValueType::Untyped, 1.5, {"back\\slash \"q\"\nline ü"});
    s.Send(*d, ValueType::Untyped, 2, {"plain"});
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

}  // namespace
}  // namespace tallisk::metrics
