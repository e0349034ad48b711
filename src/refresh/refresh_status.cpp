/*
 * Keeps one status record per list and a counter that tells readers when a record has changed. A
 * run calls recordRunStart, then recordRefresh; both write under the mutex and raise the counter
 * before releasing it.
 */
#include "refresh/refresh_status.h"

#include <array>
#include <atomic>
#include <mutex>

namespace tallisk {
namespace {

std::mutex statusMutex;  // guards statuses
std::array<RefreshStatus, kListCount> statuses;
std::atomic<std::uint64_t> generation{0};  // raised after each write, under statusMutex

}  // namespace

void recordRunStart(Inventory inventory, std::chrono::system_clock::time_point started) {
  std::lock_guard lock(statusMutex);
  statuses[static_cast<std::size_t>(inventory)].run_started = started;
  generation.fetch_add(1, std::memory_order_release);
}

void recordRefresh(Inventory inventory, const veeam::ListingSummary& summary, std::size_t evicted,
                   std::chrono::system_clock::time_point ended, std::chrono::nanoseconds took) {
  std::lock_guard lock(statusMutex);
  RefreshStatus& s = statuses[static_cast<std::size_t>(inventory)];
  ++s.runs[static_cast<int>(summary.result)];
  if (summary.result == veeam::ListingResult::Complete) s.last_success = ended;
  s.last_duration = took;
  // An empty run_started marks that no run is under way.
  s.run_started.reset();
  // A summary without a total keeps the count of an earlier run, whereas failed_pages is replaced
  // and evictions add up.
  if (summary.listed_total) s.listed_records = *summary.listed_total;
  s.failed_pages = summary.failed_pages;
  s.evictions += evicted;
  generation.fetch_add(1, std::memory_order_release);
}

RefreshStatus refreshStatus(Inventory inventory) {
  std::lock_guard lock(statusMutex);
  return statuses[static_cast<std::size_t>(inventory)];
}

// Takes no lock, so a reader can cheaply compare with the value it saw last and copy the records
// just when it differs.
std::uint64_t refreshGeneration() { return generation.load(std::memory_order_acquire); }

}  // namespace tallisk
