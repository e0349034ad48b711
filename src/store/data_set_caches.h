#pragma once

#include <cstddef>

#include "store/data_set_records.h"
#include "store/record_cache.h"
#include "veeam/inventory.h"

// The caches of the opt-in data sets' lists, process-wide, beside the four of caches.h and under
// the same rule: one writer each, its refresh task (refresh/data_set_routines.h); scrapes read
// them. They stay empty while their data set is off.
namespace tallisk {

extern RecordCache<veeam::Organization> Organizations;  // every organisation: tenant names
extern RecordCache<veeam::BackupServer> BackupServers;
extern RecordCache<veeam::Vb365Server> Vb365Servers;  // keyed by instanceUid, else agent uid
extern RecordCache<veeam::BackupRepository> BackupRepositories;
extern RecordCache<veeam::TenantBackupResourceUsage> CloudTenantUsage;  // by tenant/resource
extern RecordCache<veeam::ActiveAlarm> ActiveAlarms;
extern RecordCache<veeam::AlarmTemplate> AlarmTemplates;
extern RecordCache<veeam::OrganizationLicenseUsage> LicenseUsage;  // by organisation
extern RecordCache<veeam::ConsoleLicense> ConsoleLicenses;  // the one licence, under "console"

// Entries in the cache of that data set list now; 0 for any other inventory.
std::size_t cachedDataSetRecords(Inventory inventory);

}  // namespace tallisk
