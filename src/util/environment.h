#pragma once

#include <cstdlib>

namespace tallisk::util {

// The value of the environment variable `name`, or null when it is unset or empty (an empty
// setting means "not set" everywhere here).
inline const char* NonEmptyEnv(const char* name) {
  // No variable is set once threads run (veeam/secret_wipe.h).
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace tallisk::util
