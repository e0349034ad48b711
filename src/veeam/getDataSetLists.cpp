/*
 * Binds each data set list to its console path, body decoder and error lines, and hands that
 * description to the shared ForEachPage, so the paged listing functions differ only in the
 * constant they pass. Decoded records go to the caller's sink, and the returned ListingSummary
 * tells how the run went. The console licence goes its own way: it is one object, requested once
 * and passed on as a page holding one record. Nothing is kept between calls.
 */
#include "log/logger.h"
#include "veeam/data_set_client.h"
#include "veeam/data_set_decode.h"
#include "veeam/getRequest.h"
#include "veeam/paging.h"

namespace tallisk::veeam {
namespace {

// The data sets' lists take a 403 or 404 as final for the run (refusal_is_final): an account
// without the right or a console without the list answers the same a few seconds later.

constexpr PagedList<Organizations> kOrganizations{Inventory::organizations,
                                                  "organizations",
                                                  DecodeOrganizationsBody,
                                                  "Error when getting Organizations data: %s",
                                                  "Error when unmarshaling Organizations data: %s",
                                                  {},
                                                  true};

// The values are positional: list, path, decoder, request error line, decoding error line, expand
// value, refusal_is_final. The empty braces mean that no expand value is sent, and the request
// line has to stay ahead of the decoding line or failures are logged under the wrong cause.
constexpr PagedList<BackupServers> kBackupServers{Inventory::backupServers,
                                                  "infrastructure/backupServers",
                                                  DecodeBackupServersBody,
                                                  "Error when getting Backup Servers data: %s",
                                                  "Error when unmarshaling Backup Servers data: %s",
                                                  {},
                                                  true};

constexpr PagedList<Vb365Servers> kVb365Servers{Inventory::vb365Servers,
                                                "infrastructure/vb365Servers",
                                                DecodeVb365ServersBody,
                                                "Error when getting VB365 Servers data: %s",
                                                "Error when unmarshaling VB365 Servers data: %s",
                                                {},
                                                true};

// Here the sixth value is filled in: without this expand value the console leaves out the
// repositories' figures.
constexpr PagedList<BackupRepositories> kRepositories{
    Inventory::repositories,
    "infrastructure/backupServers/repositories",
    DecodeBackupRepositoriesBody,
    "Error when getting Repositories data: %s",
    "Error when unmarshaling Repositories data: %s",
    "BackupRepositoryInfo",
    true};

// A row stands for one tenant on one cloud repository, so a tenant using two repositories is
// listed twice.
constexpr PagedList<TenantBackupResourceUsages> kCloudUsage{
    Inventory::cloudTenantUsage,
    "infrastructure/sites/tenants/backupResources/usage",
    DecodeTenantBackupResourceUsagesBody,
    "Error when getting Cloud Connect usage data: %s",
    "Error when unmarshaling Cloud Connect usage data: %s",
    {},
    true};

constexpr PagedList<ActiveAlarms> kAlarms{Inventory::alarms,
                                          "alarms/active",
                                          DecodeActiveAlarmsBody,
                                          "Error when getting Alarms data: %s",
                                          "Error when unmarshaling Alarms data: %s",
                                          {},
                                          true};

constexpr PagedList<AlarmTemplates> kAlarmTemplates{
    Inventory::alarmTemplates,
    "alarms/templates",
    DecodeAlarmTemplatesBody,
    "Error when getting Alarm Templates data: %s",
    "Error when unmarshaling Alarm Templates data: %s",
    {},
    true};

constexpr PagedList<OrganizationLicenseUsages> kLicenseUsage{
    Inventory::licenseUsage,
    "licensing/usage/organizations",
    DecodeOrganizationLicenseUsagesBody,
    "Error when getting License Usage data: %s",
    "Error when unmarshaling License Usage data: %s",
    {},
    true};

// Only a path, with no PagedList, because the answer has no pages to walk; DataSetListPath and
// ListConsoleLicense share it so both name the same resource.
constexpr std::string_view kConsoleLicensePath = "licensing/console";

}  // namespace

// Reads the paths from the same constants the listings request with, so the two cannot drift
// apart. The views point at string literals and stay valid for the whole run of the program. A
// list not handled here, such as the VBR jobs, gives an empty view, which callers have to expect.
std::string_view DataSetListPath(Inventory list) {
  switch (list) {
    case Inventory::organizations:
      return kOrganizations.path;
    case Inventory::backupServers:
      return kBackupServers.path;
    case Inventory::vb365Servers:
      return kVb365Servers.path;
    case Inventory::repositories:
      return kRepositories.path;
    case Inventory::cloudTenantUsage:
      return kCloudUsage.path;
    case Inventory::alarms:
      return kAlarms.path;
    case Inventory::alarmTemplates:
      return kAlarmTemplates.path;
    case Inventory::licenseUsage:
      return kLicenseUsage.path;
    case Inventory::consoleLicense:
      return kConsoleLicensePath;
    // Because of this default the compiler does not warn about an enumerator without a case: a
    // list added later yields an empty path until it gets one.
    default:
      return {};
  }
}

ListingSummary ListOrganizations(const PageSink<Organization>& sink,
                                 const RequestOptions& options) {
  return ForEachPage(kOrganizations, options, sink);
}

ListingSummary ListBackupServers(const PageSink<BackupServer>& sink,
                                 const RequestOptions& options) {
  return ForEachPage(kBackupServers, options, sink);
}

ListingSummary ListVb365Servers(const PageSink<Vb365Server>& sink, const RequestOptions& options) {
  return ForEachPage(kVb365Servers, options, sink);
}

ListingSummary ListBackupRepositories(const PageSink<BackupRepository>& sink,
                                      const RequestOptions& options) {
  return ForEachPage(kRepositories, options, sink);
}

ListingSummary ListTenantBackupResourceUsages(const PageSink<TenantBackupResourceUsage>& sink,
                                              const RequestOptions& options) {
  return ForEachPage(kCloudUsage, options, sink);
}

ListingSummary ListActiveAlarms(const PageSink<ActiveAlarm>& sink, const RequestOptions& options) {
  return ForEachPage(kAlarms, options, sink);
}

ListingSummary ListAlarmTemplates(const PageSink<AlarmTemplate>& sink,
                                  const RequestOptions& options) {
  return ForEachPage(kAlarmTemplates, options, sink);
}

ListingSummary ListOrganizationLicenseUsages(const PageSink<OrganizationLicenseUsage>& sink,
                                             const RequestOptions& options) {
  return ForEachPage(kLicenseUsage, options, sink);
}

// Calls the sink at most once, with exactly one record, and only after the answer has proved good
// and decoded. On failure the sink is not called at all, so the summary is the caller's only sign
// of it.
ListingSummary ListConsoleLicense(const PageSink<ConsoleLicense>& sink,
                                  const RequestOptions& options) {
  // The failed outcome is prepared up front, so every early return below reports one failed page
  // and no good one.
  ListingSummary summary{.result = ListingResult::Failed, .pages = 0, .failed_pages = 1};
  const Result<PageAnswer> answer = getAnswer(kConsoleLicensePath, std::nullopt, options,
                                              InventoryName(Inventory::consoleLicense));
  // No answer arrived, so error_status keeps its default 0; that tells this case from a refusal.
  if (!answer) {
    log::Error("Error when getting Console License data: %s", answer.error());
    return summary;
  }
  // Checked before decoding, so that an error body is not taken for a licence. A 403 gives
  // error_status 403, pages 0 and failed_pages 1.
  if (answer->error_status) {
    summary.error_status = answer->status;
    return summary;
  }
  Result<ConsoleLicenseAnswer> decoded = DecodeConsoleLicenseBody(answer->body);
  if (!decoded) {
    log::Error("Error when unmarshaling Console License data: %s", decoded.error());
    return summary;
  }
  // The sink takes a vector of records, so the single object is wrapped as a page of one.
  std::vector<ConsoleLicense> one{std::move(decoded->Data)};
  // Set before the sink runs, since the sink may move the record out. It is the same key ListTypes
  // gives the licence, and the two must stay equal.
  one.front().InstanceUID = "console";
  sink(one);
  // One decoded object is the whole list, so the run counts as verified with a total of 1, without
  // any paging information to check.
  return ListingSummary{.result = ListingResult::Complete,
                        .pages = 1,
                        .failed_pages = 0,
                        .listed_total = 1,
                        .verified = true};
}

}  // namespace tallisk::veeam
