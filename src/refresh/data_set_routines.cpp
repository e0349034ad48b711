#include "refresh/data_set_routines.h"

#include <array>
#include <atomic>

#include "log/logger.h"
#include "refresh/routines.h"
#include "store/data_set_caches.h"
#include "veeam/data_set_client.h"

namespace tallisk {
namespace {

std::array<std::atomic<bool>, kListCount> warned{};

void warnOnRefusal(Inventory list, const veeam::ListingSummary& summary) {
  if (summary.error_status == 404 || summary.error_status == 403) {
    warnUnavailableList(list, veeam::DataSetListPath(list), summary.error_status);
  }
}

}  // namespace

std::chrono::minutes DataSetListPeriod(Inventory list) {
  switch (list) {
    case Inventory::backupServers:
    case Inventory::vb365Servers:
      return kServersPeriod;
    case Inventory::repositories:
      return kRepositoriesPeriod;
    case Inventory::cloudTenantUsage:
      return kCloudUsagePeriod;
    case Inventory::alarms:
      return kAlarmsPeriod;
    default:
      return kDataSetOrganizationsPeriod;
  }
}

bool warnUnavailableList(Inventory list, std::string_view path, long status) {
  if (warned[static_cast<std::size_t>(list)].exchange(true)) return false;
  if (status == 404) {
    log::Warn(
        "The console has no list '%s' (status %d): its version may not offer it. The %s "
        "metrics stay empty and the list is asked again every %s; upgrade the console or take "
        "the data set out of EXTRA_METRICS",
        path, status, InventoryName(list), std::chrono::nanoseconds(DataSetListPeriod(list)));
  } else {
    log::Warn(
        "The console refuses the list '%s' to this account (status %d). The %s metrics stay "
        "empty and the list is asked again every %s; give the account a role that may read it "
        "or take the data set out of EXTRA_METRICS",
        path, status, InventoryName(list), std::chrono::nanoseconds(DataSetListPeriod(list)));
  }
  return true;
}

bool refreshDataSetList(Inventory list, const veeam::RequestOptions& options) {
  veeam::ListingSummary summary;
  bool retry = false;
  switch (list) {
    case Inventory::organizations:
      retry = refreshRun(
          list, [&options](const auto& sink) { return veeam::ListOrganizations(sink, options); },
          Organizations, &summary);
      break;
    case Inventory::backupServers:
      retry = refreshRun(
          list, [&options](const auto& sink) { return veeam::ListBackupServers(sink, options); },
          BackupServers, &summary);
      break;
    case Inventory::vb365Servers:
      // A server the console lists without instanceUid is kept under its management agent's.
      retry = refreshRun(
          list,
          [&options](const auto& sink) {
            return veeam::ListVb365Servers(
                [&sink](std::vector<veeam::Vb365Server>& servers) {
                  for (veeam::Vb365Server& server : servers) {
                    if (server.InstanceUID.empty()) server.InstanceUID = server.ManagementAgentUID;
                  }
                  sink(servers);
                },
                options);
          },
          Vb365Servers, &summary);
      break;
    case Inventory::repositories:
      retry = refreshRun(
          list,
          [&options](const auto& sink) { return veeam::ListBackupRepositories(sink, options); },
          BackupRepositories, &summary);
      break;
    case Inventory::cloudTenantUsage:
      // A row is one tenant's use of one cloud repository.
      retry = refreshRun(
          list,
          [&options](const auto& sink) {
            return veeam::ListTenantBackupResourceUsages(
                [&sink](std::vector<veeam::TenantBackupResourceUsage>& rows) {
                  for (veeam::TenantBackupResourceUsage& row : rows) {
                    row.InstanceUID = row.TenantUID + "/" + row.BackupResourceUID;
                  }
                  sink(rows);
                },
                options);
          },
          CloudTenantUsage, &summary);
      break;
    case Inventory::alarms:
      retry = refreshRun(
          list, [&options](const auto& sink) { return veeam::ListActiveAlarms(sink, options); },
          ActiveAlarms, &summary);
      break;
    case Inventory::alarmTemplates:
      retry = refreshRun(
          list, [&options](const auto& sink) { return veeam::ListAlarmTemplates(sink, options); },
          AlarmTemplates, &summary);
      break;
    case Inventory::licenseUsage:
      // One row per organisation with usage.
      retry = refreshRun(
          list,
          [&options](const auto& sink) {
            return veeam::ListOrganizationLicenseUsages(
                [&sink](std::vector<veeam::OrganizationLicenseUsage>& rows) {
                  for (veeam::OrganizationLicenseUsage& row : rows) {
                    row.InstanceUID = row.OrganizationUID;
                  }
                  sink(rows);
                },
                options);
          },
          LicenseUsage, &summary);
      break;
    case Inventory::consoleLicense:
      retry = refreshRun(
          list, [&options](const auto& sink) { return veeam::ListConsoleLicense(sink, options); },
          ConsoleLicenses, &summary);
      break;
    default:
      return false;
  }
  warnOnRefusal(list, summary);
  return retry;
}

void dataSetRoutine(Inventory list) { runInventoryTask(list, DataSetListPeriod(list)); }

}  // namespace tallisk
