#pragma once

#include <memory>

#include "metrics/collector.h"
#include "store/store.h"

// Self-metrics that tell whether the served counts are fresh, per inventory (label `inventory`):
// the records in its cache; the Unix time its last complete run ended (no sample before one);
// the duration of its last run (no sample before one); and its runs by `result` (complete,
// partial, failed), a counter; from the start, the console's last total, the failed pages of the
// last run, when the run in progress started (0 while none is) and the entries evicted so far.
// The families are tallisk_inventory_records, tallisk_inventory_last_success_timestamp_seconds,
// tallisk_inventory_refresh_duration_seconds, tallisk_inventory_refreshes_total,
// tallisk_inventory_listed_records, tallisk_inventory_failed_pages,
// tallisk_inventory_run_started_timestamp_seconds and tallisk_inventory_evictions_total.
//
// Concurrency: Collect keeps no state of its own. It reads each inventory's refresh record as a
// copy taken under the results' mutex (store/refresh_results.h) and each cache's size under the
// cache's own rule, so any number of scrapes may run it beside the refresh routines.
namespace tallisk::collectors {

std::shared_ptr<metrics::Collector> NewFreshnessCollector(const store::Store& store);

}  // namespace tallisk::collectors
