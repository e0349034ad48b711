/*
 * Reads and raises the process's soft descriptor limit through rlimit calls, and counts the
 * descriptors in use by listing /proc/self/fd.
 */
#include "util/open_files.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace tallisk::util {

Result<std::size_t> RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return Fail("getrlimit: " + std::generic_category().message(errno));
  }
  // An unprivileged process may raise its soft limit as far as the hard one, which stays unchanged
  // here.
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      return Fail("setrlimit: " + std::generic_category().message(errno));
    }
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t OpenFileLimit() {
  rlimit limit{};
  // A failed read and an unlimited setting both give the largest size_t, so a caller comparing
  // against it sees no bound.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return static_cast<std::size_t>(-1);
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  std::size_t count = 0;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the stream is this call's own, never shared.
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count > 0 ? count - 1 : 0;  // not the directory's own descriptor
}

}  // namespace tallisk::util
