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
