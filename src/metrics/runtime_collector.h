#pragma once

#include <memory>

#include "metrics/collector.h"

namespace tallisk::metrics {

// Statistics of our own runtime under the tallisk_ prefix: OS threads, heap in use, mapped and
// free according to the allocator, and tallisk_build_info{version,compiler,revision} = 1 (revision:
// the commit built, as --version prints it).
std::shared_ptr<Collector> NewRuntimeCollector();

}  // namespace tallisk::metrics
