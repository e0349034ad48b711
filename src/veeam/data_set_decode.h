#pragma once

#include <string>
#include <string_view>

#include "util/error.h"
#include "veeam/data_set_records.h"

// Strict decoding of the data sets' lists, by the same rules as the inventories' (decode.h):
// unknown keys skipped, nulls left empty, a wrong kind in a member the record names fails the page.
namespace tallisk::veeam {

[[nodiscard]] Result<Organizations> DecodeOrganizations(std::string_view body);
[[nodiscard]] Result<BackupServers> DecodeBackupServers(std::string_view body);
[[nodiscard]] Result<Vb365Servers> DecodeVb365Servers(std::string_view body);
[[nodiscard]] Result<BackupRepositories> DecodeBackupRepositories(std::string_view body);
[[nodiscard]] Result<TenantBackupResourceUsages> DecodeTenantBackupResourceUsages(
    std::string_view body);
[[nodiscard]] Result<ActiveAlarms> DecodeActiveAlarms(std::string_view body);
[[nodiscard]] Result<AlarmTemplates> DecodeAlarmTemplates(std::string_view body);
[[nodiscard]] Result<OrganizationLicenseUsages> DecodeOrganizationLicenseUsages(
    std::string_view body);
[[nodiscard]] Result<ConsoleLicenseAnswer> DecodeConsoleLicense(std::string_view body);

// The same for a body in a std::string, parsed where it lies when it has the padding spare.
[[nodiscard]] Result<Organizations> DecodeOrganizationsBody(const std::string& body);
[[nodiscard]] Result<BackupServers> DecodeBackupServersBody(const std::string& body);
[[nodiscard]] Result<Vb365Servers> DecodeVb365ServersBody(const std::string& body);
[[nodiscard]] Result<BackupRepositories> DecodeBackupRepositoriesBody(const std::string& body);
[[nodiscard]] Result<TenantBackupResourceUsages> DecodeTenantBackupResourceUsagesBody(
    const std::string& body);
[[nodiscard]] Result<ActiveAlarms> DecodeActiveAlarmsBody(const std::string& body);
[[nodiscard]] Result<AlarmTemplates> DecodeAlarmTemplatesBody(const std::string& body);
[[nodiscard]] Result<OrganizationLicenseUsages> DecodeOrganizationLicenseUsagesBody(
    const std::string& body);
[[nodiscard]] Result<ConsoleLicenseAnswer> DecodeConsoleLicenseBody(const std::string& body);

}  // namespace tallisk::veeam
