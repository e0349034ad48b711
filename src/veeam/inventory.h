#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

// Every list the console is read for, one row each: what a listing, a refresh task, the store,
// the readiness check and the simulator need to know of it that is not a type. The types of a
// list (its record, its decoding, its compact form, how its key is made) are bound to its
// Inventory value where they live: veeam/list_types.h, store/compact_records.h.
namespace tallisk::veeam {

// The four inventories the console lists and the background tasks keep, then the lists of the
// opt-in data sets (EXTRA_METRICS), each its own inventory to the freshness metrics and the
// request counts. "companies" are what the console's records call VBR organisations
// (VBROrganization): the tenants of Backup & Replication jobs.
enum class Inventory : std::uint8_t {
  kVBRJobs,
  kVBOJobs,
  kCompanies,
  kVBOOrganizations,
  kOrganizations,
  kBackupServers,
  kVb365Servers,
  kRepositories,
  kCloudTenantUsage,
  kAlarms,
  kAlarmTemplates,
  kLicenseUsage,
  kConsoleLicense,
};

struct InventoryRow {
  Inventory inventory;
  // The only spelling of its name: the listings count their requests under it, the caches and
  // the self-metrics label with it (`inventory`).
  std::string_view name;
  std::string_view path;          // below the console's URL
  std::string_view expand{};      // the `expand` query value some lists take, or none
  std::chrono::minutes period{};  // of its refresh task
  // The debug line written once its task is started at start-up, and its place in that sequence
  // after the login task (from 1); empty and 0 for the lists started with the data sets.
  std::string_view launched_line{};
  int launch_place = 0;
  // The two error lines of a page that stayed failed: the request failed, the body did not decode.
  std::string_view request_failed{};
  std::string_view decode_failed{};
  // A 403 or 404 is final: the list is not asked again before its next run, and the answer is
  // warned about once (the data sets' lists, which an account may not be allowed or a console
  // version may not offer).
  bool refusal_is_final = false;
  bool readiness_waits = false;  // the readiness check waits for its first listing
  bool paged = true;             // pages of records; else one object under `data`, asked once
};

inline constexpr std::array kInventoryRows = {
    InventoryRow{.inventory = Inventory::kVBRJobs,
                 .name = "vbr_jobs",
                 .path = "infrastructure/backupServers/jobs",
                 .period = std::chrono::minutes(20),
                 .launched_line = "VBR Jobs routine launched, waiting %s...",
                 .launch_place = 4,
                 .request_failed = "Error when getting VBR Jobs data : %v",
                 .decode_failed = "Error when unmarshaling VBR Jobs data : %v",
                 .readiness_waits = true},
    InventoryRow{.inventory = Inventory::kVBOJobs,
                 .name = "vbo_jobs",
                 .path = "infrastructure/vb365Servers/organizations/jobs",
                 .period = std::chrono::minutes(20),
                 .launched_line = "VBO Jobs routine launched, waiting %s...",
                 .launch_place = 3,
                 .request_failed = "Error when getting VBO Jobs data : %v",
                 .decode_failed = "Error when unmarshaling VBO Jobs data : %v",
                 .readiness_waits = true},
    InventoryRow{.inventory = Inventory::kCompanies,
                 .name = "companies",
                 .path = "organizations/companies",
                 .period = std::chrono::minutes(60),
                 .launched_line = "VBR Organizations routine launched, waiting %s...",
                 .launch_place = 2,
                 .request_failed = "Error when getting VBR Organizations data: %s",
                 .decode_failed = "Error when unmarshaling VBR Organizations data: %s",
                 .readiness_waits = true},
    InventoryRow{.inventory = Inventory::kVBOOrganizations,
                 .name = "vbo_organizations",
                 .path = "infrastructure/vb365Servers/organizations",
                 .period = std::chrono::minutes(60),
                 .launched_line = "VBO Organizations routine launched, waiting %s...",
                 .launch_place = 1,
                 .request_failed = "Error when getting VBO Organizations data: %s",
                 .decode_failed = "Error when unmarshaling VBO Organizations data: %s",
                 .readiness_waits = true},
    InventoryRow{.inventory = Inventory::kOrganizations,
                 .name = "organizations",
                 .path = "organizations",
                 .period = std::chrono::minutes(60),
                 .request_failed = "Error when getting Organizations data: %s",
                 .decode_failed = "Error when unmarshaling Organizations data: %s",
                 .refusal_is_final = true},
    InventoryRow{.inventory = Inventory::kBackupServers,
                 .name = "backup_servers",
                 .path = "infrastructure/backupServers",
                 .period = std::chrono::minutes(20),
                 .request_failed = "Error when getting Backup Servers data: %s",
                 .decode_failed = "Error when unmarshaling Backup Servers data: %s",
                 .refusal_is_final = true},
    InventoryRow{.inventory = Inventory::kVb365Servers,
                 .name = "vb365_servers",
                 .path = "infrastructure/vb365Servers",
                 .period = std::chrono::minutes(20),
                 .request_failed = "Error when getting VB365 Servers data: %s",
                 .decode_failed = "Error when unmarshaling VB365 Servers data: %s",
                 .refusal_is_final = true},
    // expand=BackupRepositoryInfo fills each repository's figures.
    InventoryRow{.inventory = Inventory::kRepositories,
                 .name = "repositories",
                 .path = "infrastructure/backupServers/repositories",
                 .expand = "BackupRepositoryInfo",
                 .period = std::chrono::minutes(20),
                 .request_failed = "Error when getting Repositories data: %s",
                 .decode_failed = "Error when unmarshaling Repositories data: %s",
                 .refusal_is_final = true},
    // Read-only usage rows: the tenant records themselves carry credentials and are never asked
    // for.
    InventoryRow{.inventory = Inventory::kCloudTenantUsage,
                 .name = "cloud_tenant_usage",
                 .path = "infrastructure/sites/tenants/backupResources/usage",
                 .period = std::chrono::minutes(60),
                 .request_failed = "Error when getting Cloud Connect usage data: %s",
                 .decode_failed = "Error when unmarshaling Cloud Connect usage data: %s",
                 .refusal_is_final = true},
    InventoryRow{.inventory = Inventory::kAlarms,
                 .name = "alarms",
                 .path = "alarms/active",
                 .period = std::chrono::minutes(5),
                 .request_failed = "Error when getting Alarms data: %s",
                 .decode_failed = "Error when unmarshaling Alarms data: %s",
                 .refusal_is_final = true},
    InventoryRow{.inventory = Inventory::kAlarmTemplates,
                 .name = "alarm_templates",
                 .path = "alarms/templates",
                 .period = std::chrono::minutes(60),
                 .request_failed = "Error when getting Alarm Templates data: %s",
                 .decode_failed = "Error when unmarshaling Alarm Templates data: %s",
                 .refusal_is_final = true},
    InventoryRow{.inventory = Inventory::kLicenseUsage,
                 .name = "license_usage",
                 .path = "licensing/usage/organizations",
                 .period = std::chrono::minutes(60),
                 .request_failed = "Error when getting License Usage data: %s",
                 .decode_failed = "Error when unmarshaling License Usage data: %s",
                 .refusal_is_final = true},
    // One request, no paging; an error answer is a failed run whatever its body.
    InventoryRow{.inventory = Inventory::kConsoleLicense,
                 .name = "console_license",
                 .path = "licensing/console",
                 .period = std::chrono::minutes(60),
                 .request_failed = "Error when getting Console License data: %s",
                 .decode_failed = "Error when unmarshaling Console License data: %s",
                 .refusal_is_final = true,
                 .paged = false},
};

inline constexpr std::size_t kListCount = kInventoryRows.size();  // the four and the data sets'

constexpr const InventoryRow& RowOf(Inventory inventory) {
  return kInventoryRows[static_cast<std::size_t>(inventory)];
}

constexpr std::string_view InventoryName(Inventory inventory) { return RowOf(inventory).name; }

// The inventories readiness waits for, in table order: the four of the job families.
inline constexpr std::size_t kInventoryCount = [] {
  std::size_t n = 0;
  for (const InventoryRow& row : kInventoryRows) n += row.readiness_waits ? 1 : 0;
  return n;
}();
inline constexpr std::array<Inventory, kInventoryCount> kInventories = [] {
  std::array<Inventory, kInventoryCount> out{};
  std::size_t n = 0;
  for (const InventoryRow& row : kInventoryRows) {
    if (row.readiness_waits) out[n++] = row.inventory;
  }
  return out;
}();

// The lists whose tasks start at start-up, in their order.
inline constexpr std::size_t kLaunchedCount = [] {
  std::size_t n = 0;
  for (const InventoryRow& row : kInventoryRows) n += row.launch_place > 0 ? 1 : 0;
  return n;
}();
inline constexpr std::array<Inventory, kLaunchedCount> kLaunchOrder = [] {
  std::array<Inventory, kLaunchedCount> out{};
  for (const InventoryRow& row : kInventoryRows) {
    if (row.launch_place > 0) out[static_cast<std::size_t>(row.launch_place - 1)] = row.inventory;
  }
  return out;
}();

// Calls fn(std::integral_constant<Inventory, inventory>{}) and returns what it returns: the one
// way from a runtime value to the code a list's types make.
template <class Fn>
decltype(auto) VisitInventory(Inventory inventory, Fn&& fn) {
  using Result = decltype(fn(std::integral_constant<Inventory, Inventory{}>{}));
  return [&]<std::size_t... kIndex>(std::index_sequence<kIndex...>) -> Result {
    using Call = Result (*)(Fn&);
    constexpr Call kCalls[] = {[](Fn& f) -> Result {
      return f(std::integral_constant<Inventory, static_cast<Inventory>(kIndex)>{});
    }...};
    return kCalls[static_cast<std::size_t>(inventory)](fn);
  }(std::make_index_sequence<kListCount>{});
}

// Calls fn(std::integral_constant<Inventory, ...>{}) for every list in table order.
template <class Fn>
void ForEachInventory(Fn&& fn) {
  [&]<std::size_t... kIndex>(std::index_sequence<kIndex...>) {
    (fn(std::integral_constant<Inventory, static_cast<Inventory>(kIndex)>{}), ...);
  }(std::make_index_sequence<kListCount>{});
}

}  // namespace tallisk::veeam
