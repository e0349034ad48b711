#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/logger.h"
#include "veeam/settings.h"
#include "veeam/token.h"

namespace tallisk::veeam::testing {

// Sets or unsets an environment variable and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct LogLine {
  std::string title;  // "[ERRO]", "[WARN]", ...
  std::string text;   // the message, continuation lines included
};

// Sends the logger to a temporary file for the life of the object.
class LogCapture {
 public:
  LogCapture() {
    char path[] = "/tmp/veeam-client-log-XXXXXX";
    fd_ = ::mkstemp(path);
    ::unlink(path);
    log::SetOutputForTesting(fd_, false);
  }
  ~LogCapture() {
    log::SetOutputForTesting(STDOUT_FILENO, false);
    ::close(fd_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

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

 private:
  int fd_ = -1;
};

// Every environment variable that steers the transport, cleared for the test and restored after.
class CleanTransportEnv {
 private:
  ScopedEnv vars_[9] = {{"HTTPS_PROXY", std::nullopt}, {"https_proxy", std::nullopt},
                        {"HTTP_PROXY", std::nullopt},  {"http_proxy", std::nullopt},
                        {"NO_PROXY", std::nullopt},    {"no_proxy", std::nullopt},
                        {"ALL_PROXY", std::nullopt},   {"SSL_CERT_FILE", std::nullopt},
                        {"SSL_CERT_DIR", std::nullopt}};
};

}  // namespace tallisk::veeam::testing
