#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console_sim.h"
#include "support.h"
#include "veeam/settings.h"
#include "veeam/token.h"

namespace tallisk::veeam::testing {

// A simulator and the client's settings pointed at it; settings and tokens restored afterwards.
class ConsoleTest : public ::testing::Test {
 protected:
  static constexpr std::string_view kPassword = "s3cret";

  ConsoleTest()
      : url_(transport::URL), username_(Username), password_(Password), tokens_(CurrentTokens()) {}
  ~ConsoleTest() override {
    if (sim_) sim_->Stop();
    transport::URL = url_;
    Username = username_;
    Password = password_;
    StoreTokens(tokens_);
  }

  // Starts the simulator and points URL, Username and Password at it, with no token stored.
  [[nodiscard]] bool Start(sim::Options options = {}) {
    if (options.password.empty()) options.password = kPassword;
    auto started = sim::Simulator::Start(options);
    if (!started) {
      ADD_FAILURE() << "simulator: " << started.error().message;
      return false;
    }
    sim_ = std::move(*started);
    transport::URL = sim_->BaseUrl() + "api/v3/";
    Username = options.username;
    Password = options.password;
    StoreTokens({});
    return true;
  }

  sim::Simulator& Sim() { return *sim_; }

  // Requests whose target starts with "/api/v3/" + `path`.
  std::vector<sim::RecordedRequest> RequestsTo(std::string_view path) const {
    std::vector<sim::RecordedRequest> out;
    const std::string prefix = "/api/v3/" + std::string(path);
    for (auto& r : sim_->Requests()) {
      if (r.target.starts_with(prefix)) out.push_back(r);
    }
    return out;
  }

 private:
  CleanTransportEnv env_;
  std::string url_, username_, password_;
  TokenPair tokens_;
  std::unique_ptr<sim::Simulator> sim_;
};

}  // namespace tallisk::veeam::testing
