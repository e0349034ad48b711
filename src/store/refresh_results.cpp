/*
 * Keeps one status record per list behind a single mutex: a run's start and its outcome are
 * written in separate calls, and readers take copies.
 */
#include "store/refresh_results.h"

namespace tallisk::store {

void RefreshResults::RecordRunStart(veeam::Inventory inventory,
                                    std::chrono::system_clock::time_point started) {
  std::lock_guard lock(mutex_);
  statuses_[static_cast<std::size_t>(inventory)].run_started = started;
  // Raised after the write, so a copy taken once the new number is seen includes that write.
  generation_.fetch_add(1, std::memory_order_release);
}

void RefreshResults::RecordRefresh(veeam::Inventory inventory, const veeam::ListingSummary& summary,
                                   std::size_t evicted, std::chrono::system_clock::time_point ended,
                                   std::chrono::nanoseconds took) {
  std::lock_guard lock(mutex_);
  RefreshStatus& s = statuses_[static_cast<std::size_t>(inventory)];
  ++s.runs[static_cast<int>(summary.result)];
  if (summary.result == veeam::ListingResult::kComplete) s.last_success = ended;
  s.last_duration = took;
  s.run_started.reset();
  // A run that got no total keeps the previous one instead of showing 0.
  if (summary.listed_total) s.listed_records = *summary.listed_total;
  s.failed_pages = summary.failed_pages;
  // Adds up over all runs, whereas failed_pages above is replaced by each.
  s.evictions += evicted;
  generation_.fetch_add(1, std::memory_order_release);
}

RefreshStatus RefreshResults::Status(veeam::Inventory inventory) const {
  std::lock_guard lock(mutex_);
  return statuses_[static_cast<std::size_t>(inventory)];
}

}  // namespace tallisk::store
