#pragma once

#include <memory>
#include <string>

#include "metrics/collector.h"

namespace tallisk::metrics {

struct ProcessCollectorOptions {
  std::string proc_root = "/proc";
  int pid = 0;  // 0: this process, taken when the collector is made
};

// The process_ families, read at every gathering: CPU time, virtual and resident memory, start
// time, open and maximum file descriptors, maximum address space. Each gathering reads the
// process' "stat" and lists its "fd" directory; the boot time (in the root's "stat") is read once,
// when the collector is made. The limits are the soft ones of the process' "limits" file; for this
// process under the real /proc they are asked of the kernel (getrlimit), which gives the same
// values without the file. A metric whose source cannot be read or parsed is left out; if the
// /proc root is not a directory when the collector is made, it never delivers anything.
std::shared_ptr<Collector> NewProcessCollector(const ProcessCollectorOptions& options = {});

}  // namespace tallisk::metrics
