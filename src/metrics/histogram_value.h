#pragma once

#include <cstdint>
#include <span>

namespace tallisk::metrics {

// One histogram sample as a collector hands it over: the bucket upper bounds in ascending order,
// without +Inf; for each bound the number of observations at or below it; the sum of all
// observations; and their number, which is the count of the implicit +Inf bucket.
struct HistogramValue {
  std::span<const double> upper_bounds;
  std::span<const std::uint64_t> cumulative_counts;
  double sum = 0;
  std::uint64_t count = 0;
};

}  // namespace tallisk::metrics
