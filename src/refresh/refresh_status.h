#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "veeam/inventory.h"
#include "veeam/listing.h"

// What the refresh runs of each inventory have done since the process started: the freshness
// self-metrics and the readiness check read it.
//
// Synchronisation rule: one mutex guards the four records. Each inventory's record is written only
// by that inventory's routine, once at the end of each run (recordRefresh); scrapes and readiness
// checks take a copy (refreshStatus) under the same mutex, so a reader never sees half a run.
namespace tallisk {

struct RefreshStatus {
  // Runs so far by outcome, indexed by veeam::ListingResult.
  std::uint64_t runs[3] = {0, 0, 0};
  // End of the last complete run (every page answered with a good status and decoded), as Unix
  // time; empty before one.
  std::optional<std::chrono::system_clock::time_point> last_success;
  std::chrono::nanoseconds last_duration{0};  // of the last run, whatever its outcome

  // Listed at least once, completely or in part.
  bool Listed() const {
    return runs[static_cast<int>(veeam::ListingResult::Complete)] +
               runs[static_cast<int>(veeam::ListingResult::Partial)] >
           0;
  }
};

void recordRefresh(Inventory inventory, veeam::ListingResult result,
                   std::chrono::system_clock::time_point ended, std::chrono::nanoseconds took);

RefreshStatus refreshStatus(Inventory inventory);

}  // namespace tallisk
