#pragma once

namespace tallisk::util {

// The number of CPUs this process may run on: its affinity mask (taskset, systemd's
// CPUAffinity=, a container's cpuset), not every CPU the machine has. At least 1.
unsigned UsableCpus();

}  // namespace tallisk::util
