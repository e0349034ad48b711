/*
 * Finds or makes the counter for a set of label values in an ordered map, adds to it, and sends
 * the map's contents to a sink. Precreate and Increment both go through Cell, which needs mutex_
 * held.
 */
#include "metrics/counter_family.h"

#include <cassert>

namespace tallisk::metrics {

CounterFamily::CounterFamily(std::shared_ptr<const Desc> desc) : desc_(std::move(desc)) {}

CounterFamily::Counters::iterator CounterFamily::Cell(
    std::span<const std::string_view> label_values) {
  assert(label_values.size() == desc_->variable_labels.size());
  // This is the first key not less than label_values, so one comparison the other way settles
  // equality, and the same position serves as the insertion hint.
  auto it = counters_.lower_bound(label_values);
  if (it != counters_.end() && !counters_.key_comp()(label_values, it->first)) return it;
  return counters_.emplace_hint(
      it, std::vector<std::string>(label_values.begin(), label_values.end()), 0);
}

void CounterFamily::Precreate(std::span<const std::string_view> label_values) {
  std::lock_guard lock(mutex_);
  Cell(label_values);
}

void CounterFamily::Increment(std::span<const std::string_view> label_values) {
  std::lock_guard lock(mutex_);
  ++Cell(label_values)->second;
}

void CounterFamily::Collect(MetricSink& sink) const {
  std::vector<std::string_view> values(desc_->variable_labels.size());
  std::lock_guard lock(mutex_);
  for (const auto& [labels, count] : counters_) {
    values.assign(labels.begin(), labels.end());
    sink.Send(*desc_, ValueType::kCounter, static_cast<double>(count), values);
  }
}

}  // namespace tallisk::metrics
