/*
 * Finds the one bucket an observation falls in, counts it there, and adds the buckets up into
 * running totals only when a snapshot is taken.
 */
#include "metrics/histogram.h"

#include <algorithm>
#include <cmath>

namespace tallisk::metrics {
namespace {

// NaN has to go before the sort, since it compares false with everything and would break the
// ordering std::sort relies on. {5, 1, +Inf, 1} becomes {1, 5}.
std::vector<double> Normalised(std::vector<double> bounds) {
  std::erase_if(bounds, [](double b) { return std::isnan(b) || b == INFINITY; });
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  return bounds;
}

}  // namespace

Histogram::Histogram(std::vector<double> upper_bounds)
    : bounds_(Normalised(std::move(upper_bounds))), buckets_(bounds_.size() + 1, 0) {}

void Histogram::Observe(double value) {
  // NaN compares false with every bound, so the search would put it in the first bucket.
  const std::size_t bucket =
      std::isnan(value)
          ? bounds_.size()
          : static_cast<std::size_t>(std::lower_bound(bounds_.begin(), bounds_.end(), value) -
                                     bounds_.begin());
  // The search above needs no lock because bounds_ never changes.
  std::lock_guard lock(mutex_);
  ++buckets_[bucket];
  sum_ += value;
}

HistogramSnapshot Histogram::Snapshot() const {
  HistogramSnapshot snap;
  snap.upper_bounds = bounds_;
  snap.cumulative_counts.reserve(bounds_.size());
  std::lock_guard lock(mutex_);
  std::uint64_t running = 0;
  for (std::size_t i = 0; i < bounds_.size(); ++i) {
    running += buckets_[i];
    snap.cumulative_counts.push_back(running);
  }
  // buckets_ has one entry more than bounds_, so the loop leaves out the +Inf bucket.
  snap.count = running + buckets_.back();
  snap.sum = sum_;
  return snap;
}

}  // namespace tallisk::metrics
