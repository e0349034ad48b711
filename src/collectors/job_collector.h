#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "collectors/job_join.h"
#include "metrics/piece_collector.h"

// Per-job metrics, turned on with JOB_METRICS=true: for every job that veeam_vbr_jobs and
// veeam_vbo_jobs count (enabled, stored under its own instanceUid, its organisation cached), its
// status and times, labelled with the tenant (the organisation's whole name), job_name and
// job_uid. The caches are read under their rule (record_cache.h).
//
// It is gathered in pieces, one per range of RecordCache::kRangeEntries entries of a jobs cache
// (VBO ranges first, then VBR), so a refresh that stores a few pages makes the registry gather
// again only the ranges those pages changed. A piece's generation is its range's stamp plus the
// version of its family's tenants, which moves only when the organisation names the jobs resolve
// to change, not on every store of an organisations page.
namespace tallisk::collectors {

class JobCollector final : public metrics::PiecedCollector {
 public:
  explicit JobCollector(const store::Store& store) : store_(store) {}

  void Describe(metrics::DescSink& sink) const override;
  std::vector<Piece> Pieces() const override;
  void CollectPiece(std::uint64_t id, metrics::MetricSink& sink) const override;

 private:
  friend std::shared_ptr<JobCollector> NewJobCollector(const store::Store& store);

  const store::Store& store_;

  // A family's tenants as last taken, and a version that moves whenever their meaning does.
  struct TakenTenants {
    std::shared_ptr<const Tenants> tenants = std::make_shared<const Tenants>();
    std::uint64_t version = 0;
  };
  enum JobFamily : std::uint32_t { kVBO = 0, kVBR = 1 };

  // Takes the family's tenants now and returns the version they have.
  std::uint64_t RefreshTenants(JobFamily family) const;
  std::shared_ptr<const Tenants> TenantsOf(JobFamily family) const;

  // Written by any gathering (Pieces), read by any (CollectPiece): `mutex_` guards both entries;
  // the tables they point to are immutable, and a version only grows.
  mutable std::mutex mutex_;
  mutable TakenTenants taken_[2];

  std::shared_ptr<const metrics::Desc> vbr_status_, vbr_last_run_, vbr_last_duration_,
      vbr_transferred_;
  std::shared_ptr<const metrics::Desc> vbo_status_, vbo_last_run_, vbo_next_run_;
};

std::shared_ptr<JobCollector> NewJobCollector(const store::Store& store);

}  // namespace tallisk::collectors
