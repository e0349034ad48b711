#pragma once

#include <cstddef>
#include <type_traits>

#include "store/compact_records.h"
#include "store/data_set_records.h"
#include "store/organization_refs.h"
#include "store/record_cache.h"
#include "store/refresh_results.h"
#include "veeam/data_set_records.h"
#include "veeam/inventory.h"
#include "veeam/list_types.h"
#include "veeam/records.h"

// Everything the refresh tasks keep and the scrapes read: a cache per list, the organisation refs
// of the two job families, and the refresh results. The process makes one (app/start.h); each
// test makes its own.
//
// Ownership: each cache has one writer, its list's refresh task, which gets the Store as `Store&`
// (refresh/routines.h); collectors and the probes get it as `const Store&` and read each cache
// under RecordCache's rule, the refs under OrganizationRefs's and the results under
// RefreshResults's. Entries are added or replaced whole, and removed only after runs that listed
// the whole list agreed they are gone (RecordCache::EndRun). Each family's jobs and organisations
// share the family's OrganizationRefs; the data sets' records carry none.
namespace tallisk::store {

class Store {
 public:
  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Named as the console interface names them.
  OrganizationRefs VBRRefs;
  OrganizationRefs VBORefs;

  RecordCache<veeam::VBRJob> VBRJobs{VBRRefs};
  RecordCache<veeam::VBOJob> VBOJobs{VBORefs};
  RecordCache<veeam::VBROrganization> VBROrganizations{VBRRefs};  // the inventory "companies"
  RecordCache<veeam::VBOOrganization> VBOOrganizations{VBORefs};

 private:
  OrganizationRefs no_refs_;  // handed to the data sets' caches, which never intern

 public:
  RecordCache<veeam::Organization> organizations{no_refs_};  // every organisation: tenant names
  RecordCache<veeam::BackupServer> backup_servers{no_refs_};
  RecordCache<veeam::Vb365Server> vb365_servers{no_refs_};  // by instanceUid, else agent uid
  RecordCache<veeam::BackupRepository> backup_repositories{no_refs_};
  RecordCache<veeam::TenantBackupResourceUsage> cloud_tenant_usage{no_refs_};  // tenant/resource
  RecordCache<veeam::ActiveAlarm> active_alarms{no_refs_};
  RecordCache<veeam::AlarmTemplate> alarm_templates{no_refs_};
  RecordCache<veeam::OrganizationLicenseUsage> license_usage{no_refs_};  // by organisation
  RecordCache<veeam::ConsoleLicense> console_licenses{no_refs_};         // the one, under "console"

  RefreshResults refresh_results;

  // Entries in that list's cache now.
  std::size_t CachedRecords(veeam::Inventory inventory) const;
};

// Which member of the Store caches which list.
template <veeam::Inventory kList>
inline constexpr auto kCacheMember = nullptr;
template <>
inline constexpr auto kCacheMember<veeam::Inventory::kVBRJobs> = &Store::VBRJobs;
template <>
inline constexpr auto kCacheMember<veeam::Inventory::kVBOJobs> = &Store::VBOJobs;
template <>
inline constexpr auto kCacheMember<veeam::Inventory::kCompanies> = &Store::VBROrganizations;
template <>
inline constexpr auto kCacheMember<veeam::Inventory::kVBOOrganizations> = &Store::VBOOrganizations;
template <>
inline constexpr auto kCacheMember<veeam::Inventory::kOrganizations> = &Store::organizations;
template <>
inline constexpr auto kCacheMember<veeam::Inventory::kBackupServers> = &Store::backup_servers;
template <>
inline constexpr auto kCacheMember<veeam::Inventory::kVb365Servers> = &Store::vb365_servers;
template <>
inline constexpr auto kCacheMember<veeam::Inventory::kRepositories> = &Store::backup_repositories;
template <>
inline constexpr auto kCacheMember<veeam::Inventory::kCloudTenantUsage> =
    &Store::cloud_tenant_usage;
template <>
inline constexpr auto kCacheMember<veeam::Inventory::kAlarms> = &Store::active_alarms;
template <>
inline constexpr auto kCacheMember<veeam::Inventory::kAlarmTemplates> = &Store::alarm_templates;
template <>
inline constexpr auto kCacheMember<veeam::Inventory::kLicenseUsage> = &Store::license_usage;
template <>
inline constexpr auto kCacheMember<veeam::Inventory::kConsoleLicense> = &Store::console_licenses;

// The cache of a list, typed by its record.
template <veeam::Inventory kList>
RecordCache<veeam::RecordOf<kList>>& CacheOf(Store& store) {
  static_assert(!std::is_null_pointer_v<decltype(kCacheMember<kList>)>,
                "a list without a cache: give the Store a member and its kCacheMember line");
  return store.*kCacheMember<kList>;
}
template <veeam::Inventory kList>
const RecordCache<veeam::RecordOf<kList>>& CacheOf(const Store& store) {
  return store.*kCacheMember<kList>;
}

}  // namespace tallisk::store
