#pragma once

#include <memory>

#include "metrics/collector.h"
#include "store/store.h"

// The repositories data set (EXTRA_METRICS=repositories): one info series per repository of the
// backup servers (veeam_repository_info), with its server's name and owner, and its capacity,
// free, used and backup sizes in bytes, each only when the console gives the figure and says it
// is available. A scale-out repository and each of its extents are separate series; an extent
// names its scale-out repository in parent_uid.
namespace tallisk::collectors {

std::shared_ptr<metrics::Collector> NewRepositoryCollector(const store::Store& store);

}  // namespace tallisk::collectors
