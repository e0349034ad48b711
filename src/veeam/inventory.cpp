#include "veeam/inventory.h"

namespace tallisk::veeam {
namespace {

// The table is indexed by Inventory: each row sits at its own value.
constexpr bool RowsInOrder() {
  for (std::size_t i = 0; i < kListCount; ++i) {
    if (static_cast<std::size_t>(kInventoryRows[i].inventory) != i) return false;
  }
  return true;
}
static_assert(RowsInOrder());

// The inventories readiness waits for come first: the job families' arrays are indexed by them.
constexpr bool ReadinessFirst() {
  for (std::size_t i = 0; i < kInventoryCount; ++i) {
    if (!kInventoryRows[i].readiness_waits) return false;
  }
  return true;
}
static_assert(ReadinessFirst());

// A name labels one list's requests, cache and self-metrics, a path asks for one list: a row copied
// without changing either would merge two lists.
constexpr bool NamesAndPathsDistinct() {
  for (std::size_t i = 0; i < kListCount; ++i) {
    for (std::size_t j = i + 1; j < kListCount; ++j) {
      if (kInventoryRows[i].name == kInventoryRows[j].name) return false;
      if (kInventoryRows[i].path == kInventoryRows[j].path) return false;
    }
  }
  return true;
}
static_assert(NamesAndPathsDistinct());

// Every paged list has its two error lines; every list a period.
constexpr bool RowsComplete() {
  for (const InventoryRow& row : kInventoryRows) {
    if (row.request_failed.empty() || row.decode_failed.empty()) return false;
    if (row.period <= std::chrono::minutes(0)) return false;
  }
  return true;
}
static_assert(RowsComplete());

// Each start-up place is taken once.
constexpr bool LaunchPlacesDistinct() {
  for (std::size_t i = 0; i < kLaunchedCount; ++i) {
    if (RowOf(kLaunchOrder[i]).launch_place != static_cast<int>(i + 1)) return false;
  }
  return true;
}
static_assert(LaunchPlacesDistinct());

}  // namespace
}  // namespace tallisk::veeam
