#include "collectors/job_join.h"

namespace tallisk::collectors {
namespace {

template <class Organization>
Tenants Take(const store::RecordCache<Organization>& organizations,
             const store::OrganizationRefs& refs) {
  Tenants out;
  organizations.Read([&](const typename store::RecordCache<Organization>::View& view) {
    // Read under the cache's lock: every organisation stored so far has a ref below it.
    out.of_ref.assign(refs.Size(), -1);
    std::vector<std::int32_t> by_name(view.TextCount(), -1);
    for (const auto& entry : view.Entries()) {
      std::int32_t& tenant = by_name[entry.record.name];
      if (tenant < 0) {
        tenant = static_cast<std::int32_t>(out.names.size());
        out.names.push_back(view.Text(entry.record.name));
      }
      out.of_ref[entry.record.ref] = tenant;
    }
  });
  return out;
}

}  // namespace

// Each part only grows, so their sum changes whenever one does and never repeats.
std::uint64_t InventoryGeneration(const store::Store& store) {
  return store.VBRJobs.Generation() + store.VBOJobs.Generation() +
         store.VBROrganizations.Generation() + store.VBOOrganizations.Generation() +
         store.VBRRefs.Generation() + store.VBORefs.Generation();
}

Tenants TakeTenants(const store::RecordCache<veeam::VBROrganization>& organizations,
                    const store::OrganizationRefs& refs) {
  return Take(organizations, refs);
}

Tenants TakeTenants(const store::RecordCache<veeam::VBOOrganization>& organizations,
                    const store::OrganizationRefs& refs) {
  return Take(organizations, refs);
}

}  // namespace tallisk::collectors
