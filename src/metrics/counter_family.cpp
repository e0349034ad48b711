/*
 * Counts events per combination of label values in a sorted map and sends the totals as counter
 * samples. Precreate and Increment both reach their entry through Cell, with the mutex already
 * held.
 */
#include "metrics/counter_family.h"

#include <cassert>

namespace tallisk::metrics {

CounterFamily::CounterFamily(std::shared_ptr<const Desc> desc) : desc_(std::move(desc)) {}

CounterFamily::Counters::iterator CounterFamily::Cell(
    std::span<const std::string_view> labelValues) {
  assert(labelValues.size() == desc_->variable_labels.size());
  // Finds the first key not below the wanted one, which is either the match or the insertion hint:
  // with "200" and "503" stored, "500" lands on "503" and goes in before it.
  auto it = counters_.lower_bound(labelValues);
  if (it != counters_.end() && !counters_.key_comp()(labelValues, it->first)) return it;
  return counters_.emplace_hint(
      it, std::vector<std::string>(labelValues.begin(), labelValues.end()), 0);
}

void CounterFamily::Precreate(std::span<const std::string_view> labelValues) {
  std::lock_guard lock(mutex_);
  Cell(labelValues);
}

void CounterFamily::Increment(std::span<const std::string_view> labelValues) {
  std::lock_guard lock(mutex_);
  ++Cell(labelValues)->second;
}

void CounterFamily::Collect(MetricSink& sink) const {
  std::vector<std::string_view> values(desc_->variable_labels.size());
  std::lock_guard lock(mutex_);
  for (const auto& [labels, count] : counters_) {
    // These views point into the map's keys, which stay put while the lock is held.
    values.assign(labels.begin(), labels.end());
    sink.Send(*desc_, ValueType::Counter, static_cast<double>(count), values);
  }
}

}  // namespace tallisk::metrics
