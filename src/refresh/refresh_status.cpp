/*
 * Folds each finished run into its inventory's slot of one static array, indexed by the enum's
 * value, and hands the slot back by copy.
 */
#include "refresh/refresh_status.h"

#include <array>
#include <mutex>

namespace tallisk {
namespace {

std::mutex statusMutex;  // guards statuses
std::array<RefreshStatus, kInventoryCount> statuses;

}  // namespace

void recordRefresh(Inventory inventory, veeam::ListingResult result,
                   std::chrono::system_clock::time_point ended, std::chrono::nanoseconds took) {
  std::lock_guard lock(statusMutex);
  RefreshStatus& s = statuses[static_cast<std::size_t>(inventory)];
  ++s.runs[static_cast<int>(result)];
  // Any other outcome leaves the earlier time standing, while the count and duration still change.
  if (result == veeam::ListingResult::Complete) s.last_success = ended;
  s.last_duration = took;
}

RefreshStatus refreshStatus(Inventory inventory) {
  std::lock_guard lock(statusMutex);
  return statuses[static_cast<std::size_t>(inventory)];
}

}  // namespace tallisk
