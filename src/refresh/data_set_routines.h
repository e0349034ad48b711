#pragma once

#include <chrono>
#include <string_view>

#include "veeam/inventory.h"
#include "veeam/listing.h"
#include "veeam/request_options.h"

// The background tasks of the opt-in data sets: one per list, on the list's own period, each
// storing into its cache of store/data_set_caches.h through the same refresh run as the four
// inventories (routines.h refreshRun).
namespace tallisk {

inline constexpr std::chrono::minutes kDataSetOrganizationsPeriod{60};
inline constexpr std::chrono::minutes kServersPeriod{20};
inline constexpr std::chrono::minutes kRepositoriesPeriod{20};
inline constexpr std::chrono::minutes kCloudUsagePeriod{60};
inline constexpr std::chrono::minutes kAlarmsPeriod{5};  // the alarm templates: hourly

std::chrono::minutes DataSetListPeriod(Inventory list);

// One refresh run of a data set's list. A list the console does not know (404) or refuses to the
// account (403) is logged once per process at warn level with what the operator can do; it is
// asked again on its period all the same.
// True when its cache is still empty after a run that did not read the whole list
// (routines.h refreshRun).
bool refreshDataSetList(Inventory list, const veeam::RequestOptions& options = {});

// The warning for such an answer, once per list: whether it was written now.
bool warnUnavailableList(Inventory list, std::string_view path, long status);

// The task of one data set's list, as the inventories' (routines.h runInventoryTask).
[[noreturn]] void dataSetRoutine(Inventory list);

}  // namespace tallisk
