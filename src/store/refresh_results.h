#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "veeam/inventory.h"
#include "veeam/listing.h"

// What the refresh runs of each list have done since the store was made: the freshness
// self-metrics, the readiness check and the job families' presence read it.
//
// Synchronisation rule: one mutex guards the records (the four inventories and the data sets'
// lists). Each list's record is written only by that list's refresh task, once when a run starts
// (RecordRunStart) and once when it ends (RecordRefresh); scrapes and readiness checks take a copy
// (Status) under the same mutex, so a reader never sees half a run's outcome.
namespace tallisk::store {

struct RefreshStatus {
  // Runs so far by outcome, indexed by veeam::ListingResult.
  std::uint64_t runs[3] = {0, 0, 0};
  // End of the last complete run (every page answered with a good status and decoded), as Unix
  // time; empty before one.
  std::optional<std::chrono::system_clock::time_point> last_success;
  std::chrono::nanoseconds last_duration{0};  // of the last run, whatever its outcome
  // Start of the run in progress; empty while none is.
  std::optional<std::chrono::system_clock::time_point> run_started;
  std::int64_t listed_records = 0;  // the console's total as a page last gave it
  std::int64_t failed_pages = 0;    // of the last run, after their retries
  std::uint64_t evictions = 0;      // entries removed so far

  // Listed at least once, completely or in part.
  bool Listed() const {
    return runs[static_cast<int>(veeam::ListingResult::kComplete)] +
               runs[static_cast<int>(veeam::ListingResult::kPartial)] >
           0;
  }
  // A first run has ended, whatever its result.
  bool Ran() const { return runs[0] + runs[1] + runs[2] > 0; }
};

class RefreshResults {
 public:
  void RecordRunStart(veeam::Inventory inventory, std::chrono::system_clock::time_point started);

  void RecordRefresh(veeam::Inventory inventory, const veeam::ListingSummary& summary,
                     std::size_t evicted, std::chrono::system_clock::time_point ended,
                     std::chrono::nanoseconds took);

  // The outcome alone, for callers that have no summary to give.
  void RecordRefresh(veeam::Inventory inventory, veeam::ListingResult result,
                     std::chrono::system_clock::time_point ended, std::chrono::nanoseconds took) {
    RecordRefresh(inventory, veeam::ListingSummary{.result = result}, 0, ended, took);
  }

  RefreshStatus Status(veeam::Inventory inventory) const;

  // Raised by every RecordRunStart and RecordRefresh: readers that made something from the
  // records may reuse it while it stays the same.
  std::uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }

 private:
  mutable std::mutex mutex_;  // guards statuses_
  std::array<RefreshStatus, veeam::kListCount> statuses_{};
  std::atomic<std::uint64_t> generation_{0};  // raised after each write, under mutex_
};

}  // namespace tallisk::store
