/*
 * Reads files and directories through raw system calls and splits the text of a stat file into
 * fields. Both readers loop until the kernel returns 0 for the end, retry a call that a signal
 * interrupted, and turn other failures into an error with the path and the errno message.
 */
#include "metrics/detail/proc_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace tallisk::metrics::detail {
namespace {

constexpr std::size_t kMaxFileSize = std::size_t{16} << 20;

// Closes the descriptor on every return path. It is destroyed after the returned error has been
// built, so close cannot disturb the errno reported there.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The error of the system call on `path` that just failed, as errno tells it.
std::unexpected<Error> SystemFailure(const std::string& path) {
  return Fail(path + ": " + std::generic_category().message(errno));
}

bool IsDotOrDotDot(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

}  // namespace

Result<std::string> ReadFileText(const std::string& path) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return SystemFailure(path);
  std::string text;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(file.fd, buf, sizeof buf);
    if (n == 0) return text;
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemFailure(path);
    }
    text.append(buf, static_cast<std::size_t>(n));
    // Tested after the append, so a text of exactly 16 MiB still passes and the overshoot is at
    // most one buffer.
    if (text.size() > kMaxFileSize) return Fail(path + ": file too large");
  }
}

// Reads the entries straight into a buffer on the stack: opendir would allocate a 32 KiB one on
// every call, and it runs on every scrape.
Result<std::size_t> CountDirEntries(const std::string& path) {
  Fd dir{::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) return SystemFailure(path);
  alignas(dirent64) char buf[8192];
  std::size_t count = 0;
  while (true) {
    const ssize_t n = ::getdents64(dir.fd, buf, sizeof buf);
    if (n == 0) return count;
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemFailure(path);
    }
    // Records differ in length: n is the number of bytes filled, and d_reclen leads to the next
    // record.
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buf + at);
      if (!IsDotOrDotDot(entry->d_name)) ++count;
      at += entry->d_reclen;
    }
  }
}

std::optional<StatFields> StatFields::Parse(std::string_view text) {
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  StatFields out;
  // For "7 (a) b) S 1" the scan starts after the second parenthesis, so the first field stored is
  // "S". The fields are views into text, which must outlive them.
  std::size_t i = close + 1;
  for (std::string_view& field : out.fields_) {
    i = text.find_first_not_of(" \n", i);
    if (i == std::string_view::npos) return std::nullopt;
    const std::size_t end = std::min(text.find_first_of(" \n", i), text.size());
    field = text.substr(i, end - i);
    i = end;
  }
  return out;
}

}  // namespace tallisk::metrics::detail
