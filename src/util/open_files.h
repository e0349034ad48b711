#pragma once

#include <cstddef>

#include "util/error.h"

// The process's open-files limit and how much of it is in use.
namespace tallisk::util {

// Raises the soft open-files limit to the hard limit, as a server that holds many connections
// needs; returns the soft limit now in force. Fails only when the limits cannot be read or set.
Result<std::size_t> RaiseOpenFileLimit();

// The soft open-files limit now in force.
std::size_t OpenFileLimit();

// How many descriptors the process has open (0 when /proc cannot be read).
std::size_t OpenDescriptors();

}  // namespace tallisk::util
