#include "metrics/detail/proc_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

namespace tallisk::metrics {
namespace {

constexpr std::size_t kMaxFileSize = std::size_t{16} << 20;

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

Result<std::string> ReadFileText(const std::string& path) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return Fail(path + ": " + std::generic_category().message(errno));
  std::string text;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(file.fd, buf, sizeof buf);
    if (n == 0) return text;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(path + ": " + std::generic_category().message(errno));
    }
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > kMaxFileSize) return Fail(path + ": file too large");
  }
}

Result<std::size_t> CountDirEntries(const std::string& path) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return Fail(path + ": " + std::generic_category().message(errno));
  std::size_t count = 0;
  errno = 0;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the stream is this call's own, never shared.
  while (const dirent* entry = ::readdir(dir.get())) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
  }
  if (errno != 0) return Fail(path + ": " + std::generic_category().message(errno));
  return count;
}

}  // namespace tallisk::metrics
