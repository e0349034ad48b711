#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "store/store.h"

// The join of a family's jobs with its organisations, as both job collectors see it: which jobs
// are counted and under which tenant. A scrape takes the organisations cache once (one lock),
// turns it into a flat table from organisation ref to tenant, then walks the jobs cache once
// under its own lock, resolving each job with an array index instead of a locked lookup.
namespace tallisk::collectors {

// A family's organisations at one moment. Organisations that share a name are one tenant.
struct Tenants {
  std::vector<std::int32_t> of_ref;  // by store::OrganizationRefs id; -1: nothing cached under it
  std::vector<std::string_view> names;  // by tenant; pool texts, valid without the lock

  std::int32_t Of(std::uint32_t ref) const {
    return ref < of_ref.size() ? of_ref[ref]
                               : -1;  // a ref newer than the table names nothing cached
  }
};

Tenants TakeTenants(const store::RecordCache<veeam::VBROrganization>& organizations,
                    const store::OrganizationRefs& refs);
Tenants TakeTenants(const store::RecordCache<veeam::VBOOrganization>& organizations,
                    const store::OrganizationRefs& refs);

// Changes whenever anything the join reads may have changed (a store or removal in one of the four
// caches, a new organisation ref) and never comes back to an earlier value. Read it before reading
// the caches: what is read then is at least as new as the generation.
std::uint64_t InventoryGeneration(const store::Store& store);

inline std::uint32_t StatusOf(const store::CompactVBRJob& job) { return job.status; }
inline std::uint32_t StatusOf(const store::CompactVBOJob& job) { return job.last_status; }

// The tenant a job is counted under, -1 for none. A Backup & Replication job assigned to a cached
// company counts for it: on a server the provider hosts, every job's organizationUid is the
// provider's own, which is no company. Otherwise the organisation that owns the job's server.
inline std::int32_t TenantOf(const store::CompactVBRJob& job, const Tenants& tenants) {
  const std::int32_t assigned = tenants.Of(job.mapped_organization);
  return assigned >= 0 ? assigned : tenants.Of(job.organization);
}
inline std::int32_t TenantOf(const store::CompactVBOJob& job, const Tenants& tenants) {
  return tenants.Of(job.organization);
}

// Calls fn(entry, tenant) for each of `entries` the families count (as ForEachCountedJob).
template <class Entry, class Fn>
void ForEachCountedEntry(std::span<const Entry> entries, const Tenants& tenants, Fn&& fn) {
  for (const Entry& entry : entries) {
    if (!entry.UidIsKey() || !entry.record.is_enabled) continue;
    const std::int32_t tenant = TenantOf(entry.record, tenants);
    if (tenant >= 0) fn(entry, tenant);
  }
}

// Calls fn(view, entry, tenant) for every job the families count: stored under its own
// instanceUid, enabled, and with its tenant (TenantOf) in `tenants`. Runs under the jobs cache's
// shared lock: fn must not use that cache again.
template <class Job, class Fn>
void ForEachCountedJob(const store::RecordCache<Job>& jobs, const Tenants& tenants, Fn&& fn) {
  jobs.Read([&](const typename store::RecordCache<Job>::View& view) {
    ForEachCountedEntry(view.Entries(), tenants,
                        [&](const auto& entry, std::int32_t tenant) { fn(view, entry, tenant); });
  });
}

}  // namespace tallisk::collectors
