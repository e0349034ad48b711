#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "veeam/records.h"

// The records of the lists read for the opt-in data sets (EXTRA_METRICS). Each names only the
// members its data set uses: the console's other members are skipped when decoding. Figures the
// console may not know are optional: a null or missing one stays empty and gives no sample.
// NOLINTBEGIN(readability-identifier-naming)
namespace tallisk::veeam {

// One organisation of the console: the provider, a reseller or a company (`organizations`).
struct Organization {
  std::string InstanceUID{};
  std::string Name{};
  std::string Type{};  // Company, Provider, Reseller, Unknown

  bool operator==(const Organization&) const = default;
};

// A Veeam Backup & Replication server (`infrastructure/backupServers`).
struct BackupServer {
  std::string InstanceUID{};
  std::string Name{};
  std::string OrganizationUID{};  // the owner
  std::string Version{};
  std::string BackupServerRoleType{};  // Client, CloudConnect, Hosted, Unknown
  std::string Status{};

  bool operator==(const BackupServer&) const = default;
};

// A Veeam Backup for Microsoft 365 server (`infrastructure/vb365Servers`). Its instanceUid may be
// null; such a server is kept under its management agent's uid.
struct Vb365Server {
  std::string InstanceUID{};
  std::string ManagementAgentUID{};
  std::string OrganizationUID{};
  std::string Name{};
  std::string Version{};
  std::string Status{};
  std::string ManagementAgentStatus{};

  bool operator==(const Vb365Server&) const = default;
};

// `_embedded` of a repository with expand=BackupRepositoryInfo: the info object itself. A figure
// means something only when it is given and, where the console has a flag for it, the flag is true.
struct BackupRepositoryInfo {
  std::optional<std::int64_t> Capacity{};
  std::optional<std::int64_t> FreeSpace{};
  std::optional<std::int64_t> UsedSpace{};
  std::optional<std::int64_t> BackupSize{};  // every restore point
  std::string Type{};
  std::string Status{};
  std::string ParentRepositoryUID{};  // the scale-out repository this one is an extent of
  bool IsCapacityAvailable = false;
  bool IsFreeSpaceAvailable = false;
  bool IsUsedSpaceAvailable = false;

  bool operator==(const BackupRepositoryInfo&) const = default;
};

// A repository of a backup server (`infrastructure/backupServers/repositories`). It has no owner
// of its own: it belongs to its backup server's.
struct BackupRepository {
  std::string InstanceUID{};
  std::string Name{};
  std::string BackupServerUID{};
  BackupRepositoryInfo Embedded{};

  bool operator==(const BackupRepository&) const = default;
};

// One Cloud Connect tenant's use of one cloud repository
// (`infrastructure/sites/tenants/backupResources/usage`). The list has no instanceUid: the
// refresh keys a row by its tenant and resource, in InstanceUID, which decoding leaves empty.
struct TenantBackupResourceUsage {
  std::string InstanceUID{};  // not in the answer; set before the row is stored
  std::string TenantUID{};
  std::string BackupResourceUID{};
  std::string CompanyUID{};  // null for a tenant not assigned to a company
  std::optional<std::int64_t> StorageQuota{};
  std::optional<std::int64_t> UsedStorageQuota{};
  std::optional<std::int64_t> PerformanceTierUsage{};
  std::optional<std::int64_t> CapacityTierUsage{};
  std::optional<std::int64_t> ArchiveTierUsage{};
  std::optional<std::int64_t> VmBackups{};
  std::optional<std::int64_t> ServerBackups{};
  std::optional<std::int64_t> WorkstationBackups{};

  bool operator==(const TenantBackupResourceUsage&) const = default;
};

// `object` of an active alarm: what it is about, and the organisation it is for.
struct AlarmObject {
  std::string OrganizationUID{};

  bool operator==(const AlarmObject&) const = default;
};

// `lastActivation` of an active alarm: its latest status (the console's "severity").
struct AlarmActivation {
  std::string Status{};  // Error, Warning, Info, Resolved, Acknowledged, Unknown

  bool operator==(const AlarmActivation&) const = default;
};

// One alarm raised (`alarms/active`), in whatever state: resolved and acknowledged ones stay
// listed until someone deletes them.
struct ActiveAlarm {
  std::string InstanceUID{};
  std::string AlarmTemplateUID{};
  AlarmObject Object{};
  AlarmActivation LastActivation{};

  bool operator==(const ActiveAlarm&) const = default;
};

// An alarm template (`alarms/templates`): what an active alarm's alarmTemplateUid names.
struct AlarmTemplate {
  std::string InstanceUID{};
  std::string Name{};
  std::string Category{};

  bool operator==(const AlarmTemplate&) const = default;
};

// One workload of a server in an organisation's licence usage: units (floats, licence units) and
// objects (counts), used, new this calendar month and under a rental licence.
struct LicenseWorkload {
  std::string Description{};
  std::string UnitType{};  // Instances, Points, Unknown
  std::optional<double> UsedUnits{};
  std::optional<double> NewUnits{};
  std::optional<double> RentalUnits{};
  std::optional<std::int64_t> UsedCount{};
  std::optional<std::int64_t> NewCount{};
  std::optional<std::int64_t> RentalCount{};

  bool operator==(const LicenseWorkload&) const = default;
};

struct LicenseServer {
  std::string ServerType{};  // BackupAndReplication, CloudConnect, VB365, VONE, VSPC, Unknown
  std::vector<LicenseWorkload> Workloads{};

  bool operator==(const LicenseServer&) const = default;
};

// One organisation's current licence usage (`licensing/usage/organizations`). Keyed by the
// organisation: the refresh copies OrganizationUID into InstanceUID, which decoding leaves empty.
struct OrganizationLicenseUsage {
  std::string InstanceUID{};  // not in the answer
  std::string OrganizationUID{};
  std::vector<LicenseServer> Servers{};

  bool operator==(const OrganizationLicenseUsage&) const = default;
};

// The console's own licence (`licensing/console`: one object under `data`, not paged).
struct ConsoleLicense {
  std::string InstanceUID{};  // not in the answer; one record
  std::optional<double> Instances{};
  std::string Status{};  // Valid, Warning, Error, Expired, Unknown
  std::string Type{};    // Rental, Subscription, ...
  Time ExpirationDate{};

  bool operator==(const ConsoleLicense&) const = default;
};

struct ConsoleLicenseAnswer {
  ConsoleLicense Data{};

  bool operator==(const ConsoleLicenseAnswer&) const = default;
};

using Organizations = Page<Organization>;
using BackupServers = Page<BackupServer>;
using Vb365Servers = Page<Vb365Server>;
using BackupRepositories = Page<BackupRepository>;
using TenantBackupResourceUsages = Page<TenantBackupResourceUsage>;
using ActiveAlarms = Page<ActiveAlarm>;
using AlarmTemplates = Page<AlarmTemplate>;
using OrganizationLicenseUsages = Page<OrganizationLicenseUsage>;

}  // namespace tallisk::veeam
// NOLINTEND(readability-identifier-naming)
