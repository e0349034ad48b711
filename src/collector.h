#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "metrics/collector.h"
#include "util/text_hash.h"

// The job-status collector: on every scrape it counts the cached enabled jobs per organisation
// name and job status into veeam_vbr_jobs and veeam_vbo_jobs. Nothing is kept between scrapes;
// it reads the caches under their own rule (record_cache.h) and takes no lock of its own.
namespace tallisk {

inline constexpr std::string_view kKeySeparator = "|#|";

// Count per "<organisation name>|#|<status>".
using JobCounts = std::unordered_map<std::string, std::int64_t, util::TextHash, std::equal_to<>>;

struct CollectedCounts {
  JobCounts vboJobs;
  JobCounts vbrJobs;
};

// Counts the jobs as the caches hold them during the call.
CollectedCounts collectMapProcess();

class veeamCollector final : public metrics::Collector {
 public:
  void Describe(metrics::DescSink& sink) const override;
  void Collect(metrics::MetricSink& sink) const override;

 private:
  friend std::shared_ptr<veeamCollector> newVeeamCollector();
  std::shared_ptr<const metrics::Desc> veeamVBRJobs;
  std::shared_ptr<const metrics::Desc> veeamVBOJobs;
};

std::shared_ptr<veeamCollector> newVeeamCollector();

}  // namespace tallisk
