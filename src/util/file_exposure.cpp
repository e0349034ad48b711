/*
 * Classifies a file by its group and other permission bits.
 */
#include "util/file_exposure.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace tallisk::util {

Result<Exposure> ExposureOf(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return Fail(std::generic_category().message(errno));
  // Write is tested first, so 0666 gives kWritable; 0640 gives kReadable and 0600 kPrivate.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Exposure::kWritable;
  if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) return Exposure::kReadable;
  return Exposure::kPrivate;
}

}  // namespace tallisk::util
