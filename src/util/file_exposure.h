#pragma once

#include <filesystem>

#include "util/error.h"

namespace tallisk::util {

// Who besides the owner may touch a file that holds a secret (a password, a private key).
enum class Exposure {
  kPrivate,   // owner only
  kReadable,  // group or others may read it
  kWritable,  // group or others may change it
};

// The exposure of `file` by its permission bits (a symbolic link followed).
Result<Exposure> ExposureOf(const std::filesystem::path& file);

}  // namespace tallisk::util
