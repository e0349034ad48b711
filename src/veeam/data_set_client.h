#pragma once

#include <string_view>

#include "veeam/data_set_records.h"
#include "veeam/inventory.h"
#include "veeam/listing.h"
#include "veeam/request_options.h"

// The lists the opt-in data sets read, page by page like the inventories (client.h): the same
// requests, token, pages of 100, log lines for a failed page and summaries.
namespace tallisk::veeam {

ListingSummary ListOrganizations(const PageSink<Organization>& sink,
                                 const RequestOptions& options = {});
ListingSummary ListBackupServers(const PageSink<BackupServer>& sink,
                                 const RequestOptions& options = {});
ListingSummary ListVb365Servers(const PageSink<Vb365Server>& sink,
                                const RequestOptions& options = {});
// With expand=BackupRepositoryInfo, which fills each repository's figures.
ListingSummary ListBackupRepositories(const PageSink<BackupRepository>& sink,
                                      const RequestOptions& options = {});

// Read-only usage rows: the tenant records themselves carry credentials and are never asked for.
ListingSummary ListTenantBackupResourceUsages(const PageSink<TenantBackupResourceUsage>& sink,
                                              const RequestOptions& options = {});

ListingSummary ListActiveAlarms(const PageSink<ActiveAlarm>& sink,
                                const RequestOptions& options = {});
ListingSummary ListAlarmTemplates(const PageSink<AlarmTemplate>& sink,
                                  const RequestOptions& options = {});

ListingSummary ListOrganizationLicenseUsages(const PageSink<OrganizationLicenseUsage>& sink,
                                             const RequestOptions& options = {});
// One request, no paging: the one object under `data`, handed to sink alone. An error answer is a
// failed run whatever its body.
ListingSummary ListConsoleLicense(const PageSink<ConsoleLicense>& sink,
                                  const RequestOptions& options = {});

// The path below URL of a data set's list; empty for any other inventory.
std::string_view DataSetListPath(Inventory list);

}  // namespace tallisk::veeam
