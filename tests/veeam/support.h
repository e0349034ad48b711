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
#include "support/log_capture.h"
#include "veeam/settings.h"
#include "veeam/token.h"

namespace tallisk::veeam::testing {

// Sets or unsets an environment variable and puts the old value back.
// NOLINTBEGIN(concurrency-mt-unsafe): tests change the environment only while no other thread runs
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
// NOLINTEND(concurrency-mt-unsafe)

using tallisk::testing::LogCapture;
using tallisk::testing::LogLine;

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
