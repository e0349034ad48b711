#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "metrics/histogram_value.h"

namespace tallisk::metrics {

// What a histogram held at one moment, owned by the caller.
struct HistogramSnapshot {
  std::vector<double> upper_bounds;
  std::vector<std::uint64_t> cumulative_counts;
  double sum = 0;
  std::uint64_t count = 0;

  // A view for MetricSink::SendHistogram; valid while the snapshot lives.
  HistogramValue View() const { return {upper_bounds, cumulative_counts, sum, count}; }
};

// Counts observations into buckets with fixed upper bounds, for a collector to expose.
//
// Concurrency: any number of threads may call Observe and Snapshot at once. The counts and the sum
// are guarded by mutex_, so every snapshot is consistent: its cumulative counts, count and sum all
// stem from the same set of observations. The bounds are fixed at construction.
class Histogram {
 public:
  // The bounds are sorted; NaN, +Inf and repeated bounds are dropped (+Inf is always implied).
  explicit Histogram(std::vector<double> upper_bounds);

  // Counts `value` into the first bucket whose bound is at least `value`, or the +Inf bucket; NaN
  // goes to the +Inf bucket and makes the sum NaN.
  void Observe(double value);

  HistogramSnapshot Snapshot() const;

  const std::vector<double>& UpperBounds() const { return bounds_; }

 private:
  const std::vector<double> bounds_;
  mutable std::mutex mutex_;            // guards the members below
  std::vector<std::uint64_t> buckets_;  // per bucket, not cumulative; the last is +Inf
  double sum_ = 0;
};

}  // namespace tallisk::metrics
