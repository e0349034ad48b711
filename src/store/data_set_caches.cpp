/*
 * Defines the process-wide caches of the opt-in data sets and counts their entries. The switch
 * ties an inventory to its cache by hand, so a new data set needs both a definition and a case. An
 * inventory without a case counts as 0, which looks the same as an empty cache.
 */
#include "store/data_set_caches.h"

namespace tallisk {
namespace {

// The data sets' records carry no organisation refs; the caches only need one to hand over.
OrganizationRefs unusedRefs;

}  // namespace

// All the caches here share one refs object. It is defined above them because objects of one file
// are constructed in the order of their definitions.
RecordCache<veeam::Organization> Organizations(unusedRefs);
RecordCache<veeam::BackupServer> BackupServers(unusedRefs);
RecordCache<veeam::Vb365Server> Vb365Servers(unusedRefs);
RecordCache<veeam::BackupRepository> BackupRepositories(unusedRefs);
RecordCache<veeam::TenantBackupResourceUsage> CloudTenantUsage(unusedRefs);
RecordCache<veeam::ActiveAlarm> ActiveAlarms(unusedRefs);
RecordCache<veeam::AlarmTemplate> AlarmTemplates(unusedRefs);
RecordCache<veeam::OrganizationLicenseUsage> LicenseUsage(unusedRefs);
RecordCache<veeam::ConsoleLicense> ConsoleLicenses(unusedRefs);

std::size_t cachedDataSetRecords(Inventory inventory) {
  switch (inventory) {
    case Inventory::organizations:
      return Organizations.Size();
    case Inventory::backupServers:
      return BackupServers.Size();
    case Inventory::vb365Servers:
      return Vb365Servers.Size();
    case Inventory::repositories:
      return BackupRepositories.Size();
    case Inventory::cloudTenantUsage:
      return CloudTenantUsage.Size();
    case Inventory::alarms:
      return ActiveAlarms.Size();
    case Inventory::alarmTemplates:
      return AlarmTemplates.Size();
    case Inventory::licenseUsage:
      return LicenseUsage.Size();
    case Inventory::consoleLicense:
      return ConsoleLicenses.Size();
    default:
      return 0;
  }
}

}  // namespace tallisk
