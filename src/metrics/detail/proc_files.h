#pragma once

#include <cstddef>
#include <string>

#include "util/error.h"

namespace tallisk::metrics {

// The whole content of a file; /proc files declare no size, so this reads to the end.
Result<std::string> ReadFileText(const std::string& path);

// The number of entries of a directory, "." and ".." not counted.
Result<std::size_t> CountDirEntries(const std::string& path);

}  // namespace tallisk::metrics
