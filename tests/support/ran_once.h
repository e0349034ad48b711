#pragma once

#include <chrono>

#include "store/store.h"
#include "veeam/inventory.h"

// The job families show only once every inventory of the family ended a first run
// (freshness_test covers that); tests of what the families count start after those runs.
namespace tallisk::testing {

inline void EveryInventoryRanOnce(store::Store& store) {
  for (const veeam::Inventory inventory : veeam::kInventories) {
    store.refresh_results.RecordRefresh(inventory, veeam::ListingResult::kComplete,
                                        std::chrono::system_clock::now(), {});
  }
}

}  // namespace tallisk::testing
