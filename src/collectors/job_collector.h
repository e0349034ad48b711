#pragma once

#include <memory>

#include "metrics/collector.h"

// Per-job metrics, turned on with JOB_METRICS=true: for every job that veeam_vbr_jobs and
// veeam_vbo_jobs count (enabled, stored under its own instanceUid, its organisation cached), its
// status and times, labelled with the tenant (the organisation's whole name), job_name and
// job_uid. Like the job-status collector it keeps nothing between scrapes and takes no lock of its
// own; the caches are read under their rule (record_cache.h). Its generation combines those of the
// caches and reference tables it reads, so the registry reuses its last gathering until a refresh
// stores something.
namespace tallisk {

class jobCollector final : public metrics::Collector {
 public:
  void Describe(metrics::DescSink& sink) const override;
  void Collect(metrics::MetricSink& sink) const override;
  std::optional<std::uint64_t> Generation() const override;

 private:
  friend std::shared_ptr<jobCollector> newJobCollector();
  std::shared_ptr<const metrics::Desc> vbrStatus, vbrLastRun, vbrLastDuration, vbrTransferred;
  std::shared_ptr<const metrics::Desc> vboStatus, vboLastRun, vboNextRun;
};

std::shared_ptr<jobCollector> newJobCollector();

}  // namespace tallisk
