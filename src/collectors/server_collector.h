#pragma once

#include <memory>

#include "metrics/collector.h"
#include "store/store.h"

// The servers data set (EXTRA_METRICS=servers): one info series per Backup & Replication server
// (veeam_backup_server_info) and per Backup for Microsoft 365 server (veeam_vb365_server_info),
// each labelled with its owner's name as tenant (empty when the owner is not among the console's
// organisations). Reused by the registry while none of the three caches it reads changes.
namespace tallisk::collectors {

std::shared_ptr<metrics::Collector> NewServerCollector(const store::Store& store);

}  // namespace tallisk::collectors
