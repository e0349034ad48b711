#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tallisk {

// The four inventories the console lists and the background tasks keep. Their names here are the
// only spelling: the listings count their requests under them, the self-metrics label by them.
// "companies" are what the console's records call VBR organisations (VBROrganization): the
// tenants of Backup & Replication jobs.
// After them, the lists of the opt-in data sets (EXTRA_METRICS), each its own inventory to the
// freshness metrics and the request counts; the readiness check waits only for the four.
enum class Inventory : std::uint8_t {
  vbrJobs,
  vboJobs,
  companies,
  vboOrganizations,
  organizations,
  backupServers,
  vb365Servers,
  repositories,
  cloudTenantUsage,
  alarms,
  alarmTemplates,
  licenseUsage,
  consoleLicense,
};

inline constexpr std::size_t kInventoryCount = 4;
inline constexpr std::size_t kListCount = 13;  // the four and the data sets' lists
inline constexpr std::array<Inventory, kInventoryCount> kInventories = {
    Inventory::vbrJobs, Inventory::vboJobs, Inventory::companies, Inventory::vboOrganizations};

constexpr std::string_view InventoryName(Inventory inventory) {
  constexpr std::array<std::string_view, kListCount> kNames = {
      "vbr_jobs",        "vbo_jobs",      "companies",      "vbo_organizations",  "organizations",
      "backup_servers",  "vb365_servers", "repositories",   "cloud_tenant_usage", "alarms",
      "alarm_templates", "license_usage", "console_license"};
  return kNames[static_cast<std::size_t>(inventory)];
}

}  // namespace tallisk
