#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "metrics/collector.h"
#include "store/store.h"
#include "store/text_hash.h"

// The job-status collector: on every scrape it counts the cached enabled jobs per organisation
// name and job status into veeam_vbr_jobs and veeam_vbo_jobs. It keeps nothing between scrapes
// and takes no lock of its own; the store's caches are read under their rule (record_cache.h). It
// tells the generation of what it reads (inventoryGeneration), so the registry reuses its last
// gathering and the encodings made of it until a refresh stores something. A family is left out of
// the scrape until its jobs inventory and its organisations inventory have each ended a first run,
// so a half-listed inventory is never served as counts.
namespace tallisk::collectors {

inline constexpr std::string_view kKeySeparator = "|#|";

// Count per "<organisation name>|#|<status>".
using JobCounts = std::unordered_map<std::string, std::int64_t, store::TextHash, std::equal_to<>>;

// The members are named as collectMapProcess's interface names its two maps.
struct CollectedCounts {
  JobCounts vboJobs;
  JobCounts vbrJobs;
};

// Counts the jobs as the caches hold them during the call, as maps keyed by composite text. Only
// tests and benches call it: Collect counts into count_table.h's dense tables and sends from
// those, making composite keys only when a tenant name holds the separator.
CollectedCounts collectMapProcess(const store::Store& store);

// Whether the family's jobs and organisations inventories have each ended a first run.
bool VbrFamilyReady(const store::Store& store);
bool VboFamilyReady(const store::Store& store);

class veeamCollector final : public metrics::Collector {
 public:
  explicit veeamCollector(const store::Store& store) : store_(store) {}

  void Describe(metrics::DescSink& sink) const override;
  void Collect(metrics::MetricSink& sink) const override;
  std::optional<std::uint64_t> Generation() const override;

 private:
  friend std::shared_ptr<veeamCollector> newVeeamCollector(const store::Store& store);
  const store::Store& store_;
  // Named as the job-status collector's interface names them.
  std::shared_ptr<const metrics::Desc> veeamVBRJobs;
  std::shared_ptr<const metrics::Desc> veeamVBOJobs;
};

std::shared_ptr<veeamCollector> newVeeamCollector(const store::Store& store);

}  // namespace tallisk::collectors
