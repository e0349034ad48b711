#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "metrics/collector.h"
#include "metrics/piece_collector.h"
#include "metrics/registry.h"
#include "metrics/text_format.h"
#include "support/scrape_text.h"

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

// A collector in pieces whose data a test sets: piece id -> (generation, round); each round sends
// its own values, and piece 2 alone also sends c_only.
struct FakePieced final : PiecedCollector {
  std::shared_ptr<const Desc> jobs = *NewDesc("b_jobs", "Jobs", {"tenant", "job"});
  std::shared_ptr<const Desc> only = *NewDesc("c_only", "h", {"k"});
  struct Data {
    std::uint64_t id;
    std::uint64_t generation;
    int round;
  };
  std::vector<Data> data;
  int jobs_per_piece = 5;
  mutable std::mutex mutex;
  mutable std::map<std::uint64_t, int> collected;

  void Describe(DescSink& sink) const override {
    sink.Send(jobs);
    sink.Send(only);
  }
  std::vector<Piece> Pieces() const override {
    std::vector<Piece> out;
    for (const Data& d : data) out.push_back({d.id, d.generation});
    return out;
  }
  void CollectPiece(std::uint64_t id, MetricSink& sink) const override {
    {
      std::lock_guard lock(mutex);
      ++collected[id];
    }
    for (const Data& d : data) {
      if (d.id != id) continue;
      for (int i = jobs_per_piece; i > 0; --i) {  // out of order
        sink.Send(*jobs, ValueType::kGauge, d.round * 100 + i,
                  {"t" + std::to_string(id), "job\"" + std::to_string(i)});
      }
      if (id == 2) {
        sink.Send(*only, ValueType::kGauge, d.round, {"x"});
      }
    }
  }
};

// A descriptor made without validation, so tests can also build invalid ones.
inline std::shared_ptr<const Desc> RawDesc(std::string name, std::string help = "help",
                                           std::vector<std::string> labels = {},
                                           std::vector<LabelPair> const_labels = {}) {
  return std::make_shared<const Desc>(
      Desc{std::move(name), std::move(help), std::move(labels), std::move(const_labels)});
}

using tallisk::testing::Text;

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
