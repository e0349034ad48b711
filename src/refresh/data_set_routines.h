#pragma once

#include <string_view>

#include "store/store.h"
#include "veeam/inventory.h"
#include "veeam/listing.h"

// The background tasks of the opt-in data sets: one per list, on the list's own period (its row),
// each storing into its cache of the store through the same refresh run as the four inventories
// (routines.h RefreshInventory).
namespace tallisk::refresh {

// The warning for a list the console does not know (404) or refuses to the account (403), once per
// process and list, at warn level with what the operator can do; the list is asked again on its
// period all the same. Whether it was written now.
bool WarnUnavailableList(veeam::Inventory list, std::string_view path, long status);

// The warning for the run's summary when it ended on such an answer.
void WarnOnRefusal(veeam::Inventory list, const veeam::ListingSummary& summary);

// The task of one data set's list, as the inventories' (routines.h RunInventoryTask).
[[noreturn]] void DataSetRoutine(store::Store& store, veeam::Inventory list);

}  // namespace tallisk::refresh
