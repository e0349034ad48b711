#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "metrics/collector.h"
#include "metrics/registry.h"
#include "metrics/text_format.h"

namespace tallisk::metrics::testing {

// A collector whose descriptors, samples and generation a test sets.
struct FakeCollector final : Collector {
  std::vector<std::shared_ptr<const Desc>> descs;
  std::function<void(MetricSink&)> collect;
  std::function<std::optional<std::uint64_t>()> generation;
  mutable std::atomic<int> collected{0};

  std::optional<std::uint64_t> Generation() const override {
    return generation ? generation() : std::nullopt;
  }
  void Describe(DescSink& sink) const override {
    for (const auto& d : descs) sink.Send(d);
  }
  void Collect(MetricSink& sink) const override {
    ++collected;
    if (collect) collect(sink);
  }
};

// A descriptor made without validation, so tests can also build invalid ones.
inline std::shared_ptr<const Desc> RawDesc(std::string name, std::string help = "help",
                                           std::vector<std::string> labels = {},
                                           std::vector<LabelPair> constLabels = {}) {
  return std::make_shared<const Desc>(
      Desc{std::move(name), std::move(help), std::move(labels), std::move(constLabels)});
}

inline std::string Text(const Gathered& g) {
  std::string out;
  for (const Family& f : g.families) AppendTextFamily(g, f, out);
  return out;
}

inline std::vector<std::string> FamilyNames(const Gathered& g) {
  std::vector<std::string> names;
  for (const Family& f : g.families) names.push_back(f.info->name);
  return names;
}

// The value of the first sample of family `name`, if the family is there.
inline std::optional<double> ValueOf(const Gathered& g, std::string_view name) {
  for (const Family& f : g.families) {
    if (f.info->name == name && !f.samples.empty()) return f.samples.front().value;
  }
  return std::nullopt;
}

}  // namespace tallisk::metrics::testing
