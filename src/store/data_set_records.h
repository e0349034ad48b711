#pragma once

#include <cstdint>
#include <string_view>

#include "store/compact_records.h"
#include "veeam/data_set_records.h"

// The data sets' records as their caches (RecordCache) hold them. They are few (thousands, not
// the jobs' hundred thousand) and every member is read at each scrape, so each text is an id into
// the cache's TextPool and each figure sits inline; nothing is packed into a block of the record's
// own (the block the cache asks for is empty).
namespace tallisk::store {

struct CompactOrganization {
  ColdMembers cold;
  std::uint32_t name = 0;  // TextPool ids
  std::uint32_t type = 0;
};

struct CompactBackupServer {
  ColdMembers cold;
  std::uint32_t name = 0;
  std::uint32_t organization = 0;
  std::uint32_t version = 0;
  std::uint32_t role = 0;
  std::uint32_t status = 0;
};

struct CompactVb365Server {
  ColdMembers cold;
  std::uint32_t management_agent = 0;
  std::uint32_t organization = 0;
  std::uint32_t name = 0;
  std::uint32_t version = 0;
  std::uint32_t status = 0;
  std::uint32_t agent_status = 0;
};

struct CompactBackupRepository {
  // Which of the optional figures are given, and the console's availability flags.
  enum Flag : std::uint8_t {
    kCapacity = 1,
    kFreeSpace = 2,
    kUsedSpace = 4,
    kBackupSize = 8,
    kCapacityAvailable = 16,
    kFreeSpaceAvailable = 32,
    kUsedSpaceAvailable = 64,
  };

  ColdMembers cold;
  std::int64_t capacity = 0;
  std::int64_t free_space = 0;
  std::int64_t used_space = 0;
  std::int64_t backup_size = 0;
  std::uint32_t name = 0;
  std::uint32_t server = 0;  // backupServerUid
  std::uint32_t type = 0;
  std::uint32_t status = 0;
  std::uint32_t parent = 0;
  std::uint8_t flags = 0;

  bool Has(Flag flag) const { return (flags & flag) != 0; }
};

struct CompactCloudUsage {
  // The figures in the order of the record, each with a bit in `given`.
  enum Figure : std::uint8_t {
    kQuota,
    kUsed,
    kPerformanceTier,
    kCapacityTier,
    kArchiveTier,
    kVmBackups,
    kServerBackups,
    kWorkstationBackups,
    kFigureCount
  };

  ColdMembers cold;
  std::int64_t figures[kFigureCount] = {};
  std::uint32_t tenant_uid = 0;  // TextPool ids
  std::uint32_t resource_uid = 0;
  std::uint32_t company = 0;
  std::uint8_t given = 0;

  bool Has(Figure figure) const { return (given >> figure & 1) != 0; }
};

struct CompactActiveAlarm {
  ColdMembers cold;
  std::uint32_t template_uid = 0;  // TextPool ids
  std::uint32_t organization = 0;
  std::uint32_t status = 0;
};

struct CompactAlarmTemplate {
  ColdMembers cold;
  std::uint32_t name = 0;
  std::uint32_t category = 0;
};

// An organisation's licence usage summed at store time by server type, workload and unit type:
// `rows` rows in the block, each (product, workload, unit as TextPool ids; used, new, rental
// units; used, new, rental counts).
struct CompactLicenseUsage {
  ColdMembers cold;
  std::uint32_t organization = 0;
  std::uint32_t rows = 0;
};

struct CompactConsoleLicense {
  ColdMembers cold;
  veeam::Time expiration;
  double instances = 0;
  std::uint32_t status = 0;
  std::uint32_t type = 0;
  bool has_instances = false;
};

template <>
struct CompactOf<veeam::Organization> {
  using type = CompactOrganization;
};
template <>
struct CompactOf<veeam::BackupServer> {
  using type = CompactBackupServer;
};
template <>
struct CompactOf<veeam::Vb365Server> {
  using type = CompactVb365Server;
};
template <>
struct CompactOf<veeam::BackupRepository> {
  using type = CompactBackupRepository;
};
template <>
struct CompactOf<veeam::TenantBackupResourceUsage> {
  using type = CompactCloudUsage;
};
template <>
struct CompactOf<veeam::ActiveAlarm> {
  using type = CompactActiveAlarm;
};
template <>
struct CompactOf<veeam::AlarmTemplate> {
  using type = CompactAlarmTemplate;
};
template <>
struct CompactOf<veeam::OrganizationLicenseUsage> {
  using type = CompactLicenseUsage;
};
template <>
struct CompactOf<veeam::ConsoleLicense> {
  using type = CompactConsoleLicense;
};

CompactOrganization Pack(const veeam::Organization& record, std::string_view key,
                         PackContext& context);
CompactBackupServer Pack(const veeam::BackupServer& record, std::string_view key,
                         PackContext& context);
CompactVb365Server Pack(const veeam::Vb365Server& record, std::string_view key,
                        PackContext& context);
CompactBackupRepository Pack(const veeam::BackupRepository& record, std::string_view key,
                             PackContext& context);
CompactCloudUsage Pack(const veeam::TenantBackupResourceUsage& record, std::string_view key,
                       PackContext& context);
CompactActiveAlarm Pack(const veeam::ActiveAlarm& record, std::string_view key,
                        PackContext& context);
CompactAlarmTemplate Pack(const veeam::AlarmTemplate& record, std::string_view key,
                          PackContext& context);
CompactLicenseUsage Pack(const veeam::OrganizationLicenseUsage& record, std::string_view key,
                         PackContext& context);
CompactConsoleLicense Pack(const veeam::ConsoleLicense& record, std::string_view key,
                           PackContext& context);

bool SamePacked(const CompactOrganization& a, const CompactOrganization& b, std::string_view);
bool SamePacked(const CompactBackupServer& a, const CompactBackupServer& b, std::string_view);
bool SamePacked(const CompactVb365Server& a, const CompactVb365Server& b, std::string_view);
bool SamePacked(const CompactBackupRepository& a, const CompactBackupRepository& b,
                std::string_view);
bool SamePacked(const CompactCloudUsage& a, const CompactCloudUsage& b, std::string_view);
bool SamePacked(const CompactActiveAlarm& a, const CompactActiveAlarm& b, std::string_view);
bool SamePacked(const CompactAlarmTemplate& a, const CompactAlarmTemplate& b, std::string_view);
bool SamePacked(const CompactLicenseUsage& a, const CompactLicenseUsage& b,
                std::string_view packed);
bool SamePacked(const CompactConsoleLicense& a, const CompactConsoleLicense& b, std::string_view);

// Always 0: nothing is packed.
std::size_t PackedSize(const CompactOrganization& compact);
std::size_t PackedSize(const CompactBackupServer& compact);
std::size_t PackedSize(const CompactVb365Server& compact);
std::size_t PackedSize(const CompactBackupRepository& compact);
std::size_t PackedSize(const CompactCloudUsage& compact);
std::size_t PackedSize(const CompactActiveAlarm& compact);
std::size_t PackedSize(const CompactAlarmTemplate& compact);
std::size_t PackedSize(const CompactLicenseUsage& compact);
std::size_t PackedSize(const CompactConsoleLicense& compact);

veeam::Organization Expand(const CompactOrganization& compact, const ExpandContext& context);
veeam::BackupServer Expand(const CompactBackupServer& compact, const ExpandContext& context);
veeam::Vb365Server Expand(const CompactVb365Server& compact, const ExpandContext& context);
veeam::BackupRepository Expand(const CompactBackupRepository& compact,
                               const ExpandContext& context);
veeam::TenantBackupResourceUsage Expand(const CompactCloudUsage& compact,
                                        const ExpandContext& context);
veeam::ActiveAlarm Expand(const CompactActiveAlarm& compact, const ExpandContext& context);
veeam::AlarmTemplate Expand(const CompactAlarmTemplate& compact, const ExpandContext& context);
veeam::OrganizationLicenseUsage Expand(const CompactLicenseUsage& compact,
                                       const ExpandContext& context);
veeam::ConsoleLicense Expand(const CompactConsoleLicense& compact, const ExpandContext& context);

// One summed row of a stored licence usage.
struct LicenseRow {
  std::uint32_t product = 0;  // TextPool ids
  std::uint32_t workload = 0;
  std::uint32_t unit = 0;
  double units[3] = {};          // used, new, rental
  std::int64_t objects[3] = {};  // used, new, rental
};

// Calls fn(row) for each row of a stored usage, in product, workload, unit order of their ids.
template <class Fn>
void ForEachLicenseRow(const CompactLicenseUsage& usage, Fn&& fn) {
  store::PackedReader r(usage.cold.block);
  for (std::uint32_t n = 0; n < usage.rows; ++n) {
    LicenseRow row;
    row.product = static_cast<std::uint32_t>(r.Unsigned());
    row.workload = static_cast<std::uint32_t>(r.Unsigned());
    row.unit = static_cast<std::uint32_t>(r.Unsigned());
    for (double& u : row.units) u = r.Real();
    for (std::int64_t& o : row.objects) o = r.Signed();
    fn(row);
  }
}

}  // namespace tallisk::store
