#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tallisk {

// The four inventories the background tasks keep, as the self-metrics name them.
enum class Inventory : std::uint8_t { vbrJobs, vboJobs, companies, vboOrganizations };

inline constexpr std::size_t kInventoryCount = 4;
inline constexpr std::array<Inventory, kInventoryCount> kInventories = {
    Inventory::vbrJobs, Inventory::vboJobs, Inventory::companies, Inventory::vboOrganizations};

constexpr std::string_view InventoryName(Inventory inventory) {
  constexpr std::array<std::string_view, kInventoryCount> kNames = {
      "vbr_jobs", "vbo_jobs", "companies", "vbo_organizations"};
  return kNames[static_cast<std::size_t>(inventory)];
}

// Entries in that inventory's cache now.
std::size_t cachedRecords(Inventory inventory);

}  // namespace tallisk
