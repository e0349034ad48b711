#include "http/guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "http/loopback_client.h"
#include "support/log_capture.h"

namespace tallisk::http {
namespace {

// htpasswd -nbBC 4 alice secret
constexpr const char* kAliceHash = "$2y$04$BlZEgQAXFU42LNP7i8aghuq3uk.r3gbrSsMhhjeGx3QPzxo/Fb1Ba";

// Sets x-frame-options in lower case while Config uses X-Frame-Options, so the guard has to
// compare header names without regard to case to notice the clash.
Handler Inner() {
  return [](const Request&) {
    Response r;
    r.headers = {{"Content-Type", "text/plain"}, {"x-frame-options", "sameorigin"}};
    r.body = "metrics";
    return r;
  };
}

// A null value leaves the header out, which makes the request anonymous. The peer stays at its
// default; From sets it for tests that depend on the client address.
Request WithAuthorization(const char* value) {
  Request request;
  request.method = "GET";
  request.target = request.path = "/metrics";
  if (value != nullptr) request.headers.push_back({"authorization", value});
  return request;
}

// Without users the table stays empty and no credentials are asked for, but the headers are still
// configured. The unknown-user hash is computed from the table, so it follows the users.
std::shared_ptr<const WebConfig> Config(bool users) {
  auto config = std::make_shared<WebConfig>();
  if (users) config->basic_auth_users = {{"alice", kAliceHash}};
  config->unknown_user_hash = UnknownUserHash(config->basic_auth_users);
  config->headers = {{"Strict-Transport-Security", "max-age=60"}, {"X-Frame-Options", "deny"}};
  return config;
}

// Failed checks allowed per address at once (one more each second), and the queue of checks.
GuardOptions Options(BasicAuth::Matcher matches, int failure_burst, RateLimiter::Clock now = {},
                     std::size_t queue = 32) {
  GuardOptions options;
  options.now = std::move(now);
  options.matches = std::move(matches);
  options.failure_burst = failure_burst;
  options.failure_interval = std::chrono::seconds(1);
  options.bcrypt_queue = queue;
  return options;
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
  log::SetLevel(log::Level::kDebug);
  const Handler guarded = Guard(Inner(), [config = Config(true)] { return config; });
  for (const Row& row : rows) {
    testing::LogCapture capture;
    const Response r = Resolve(guarded(WithAuthorization(row.authorization)));
    const std::string name = row.authorization ? row.authorization : "<none>";
    EXPECT_EQ(r.status, row.status) << name;
    EXPECT_EQ(capture.Messages(), row.log) << name;
    for (const char* secret : {"secret", "hunter2", "bob"}) {
      EXPECT_EQ(capture.Text().find(secret), std::string::npos) << "never " << secret;
    }
    // Configured headers go on every answer, unless the answer sets them itself.
    const std::vector<Header> expected =
        row.status == 401
            ? std::vector<Header>{{"Content-Type", "text/plain; charset=utf-8"},
                                  {"X-Content-Type-Options", "nosniff"},
                                  {"WWW-Authenticate", "Basic"},
                                  {"Strict-Transport-Security", "max-age=60"},
                                  {"X-Frame-Options", "deny"}}
            // The handler's own x-frame-options is kept, not joined by the configured one.
            : std::vector<Header>{{"Content-Type", "text/plain"},
                                  {"x-frame-options", "sameorigin"},
                                  {"Strict-Transport-Security", "max-age=60"}};
    ASSERT_EQ(r.headers.size(), expected.size()) << name;
    for (const Header& h : expected) {
      const std::string* value = FirstHeader(r.headers, h.name);
      ASSERT_NE(value, nullptr) << name << ": " << h.name;
      EXPECT_EQ(*value, h.value) << name << ": " << h.name;
    }
    EXPECT_EQ(std::get<std::string>(r.body), row.status == 401 ? "Unauthorized\n" : "metrics");
  }
  log::SetLevel(previous);
}

// Covers a configuration without users, which still adds its header, and a null configuration,
// which adds nothing. std::get throws on a deferred answer, so this also proves that both requests
// are answered at once.
TEST(GuardTest, WithoutUsersOrConfigurationEveryRequestPasses) {
  const Handler open = Guard(Inner(), [config = Config(false)] { return config; });
  const Response passed = std::get<Response>(open(WithAuthorization(nullptr)));
  EXPECT_EQ(passed.status, 200);
  const std::string* hsts = FirstHeader(passed.headers, "Strict-Transport-Security");
  ASSERT_NE(hsts, nullptr);
  EXPECT_EQ(*hsts, "max-age=60");
  const Handler none = Guard(Inner(), [] { return std::shared_ptr<const WebConfig>(); });
  const Response r = std::get<Response>(none(WithAuthorization(nullptr)));
  EXPECT_EQ(r.status, 200);
  // Just the two headers Inner sets.
  EXPECT_EQ(r.headers.size(), 2u);
}

// The bucket holds 2 and gains one each second. Two requests empty it and the third gets 429.
// After 500 ms only half a request has been regained, so 429 again; after 1000 ms there is one,
// which passes and leaves the next refused. Ten more seconds would earn ten, but the cap of 2 lets
// just two through.
TEST(GuardTest, RateLimitRefillsOverTime) {
  auto config = std::make_shared<WebConfig>();
  config->rate_limit = {std::chrono::seconds(1), 2};
  // The guard's clock lambda holds the same pointer, so moving *now here moves time for the guard.
  // Nothing refills unless the test says so.
  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  const Handler guarded = Guard(
      Inner(), [config] { return std::shared_ptr<const WebConfig>(config); },
      [now] { return *now; });
  const auto status = [&] {
    return std::get<Response>(guarded(WithAuthorization(nullptr))).status;
  };
  EXPECT_EQ(status(), 200);
  EXPECT_EQ(status(), 200);  // the burst
  const Response refused = std::get<Response>(guarded(WithAuthorization(nullptr)));
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(std::get<std::string>(refused.body), "Too Many Requests\n");
  *now += std::chrono::milliseconds(500);
  // This refusal must not cost the half already regained, or the request 500 ms later would fail
  // too.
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
  // Each thread sends 5 wrong passwords in 20 requests, 20 in all. The failure burst of 100 stays
  // above that, so a wrong password gives 401 and never 429.
  const Handler guarded = Guard(
      Inner(), [config = Config(true)] { return config; }, Options(BcryptMatches, 100));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        const bool right = (i + t) % 4 != 0;
        const int status = Resolve(guarded(WithAuthorization(right ? "Basic YWxpY2U6c2VjcmV0"
                                                                   : "Basic YWxpY2U6d3Jvbmc=")))
                               .status;
        if (status != (right ? 200 : 401)) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

// Base64 of "alice:<password>".
std::string AliceWith(std::string_view password) {
  // Encodes three bytes as four characters. A last group of n bytes is filled up with zero bits
  // and gives n + 1 letters, then '='. "alice:wrong" has 11 bytes, so its last group holds 2 and
  // ends in three letters and one '='; "alice:secret" has 12 and needs no padding.
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string in = "alice:" + std::string(password);
  std::string out = "Basic ";
  for (std::size_t i = 0; i < in.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, in.size() - i);
    unsigned v = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      v = (v << 8) | (j < n ? static_cast<unsigned char>(in[i + j]) : 0u);
    }
    for (std::size_t j = 0; j < 4; ++j) {
      // Takes six bits at a time from the top of the 24-bit group: shifts of 18, 12, 6 and 0.
      out += j <= n ? kAlphabet[(v >> (18 - 6 * j)) & 63] : '=';
    }
  }
  return out;
}

// Callers that name no peer all share one address, and so one allowance of failed checks.
Request From(const std::string& authorization, const char* peer = "192.0.2.1") {
  Request request = WithAuthorization(authorization.c_str());
  request.peer = peer;
  return request;
}

// A password check that takes `delay` and knows one password, counting its runs.
struct SlowCheck {
  std::chrono::milliseconds delay{0};
  std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);
  BasicAuth::Matcher Matcher() const {
    return [runs = runs, delay = delay](std::string_view password, const std::string&) {
      ++*runs;
      std::this_thread::sleep_for(delay);
      return password == "secret";
    };
  }
};

// While many clients send wrong passwords, a scraper whose success is remembered is answered on
// its own thread every time, and the flood is answered too: refused at once when the checks
// queue up.
TEST(GuardTest, AWrongPasswordFloodNeitherHoldsNorFailsARememberedScrape) {
  const SlowCheck check{.delay = std::chrono::milliseconds(20)};
  const Handler guarded = Guard(
      Inner(), [config = Config(true)] { return config; }, Options(check.Matcher(), 1000, {}, 2));
  ASSERT_EQ(Resolve(guarded(From(AliceWith("secret")))).status, 200);

  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::multiset<int> flood;  // statuses the flood got
  std::vector<std::thread> attackers;
  for (int t = 0; t < 8; ++t) {
    attackers.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) {
        const Response r = Resolve(guarded(From(AliceWith(std::to_string(t * 100000 + i)))));
        std::lock_guard lock(mutex);
        flood.insert(r.status);
      }
    });
  }
  ASSERT_TRUE(loopback::Eventually([&] {
    std::lock_guard lock(mutex);
    return flood.count(503) > 0;
  })) << "a full queue is answered at once";
  for (int i = 0; i < 50; ++i) {
    const HandlerOutcome answer = guarded(From(AliceWith("secret")));
    ASSERT_TRUE(std::holds_alternative<Response>(answer))
        << "a remembered success waits for no check";
    EXPECT_EQ(std::get<Response>(answer).status, 200);
  }
  stop = true;
  for (auto& t : attackers) t.join();
  for (int status : flood) EXPECT_TRUE(status == 401 || status == 503) << status;
  EXPECT_GT(flood.count(401), 0u);
}

// Failed checks are counted per client address; remembered outcomes need no check and are never
// refused for want of one.
TEST(GuardTest, FailedChecksAreThrottledPerAddress) {
  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  const SlowCheck check;
  const Handler guarded = Guard(
      Inner(), [config = Config(true)] { return config; },
      Options(check.Matcher(), 2, [now] { return *now; }));
  ASSERT_EQ(Resolve(guarded(From(AliceWith("secret"), "192.0.2.9"))).status, 200);
  struct Step {
    const char* password;
    const char* peer;
    std::chrono::milliseconds wait;  // before the request
    int status;
    bool checked;  // a password check ran
  };
  const Step steps[] = {
      {"wrong1", "192.0.2.1", {}, 401, true},
      {"wrong2", "192.0.2.1", {}, 401, true},
      {"wrong3", "192.0.2.1", {}, 429, false},  // out of tries: no check
      {"wrong1", "192.0.2.1", {}, 401, false},  // a known failure needs no check, so no try
      {"secret", "192.0.2.1", {}, 200, false},  // remembered: passes anyway
      {"wrong4", "192.0.2.2", {}, 401, true},   // another address has its own tries
      {"wrong5", "192.0.2.1", std::chrono::milliseconds(500), 429, false},
      {"wrong6", "192.0.2.1", std::chrono::milliseconds(500), 401, true},
      {"wrong7", "192.0.2.1", {}, 429, false},
  };
  for (const Step& step : steps) {
    *now += step.wait;
    const int before = *check.runs;
    const Response r = Resolve(guarded(From(AliceWith(step.password), step.peer)));
    EXPECT_EQ(r.status, step.status) << step.password;
    EXPECT_EQ(*check.runs > before, step.checked) << step.password;
  }
}

// What waits for a password check is bounded: the requests' memory (their headers, held once),
// and the requests per check; beyond either, 503 at once without a check. A check whose client
// left before its turn is not run and costs its address nothing.
TEST(GuardTest, WaitingForChecksIsBoundedAndLeftChecksAreSkipped) {
  const SlowCheck check;
  GuardOptions options = Options(check.Matcher(), 2);
  options.waiting_bytes = 64 << 10;
  const Handler guarded = Guard(
      Inner(), [config = Config(true)] { return config; }, options);
  const struct {
    const char* name;
    std::size_t padding;  // bytes of an extra header field
    int status;
    bool checked;
  } cases[] = {
      {"an ordinary request", 0, 401, true},
      {"headers beyond the budget", 100 << 10, 503, false},
      {"within it", 16 << 10, 401, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    Request request = From(AliceWith("wrong" + std::to_string(n++)), "192.0.2.50");
    if (c.padding > 0) request.headers.push_back({"X-Pad", std::string(c.padding, 'p')});
    const int before = *check.runs;
    EXPECT_EQ(Resolve(guarded(request)).status, c.status) << c.name;
    EXPECT_EQ(*check.runs > before, c.checked) << c.name;
  }

  // Two clients that left: their checks are not run, and their address keeps its tokens.
  const int before = *check.runs;
  for (int i = 0; i < 2; ++i) {
    HandlerOutcome answer = guarded(From(AliceWith("gone" + std::to_string(i)), "192.0.2.60"));
    ASSERT_TRUE(std::holds_alternative<Deferred>(answer));
    std::get<Deferred>(answer).work([](Response&&) {}, [] { return true; });
  }
  // Refused (429, no check) until the skipped checks have given their tokens back.
  EXPECT_TRUE(loopback::Eventually(
      [&] { return Resolve(guarded(From(AliceWith("next"), "192.0.2.60"))).status == 401; }));
  EXPECT_EQ(*check.runs, before + 1);
}

// The rate limit keeps anonymous clients and authenticated ones apart.
TEST(GuardTest, AnonymousRequestsDoNotUseUpTheAuthenticatedRate) {
  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  auto config = std::make_shared<WebConfig>(*Config(true));
  config->rate_limit = {std::chrono::seconds(1), 2};
  const SlowCheck check;
  const Handler guarded = Guard(
      Inner(), [config] { return std::shared_ptr<const WebConfig>(config); },
      Options(check.Matcher(), 1000, [now] { return *now; }));
  const std::pair<std::string, int> steps[] = {
      {"", 401},
      {"", 401},
      {"", 429},
      {AliceWith("wrong"), 429},
      {"", 429},
      {AliceWith("secret"), 200},
      {AliceWith("secret"), 200},
      {AliceWith("secret"), 429},  // its own bucket is empty now
  };
  for (const auto& [authorization, status] : steps) {
    const Request request =
        authorization.empty() ? WithAuthorization(nullptr) : From(authorization);
    EXPECT_EQ(Resolve(guarded(request)).status, status) << authorization;
  }
}

// A reload judges again the users whose hash it changed or removed; the others' remembered
// successes survive it (a renewed certificate must not cost every scraper a check).
TEST(GuardTest, AReloadJudgesAgainOnlyTheUsersItChanged) {
  // "other" under a salt of its own
  constexpr const char* kAliceOtherHash =
      "$2b$04$zyxwvutsrqponmlkjihgfeoEG75ieRiMxivbt62jo80oWmRUDHZ.e";
  std::mutex mutex;
  std::shared_ptr<const WebConfig> current = Config(true);
  const auto reload = [&](std::map<std::string, std::string, std::less<>> users) {
    auto next = std::make_shared<WebConfig>(*current);
    next->basic_auth_users = std::move(users);
    next->unknown_user_hash = UnknownUserHash(next->basic_auth_users);
    std::lock_guard lock(mutex);
    current = next;
  };
  std::atomic<int> runs{0};
  const Handler guarded = Guard(
      Inner(),
      [&] {
        std::lock_guard lock(mutex);
        return current;
      },
      Options(
          [&](std::string_view password, const std::string& hash) {
            ++runs;
            return BcryptMatches(password, hash);
          },
          1000));
  struct Step {
    const char* what;
    std::function<void()> reload;  // before the request; null: none
    const char* password;
    int status;
    int runs;  // password checks so far
  };
  const Step steps[] = {
      {"first", nullptr, "secret", 200, 1},
      {"remembered", nullptr, "secret", 200, 1},
      {"same users reloaded",
       [&] {
         reload({{"alice", kAliceHash}});
       },
       "secret", 200, 1},
      {"password changed",
       [&] {
         reload({{"alice", kAliceOtherHash}});
       },
       "secret", 401, 2},
      {"new password", nullptr, "other", 200, 3},
      {"user removed",
       [&] {
         reload({{"bob", kAliceHash}});
       },
       "other", 401, 4},
  };
  for (const Step& step : steps) {
    if (step.reload) step.reload();
    EXPECT_EQ(Resolve(guarded(From(AliceWith(step.password)))).status, step.status) << step.what;
    EXPECT_EQ(runs, step.runs) << step.what;
  }
}

}  // namespace
}  // namespace tallisk::http
