#pragma once

#include <memory>

#include "metrics/collector.h"
#include "store/store.h"

// The cloud data set (EXTRA_METRICS=cloud): each Cloud Connect tenant's quota and use of each
// cloud repository it has, by tier, and its backups by kind, labelled with the company it is
// assigned to as tenant (empty when none or unknown). Only the usage list is read: the tenant
// records themselves carry credentials.
namespace tallisk::collectors {

std::shared_ptr<metrics::Collector> NewCloudCollector(const store::Store& store);

}  // namespace tallisk::collectors
