#include "http/guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/log_capture.h"

namespace tallisk::http {
namespace {

// htpasswd -nbBC 4 alice secret
constexpr const char* kAliceHash = "$2y$04$BlZEgQAXFU42LNP7i8aghuq3uk.r3gbrSsMhhjeGx3QPzxo/Fb1Ba";

Handler Inner() {
  return [](const Request&) {
    Response r;
    r.headers = {{"Content-Type", "text/plain"}, {"x-frame-options", "sameorigin"}};
    r.body = "metrics";
    return r;
  };
}

std::string HeaderOf(const Response& r, std::string_view name) {
  for (const Header& h : r.headers) {
    if (h.name == name) return h.value;
  }
  return "<absent>";
}

Request WithAuthorization(const char* value) {
  Request request;
  request.method = "GET";
  request.target = request.path = "/metrics";
  if (value != nullptr) request.headers.push_back({"authorization", value});
  return request;
}

std::shared_ptr<const WebConfig> Config(bool users) {
  auto config = std::make_shared<WebConfig>();
  if (users) config->basic_auth_users = {{"alice", kAliceHash}};
  config->headers = {{"Strict-Transport-Security", "max-age=60"}, {"X-Frame-Options", "deny"}};
  return config;
}

TEST(GuardTest, BasicAuthenticationAndHeaders) {
  struct Row {
    const char* authorization;
    int status;
    const char* log;  // the debug line written, or "" for none
  };
  const Row rows[] = {
      {nullptr, 401, "Unauthorized request: no credentials\n"},
      {"Bearer abc", 401, "Unauthorized request: malformed Authorization header\n"},
      {"Basic Ym9iOnNlY3JldA==", 401, "Unauthorized request: unknown user\n"},  // bob:secret
      {"Basic YWxpY2U6aHVudGVyMg==", 401, "Unauthorized request: wrong password for user alice\n"},
      {"Basic YWxpY2U6c2VjcmV0", 200, ""},  // alice:secret
  };
  const auto previous = log::GetLevel();
  log::SetLevel(log::Level::Debug);
  const Handler guarded = Guard(Inner(), [config = Config(true)] { return config; });
  for (const Row& row : rows) {
    testing::LogCapture capture;
    const Response r = guarded(WithAuthorization(row.authorization));
    const std::string name = row.authorization ? row.authorization : "<none>";
    EXPECT_EQ(r.status, row.status) << name;
    EXPECT_EQ(capture.Messages(), row.log) << name;
    for (const char* secret : {"secret", "hunter2", "bob"}) {
      EXPECT_EQ(capture.Text().find(secret), std::string::npos) << "never " << secret;
    }
    // Configured headers go on every answer, unless the answer sets them itself.
    EXPECT_EQ(HeaderOf(r, "Strict-Transport-Security"), "max-age=60") << name;
    if (row.status == 401) {
      EXPECT_EQ(HeaderOf(r, "WWW-Authenticate"), "Basic");
      EXPECT_EQ(HeaderOf(r, "Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(HeaderOf(r, "X-Content-Type-Options"), "nosniff");
      EXPECT_EQ(HeaderOf(r, "X-Frame-Options"), "deny");
      EXPECT_EQ(r.body, "Unauthorized\n");
    } else {
      EXPECT_EQ(r.body, "metrics");
      EXPECT_EQ(HeaderOf(r, "X-Frame-Options"), "<absent>") << "the handler's own kept";
      EXPECT_EQ(HeaderOf(r, "x-frame-options"), "sameorigin");
    }
  }
  log::SetLevel(previous);
}

TEST(GuardTest, WithoutUsersOrConfigurationEveryRequestPasses) {
  const Handler open = Guard(Inner(), [config = Config(false)] { return config; });
  EXPECT_EQ(open(WithAuthorization(nullptr)).status, 200);
  EXPECT_EQ(HeaderOf(open(WithAuthorization(nullptr)), "Strict-Transport-Security"), "max-age=60");
  const Handler none = Guard(Inner(), [] { return std::shared_ptr<const WebConfig>(); });
  const Response r = none(WithAuthorization(nullptr));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.size(), 2u);
}

TEST(GuardTest, RateLimitRefillsOverTime) {
  auto config = std::make_shared<WebConfig>();
  config->rate_limit = {std::chrono::seconds(1), 2};
  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  const Handler guarded = Guard(
      Inner(), [config] { return std::shared_ptr<const WebConfig>(config); },
      [now] { return *now; });
  const auto status = [&] { return guarded(WithAuthorization(nullptr)).status; };
  EXPECT_EQ(status(), 200);
  EXPECT_EQ(status(), 200);  // the burst
  const Response refused = guarded(WithAuthorization(nullptr));
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, "Too Many Requests\n");
  *now += std::chrono::milliseconds(500);
  EXPECT_EQ(status(), 429);
  *now += std::chrono::milliseconds(500);
  EXPECT_EQ(status(), 200);
  EXPECT_EQ(status(), 429);
  *now += std::chrono::seconds(10);  // never more than the burst saved up
  EXPECT_EQ(status(), 200);
  EXPECT_EQ(status(), 200);
  EXPECT_EQ(status(), 429);
}

// Many request threads check credentials at once while successes are remembered.
TEST(GuardTest, ConcurrentRequestsShareTheRememberedChecks) {
  const Handler guarded = Guard(Inner(), [config = Config(true)] { return config; });
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        const bool right = (i + t) % 4 != 0;
        const int status =
            guarded(WithAuthorization(right ? "Basic YWxpY2U6c2VjcmV0" : "Basic YWxpY2U6d3Jvbmc="))
                .status;
        if (status != (right ? 200 : 401)) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace tallisk::http
