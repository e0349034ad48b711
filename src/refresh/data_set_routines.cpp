/*
 * Turns a list's 403 or 404 into one warning for the operator and gives a data set's list its
 * background task. WarnOnRefusal looks at a finished run's summary and hands on the path from the
 * list's row; WarnUnavailableList then decides by a flag per list whether to write.
 */
#include "refresh/data_set_routines.h"

#include <array>
#include <atomic>
#include <chrono>

#include "log/logger.h"
#include "refresh/routines.h"

namespace tallisk::refresh {
namespace {

// Indexed by the Inventory value and false at start. Nothing here clears a flag, so a list that
// recovers and is refused again stays silent.
std::array<std::atomic<bool>, veeam::kListCount> warned{};

}  // namespace

void WarnOnRefusal(veeam::Inventory list, const veeam::ListingSummary& summary) {
  if (summary.error_status == 404 || summary.error_status == 403) {
    WarnUnavailableList(list, veeam::RowOf(list).path, summary.error_status);
  }
}

bool WarnUnavailableList(veeam::Inventory list, std::string_view path, long status) {
  // The exchange sets the flag and reads its old value in one step, so of two threads racing on
  // one list a single one writes. Both statuses share the flag: a 403 after a logged 404 returns
  // false.
  if (warned[static_cast<std::size_t>(list)].exchange(true)) return false;
  const std::chrono::nanoseconds period = veeam::RowOf(list).period;
  if (status == 404) {
    log::Warn(
        "The console has no list '%s' (status %d): its version may not offer it. The %s "
        "metrics stay empty and the list is asked again every %s; upgrade the console or take "
        "the data set out of EXTRA_METRICS",
        path, status, veeam::InventoryName(list), period);
  } else {
    log::Warn(
        "The console refuses the list '%s' to this account (status %d). The %s metrics stay "
        "empty and the list is asked again every %s; give the account a role that may read it "
        "or take the data set out of EXTRA_METRICS",
        path, status, veeam::InventoryName(list), period);
  }
  return true;
}

void DataSetRoutine(store::Store& store, veeam::Inventory list) { RunInventoryTask(store, list); }

}  // namespace tallisk::refresh
