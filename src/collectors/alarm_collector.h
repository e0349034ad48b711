#pragma once

#include <memory>

#include "metrics/collector.h"
#include "store/store.h"

// The alarms data set (EXTRA_METRICS=alarms): veeam_alarms counts the console's active alarms by
// the organisation they are for (its name as tenant), their template's name and category (empty
// when the template is not listed) and their latest status. The list keeps resolved and
// acknowledged alarms until someone deletes them, so those statuses are counted too. Organisations
// or templates that share a name add up in one series, as the job counts do.
namespace tallisk::collectors {

std::shared_ptr<metrics::Collector> NewAlarmCollector(const store::Store& store);

}  // namespace tallisk::collectors
