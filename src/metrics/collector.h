#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "metrics/desc.h"
#include "metrics/family.h"
#include "metrics/histogram_value.h"

namespace tallisk::metrics {

namespace detail {
struct GatherState;
}

// Receives the descriptors of a collector at registration.
struct DescSink {
  std::vector<std::shared_ptr<const Desc>> descs;
  void Send(std::shared_ptr<const Desc> desc) { descs.push_back(std::move(desc)); }
};

// Receives the samples of one gathering. Each sample is a constant: a registered descriptor, a
// value type, a value and the label values in the descriptor's variable-label order. The label
// texts are copied at once, so they only need to live for the call. Problems (a wrong number of
// label values, a value that is not UTF-8, an unregistered descriptor) make the gathering fail.
class MetricSink {
 public:
  void Send(const Desc& desc, ValueType type, double value,
            std::span<const std::string_view> label_values = {});
  void Send(const Desc& desc, ValueType type, double value,
            std::initializer_list<std::string_view> label_values) {
    Send(desc, type, value, std::span(label_values.begin(), label_values.size()));
  }
  // A histogram sample. Besides the checks of every sample: its family holds histograms only, has
  // no label "le", its bounds ascend strictly and stay below +Inf, and its cumulative counts do
  // not decrease and end at most at `count`.
  void SendHistogram(const Desc& desc, const HistogramValue& value,
                     std::span<const std::string_view> label_values = {});
  void SendHistogram(const Desc& desc, const HistogramValue& value,
                     std::initializer_list<std::string_view> label_values) {
    SendHistogram(desc, value, std::span(label_values.begin(), label_values.size()));
  }

  explicit MetricSink(detail::GatherState& state) : state_(&state) {}

 private:
  detail::GatherState* state_;
};

// The one interface of the system. Describe runs once, at registration; Collect on every
// gathering, possibly concurrently with itself and with other collectors.
class Collector {
 public:
  virtual ~Collector() = default;
  virtual void Describe(DescSink& sink) const = 0;
  virtual void Collect(MetricSink& sink) const = 0;

  // Optional: a number that changes whenever what Collect would send changes, and never comes
  // back to an earlier value. A registry reads it before each Collect and, while it is unchanged,
  // may reuse what the collector sent last instead of running Collect again (only for a collector
  // whose families no other collector sends to). Callable concurrently with everything else.
  virtual std::optional<std::uint64_t> Generation() const { return std::nullopt; }
};

}  // namespace tallisk::metrics
