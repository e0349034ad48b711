#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/collector.h"
#include "metrics/desc.h"

namespace tallisk::metrics {

// The counters of one family with variable labels, one per set of label values, for a collector
// to expose. A counter is made by its first increment, or up front by Precreate so that it shows
// at 0 before anything is counted.
//
// Concurrency: any number of threads may call Precreate, Increment and Collect at once. mutex_
// guards the counters; Collect sends them under it, so each gathering sees every counter as one
// moment left it. The descriptor is fixed at construction.
class CounterFamily {
 public:
  // `desc` is a counter family's; label values are given in its variable-label order.
  explicit CounterFamily(std::shared_ptr<const Desc> desc);

  const std::shared_ptr<const Desc>& Descriptor() const { return desc_; }

  void Precreate(std::span<const std::string_view> label_values);
  void Precreate(std::initializer_list<std::string_view> label_values) {
    Precreate(std::span(label_values.begin(), label_values.size()));
  }

  void Increment(std::span<const std::string_view> label_values);
  void Increment(std::initializer_list<std::string_view> label_values) {
    Increment(std::span(label_values.begin(), label_values.size()));
  }

  // One counter sample per set of label values, in the order of those values.
  void Collect(MetricSink& sink) const;

 private:
  // Orders label-value sets element by element, and finds one by views without copying them.
  struct ValuesLess {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return std::lexicographical_compare(
          a.begin(), a.end(), b.begin(), b.end(),
          [](std::string_view x, std::string_view y) { return x < y; });
    }
  };
  using Counters = std::map<std::vector<std::string>, std::uint64_t, ValuesLess>;

  Counters::iterator Cell(std::span<const std::string_view> label_values);  // under mutex_

  const std::shared_ptr<const Desc> desc_;
  mutable std::mutex mutex_;  // guards counters_
  Counters counters_;
};

}  // namespace tallisk::metrics
