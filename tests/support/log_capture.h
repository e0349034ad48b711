#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "log/logger.h"

namespace tallisk::testing {

struct LogLine {
  std::string title;  // "[ERRO]", "[WARN]", ...
  std::string text;   // the message, continuation lines included
};

// Sends the logger to an unlinked temporary file for the life of the object. A file, not a pipe:
// a test that logs more than a pipe holds must not block its own writer.
class LogCapture {
 public:
  explicit LogCapture(bool colour = false) {
    char path[] = "/tmp/tallisk-test-log-XXXXXX";
    fd_ = ::mkstemp(path);
    ::unlink(path);
    log::SetOutputForTesting(fd_, colour);
  }
  ~LogCapture() {
    log::SetOutputForTesting(STDOUT_FILENO, false);
    ::close(fd_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything written so far.
  std::string Text() const {
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(fd_, buffer, sizeof buffer, at);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
    return text;
  }

  // Lines are "[TTTT] yyyy/mm/dd hh:mm text"; a line without a title continues the message above.
  std::vector<LogLine> Lines() const {
    std::vector<LogLine> lines;
    const std::string text = Text();
    std::string_view rest = text;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      constexpr std::size_t kHead = 6 + 1 + 16 + 1;
      if (line.size() >= kHead && line[0] == '[' && line[5] == ']') {
        lines.push_back({std::string(line.substr(0, 6)), std::string(line.substr(kHead))});
      } else if (!lines.empty()) {
        lines.back().text += '\n';
        lines.back().text += line;
      }
    }
    return lines;
  }

  // The messages without title and time, each followed by a line feed.
  std::string Messages() const {
    std::string out;
    for (const LogLine& line : Lines()) out += line.text + "\n";
    return out;
  }

 private:
  int fd_ = -1;
};

}  // namespace tallisk::testing
