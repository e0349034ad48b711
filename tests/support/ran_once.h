#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "refresh/refresh_status.h"
#include "veeam/inventory.h"

// The job families show only once every inventory of the family ended a first run
// (freshness_test covers that); tests of what the families count start after those runs.
namespace tallisk::testing {

class EveryInventoryRanOnce : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const Inventory inventory : kInventories) {
      recordRefresh(inventory, veeam::ListingResult::Complete, std::chrono::system_clock::now(),
                    {});
    }
  }
};

inline ::testing::Environment* const kEveryInventoryRanOnce =
    ::testing::AddGlobalTestEnvironment(new EveryInventoryRanOnce);

}  // namespace tallisk::testing
