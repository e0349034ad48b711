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
enum class Inventory : std::uint8_t { vbrJobs, vboJobs, companies, vboOrganizations };

inline constexpr std::size_t kInventoryCount = 4;
inline constexpr std::array<Inventory, kInventoryCount> kInventories = {
    Inventory::vbrJobs, Inventory::vboJobs, Inventory::companies, Inventory::vboOrganizations};

constexpr std::string_view InventoryName(Inventory inventory) {
  constexpr std::array<std::string_view, kInventoryCount> kNames = {
      "vbr_jobs", "vbo_jobs", "companies", "vbo_organizations"};
  return kNames[static_cast<std::size_t>(inventory)];
}

}  // namespace tallisk
