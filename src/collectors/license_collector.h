#pragma once

#include <memory>

#include "metrics/collector.h"
#include "store/store.h"

// The licenses data set (EXTRA_METRICS=licenses): each organisation's licence use summed over its
// servers of one type (product), by workload and unit type, as licence units
// (veeam_license_units) and objects (veeam_license_objects, summed over unit types), each used, new
// this month and rental; and the console's own licence: its status and type, expiry and
// instances. Organisations that share a name add up in one series; a 0 gives none.
namespace tallisk::collectors {

std::shared_ptr<metrics::Collector> NewLicenseCollector(const store::Store& store);

}  // namespace tallisk::collectors
