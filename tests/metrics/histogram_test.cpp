#include "metrics/histogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace tallisk::metrics {
namespace {

TEST(Histogram, CountsEachObservationInTheFirstBucketThatHoldsIt) {
  // Given unsorted, with a repeat, NaN and +Inf, which the histogram drops.
  Histogram h({1, 0.1, NAN, 10, 1, INFINITY});
  EXPECT_EQ(h.UpperBounds(), (std::vector<double>{0.1, 1, 10}));
  struct Case {
    double value;
    std::vector<std::uint64_t> cumulative;  // after this observation and those before it
  };
  const Case cases[] = {
      {-5, {1, 1, 1}},   // below every bound
      {0.1, {2, 2, 2}},  // on a bound: buckets hold values at or below their bound
      {0.10000000000000002, {2, 3, 3}},
      {10, {2, 3, 4}},
      {11, {2, 3, 4}},  // only in +Inf
      {INFINITY, {2, 3, 4}},
  };
  double sum = 0;
  std::uint64_t count = 0;
  for (const Case& c : cases) {
    h.Observe(c.value);
    sum += c.value;
    ++count;
    const HistogramSnapshot s = h.Snapshot();
    EXPECT_EQ(s.cumulative_counts, c.cumulative) << c.value;
    EXPECT_EQ(s.count, count) << c.value;
    EXPECT_EQ(s.sum, sum) << c.value;
  }
  h.Observe(NAN);
  const HistogramSnapshot s = h.Snapshot();
  EXPECT_EQ(s.cumulative_counts, (std::vector<std::uint64_t>{2, 3, 4}));
  EXPECT_EQ(s.count, count + 1);
  EXPECT_TRUE(std::isnan(s.sum));
  const HistogramValue v = s.View();
  EXPECT_EQ(v.upper_bounds.size(), 3u);
  EXPECT_EQ(v.cumulative_counts.data(), s.cumulative_counts.data());
}

TEST(Histogram, WithoutBoundsCountsEverythingInPlusInf) {
  Histogram h({});
  h.Observe(3);
  const HistogramSnapshot s = h.Snapshot();
  EXPECT_TRUE(s.upper_bounds.empty());
  EXPECT_TRUE(s.cumulative_counts.empty());
  EXPECT_EQ(s.count, 1u);
  EXPECT_EQ(s.sum, 3);
}

// Writers observe 1 (bucket le=1) and 5 (bucket le=10) while a reader takes snapshots: each one
// must describe one set of observations, so its sum follows from its counts exactly.
TEST(Histogram, ConcurrentSnapshotsAreConsistent) {
  Histogram h({1, 10});
  constexpr int kWriters = 3, kEach = 20000;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::uint64_t last = 0;
    while (!done.load()) {
      const HistogramSnapshot s = h.Snapshot();
      ASSERT_EQ(s.cumulative_counts.size(), 2u);
      const std::uint64_t ones = s.cumulative_counts[0];
      ASSERT_EQ(s.cumulative_counts[1], s.count);
      ASSERT_EQ(s.sum, static_cast<double>(ones) + 5.0 * static_cast<double>(s.count - ones));
      ASSERT_GE(s.count, last);
      last = s.count;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) h.Observe((i + w) % 2 == 0 ? 1 : 5);
    });
  }
  for (auto& t : writers) t.join();
  done = true;
  reader.join();
  const HistogramSnapshot s = h.Snapshot();
  EXPECT_EQ(s.count, std::uint64_t{kWriters} * kEach);
}

}  // namespace
}  // namespace tallisk::metrics
