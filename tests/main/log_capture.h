#pragma once

#include <unistd.h>

#include <string>

#include "log/logger.h"

namespace tallisk::testing {

// Sends the logger's lines into a pipe for the life of the object; Take() returns them.
class LogCapture {
 public:
  LogCapture() {
    if (pipe(fds_) == 0) log::SetOutputForTesting(fds_[1], false);
  }
  ~LogCapture() {
    log::SetOutputForTesting(STDOUT_FILENO, false);
    if (fds_[0] >= 0) close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  std::string Take() {
    log::SetOutputForTesting(STDOUT_FILENO, false);
    close(fds_[1]);
    fds_[1] = -1;
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fds_[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

 private:
  int fds_[2] = {-1, -1};
};

// Log text with the "[TITL] yyyy/mm/dd hh:mm " prefixes cut, one message per line.
inline std::string WithoutStamps(const std::string& log) {
  std::string out;
  std::size_t pos = 0;
  while (pos < log.size()) {
    std::size_t nl = log.find('\n', pos);
    if (nl == std::string::npos) nl = log.size();
    std::string line = log.substr(pos, nl - pos);
    if (line.size() > 24 && line[0] == '[' && line[5] == ']') line = line.substr(24);
    out += line + "\n";
    pos = nl + 1;
  }
  return out;
}

}  // namespace tallisk::testing
