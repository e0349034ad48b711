// Feeds arbitrary bytes to the environment-file parser as the content of a file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "dotenv/dotenv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int kFd = memfd_create("dotenv-fuzz", MFD_CLOEXEC);
  if (kFd < 0) std::abort();
  // The descriptor lives on between runs and truncating does not move its offset: without the
  // seek, this input could land behind a gap of zero bytes.
  if (ftruncate(kFd, 0) != 0 || lseek(kFd, 0, SEEK_SET) != 0) std::abort();
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = write(kFd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  // The writes left the offset at the end of the input.
  if (lseek(kFd, 0, SEEK_SET) != 0) std::abort();
  (void)tallisk::dotenv::Parse(kFd);
  return 0;
}
