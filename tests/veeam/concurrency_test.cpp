#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "raw_server.h"
#include "support.h"
#include "support/console_records.h"
#include "veeam/client.h"
#include "veeam/getRequest.h"
#include "veeam/token.h"

namespace tallisk::veeam {
namespace {

// Long enough to live on the heap, so a torn copy would show as a mismatch rather than luck.
std::string Numbered(std::string_view kind, int i) {
  return std::string(kind) + "-" + std::to_string(i) + std::string(64, 'x');
}

TEST(TokenPairTest, ReadersNeverSeeHalfOfAnOldAndHalfOfANewPair) {
  const TokenPair saved = CurrentTokens();
  // Stored before the readers start, because substr(6) on an empty token would throw in a reader
  // thread.
  StoreTokens({Numbered("access", 0), Numbered("refresh", 0)});
  std::atomic<bool> done{false};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const TokenPair pair = CurrentTokens();
        // A separate read, which may already see a newer pair than the line above, so it is
        // checked for its own shape and not against `pair`.
        const std::string access = CurrentBearerToken();
        // Cutting off "access" and "refresh" leaves "-17xxx..." in both when the halves belong
        // together. The shortest whole access token has 7 + 1 + 64 = 72 characters.
        if (pair.bearer_token.substr(6) != pair.refresh_token.substr(7) ||
            !access.starts_with("access-") || access.size() < 64 + 8) {
          ++mismatches;
        }
      }
    });
  }
  for (int i = 1; i <= 20000; ++i) StoreTokens({Numbered("access", i), Numbered("refresh", i)});
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  StoreTokens(saved);
}

// The listing tasks wait for the first accepted token: every waiter wakes once, and sees it; a
// pair without an access token (a store of the empty pair) wakes nobody.
TEST(TokenPairTest, WaitersForTheFirstTokenWakeWhenItIsStored) {
  const TokenPair saved = CurrentTokens();
  StoreTokens({});
  std::atomic<int> woken{0};
  std::atomic<int> seen{0};
  std::vector<std::thread> waiters;
  for (int w = 0; w < 4; ++w) {
    waiters.emplace_back([&] {
      WaitForBearerToken();
      ++woken;
      if (CurrentBearerToken() == "first") ++seen;
    });
  }
  StoreTokens({"", "refresh only"});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(woken.load(), 0);
  StoreTokens({"first", "r"});
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 4);
  EXPECT_EQ(seen.load(), 4);
  WaitForBearerToken();  // once there is one, at once
  StoreTokens(saved);
}

// Listings refused with 401 at the same moment share one renewal; a listing refused after a
// renewal began waits for the next one; a token renewed since the refusal asks for nothing.
TEST(EarlyRenewalTest, ListingsRefusedTogetherShareOneRenewal) {
  using namespace std::chrono_literals;
  const TokenPair saved = CurrentTokens();
  std::atomic<int> renewals{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> release{false};
  // The login task: serves asks until stopped; each renewal stores a new pair once released.
  std::thread login([&] {
    while (!stop.load()) {
      const bool served = ServePendingRenewal([&] {
        ++renewals;
        while (!release.load()) std::this_thread::sleep_for(1ms);
        StoreTokens({Numbered("access", renewals), Numbered("refresh", renewals)});
      });
      if (!served) std::this_thread::sleep_for(1ms);
    }
  });
  StoreTokens({Numbered("access", 0), Numbered("refresh", 0)});
  const std::uint64_t refused = CurrentBearer().generation;
  std::vector<std::thread> listings;
  std::atomic<int> returned{0};
  for (int i = 0; i < 4; ++i) {
    listings.emplace_back([&] {
      RequestEarlyRenewal(refused, 10s);
      ++returned;
    });
  }
  while (renewals.load() == 0) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(20ms);  // the other asks arrive while the renewal runs
  EXPECT_EQ(returned.load(), 0) << "nobody returns before the renewal ended";
  release = true;
  for (auto& t : listings) t.join();
  // Asks made while the first renewal ran wait for a second one, which the login task serves as
  // one for all of them.
  EXPECT_LE(renewals.load(), 2);
  EXPECT_NE(CurrentBearer().generation, refused);

  // Renewed since: returns at once, asking nothing.
  const int before = renewals.load();
  RequestEarlyRenewal(refused, 10s);
  EXPECT_EQ(renewals.load(), before);

  // Nobody serves: the ask gives up at its limit.
  stop = true;
  login.join();
  const auto started = std::chrono::steady_clock::now();
  RequestEarlyRenewal(CurrentBearer().generation, 50ms);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
  StoreTokens(saved);
}

// A keep-alive console that the ThreadSanitizer build can link: token answers numbered in
// order, and a list of 300 jobs in pages of 100.
void ServeMiniConsole(testing::RawServer&, int fd, std::atomic<int>& tokens) {
  for (;;) {
    const std::string head = testing::RawServer::ReadHead(fd);
    if (head.empty()) return;
    std::string body;
    if (const auto at = head.find("Content-Length: "); at != std::string::npos) {
      body.resize(std::stoul(head.substr(at + 16)));
      for (std::size_t got = 0; got < body.size();) {
        const ssize_t n = ::recv(fd, body.data() + got, body.size() - got, 0);
        if (n <= 0) return;
        got += static_cast<std::size_t>(n);
      }
    }
    std::string answer;
    if (head.starts_with("POST ")) {
      const std::string n = std::to_string(++tokens);
      answer = R"({"access_token":"a)" + n + R"(","token_type":"bearer","refresh_token":"r)" + n +
               R"(","expires_in":3600,"mfa_token":null,"encrypted_code":null})";
    } else {
      // 300 records of the list asked for, the console's record under 300 uids.
      namespace console = tallisk::testing::console;
      const std::string_view record = head.contains("/backupServers/jobs")   ? console::kVBRJob
                                      : head.contains("/organizations/jobs") ? console::kVBOJob
                                      : head.contains("/organizations/companies")
                                          ? console::kCompany36
                                          : console::kVBOOrganization;
      const std::string uid(record.substr(record.find("\"instanceUid\": ") + 15, 38));
      const auto at = head.find("offset=");
      const int offset = at == std::string::npos ? 0 : std::stoi(head.substr(at + 7));
      answer = R"({"meta":{"pagingInfo":{"total":300,"count":100,"offset":)" +
               std::to_string(offset) + R"(}},"data":[)";
      for (int i = offset; i < offset + 100 && i < 300; ++i) {
        if (i != offset) answer += ',';
        answer += console::Replaced(record, uid, "\"" + std::to_string(i) + "\"");
      }
      answer += R"(],"errors":null})";
    }
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(answer.size()) + "\r\n\r\n" + answer;
    if (!testing::RawServer::SendAll(fd, reply)) return;
  }
}

TEST(ConcurrentClientTest, ListingsRunAlongsideTokenRenewal) {
  testing::CleanTransportEnv env;
  const std::string saved_url = transport::URL;
  const TokenPair saved_tokens = CurrentTokens();
  std::atomic<int> tokens{0};
  testing::RawServer console(
      [&](testing::RawServer& s, int fd) { ServeMiniConsole(s, fd, tokens); });
  transport::URL = console.Url("http") + "api/v3/";
  ASSERT_TRUE(Login(false));

  std::atomic<bool> done{false};
  std::thread renewer([&] {
    while (!done.load()) EXPECT_TRUE(Login(true));
  });
  std::vector<std::thread> listings;
  std::size_t sizes[4] = {};
  listings.emplace_back([&] { sizes[0] = GetVBRJobs().Data.size(); });
  listings.emplace_back([&] { sizes[1] = GetVBOJobs().Data.size(); });
  listings.emplace_back([&] { sizes[2] = GetVBROrganizations().Data.size(); });
  listings.emplace_back([&] { sizes[3] = GetVBOOrganizations().Data.size(); });
  for (auto& t : listings) t.join();
  done = true;
  renewer.join();
  for (const std::size_t size : sizes) EXPECT_EQ(size, 300u);
  EXPECT_GT(tokens.load(), 1);
  transport::URL = saved_url;
  StoreTokens(saved_tokens);
}

// With an idle limit of a millisecond the transport thread drops its connection cache between
// almost every two requests, while the callers keep handing it new ones.
TEST(ConcurrentClientTest, IdlePruningRacesWithNewRequests) {
  testing::CleanTransportEnv env;
  const std::string saved_url = transport::URL;
  std::atomic<int> tokens{0};
  testing::RawServer console(
      [&](testing::RawServer& s, int fd) { ServeMiniConsole(s, fd, tokens); });
  transport::URL = console.Url("http") + "api/v3/";
  RequestOptions options;
  options.idle_limit = std::chrono::milliseconds(1);
  std::vector<std::thread> callers;
  std::atomic<int> failed{0};
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      for (int n = 0; n < 20; ++n) {
        const Result<std::string> body = getRequest(
            "organizations/companies", Params{{"limit", {"100"}}, {"offset", {"0"}}}, options);
        if (!body) ++failed;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(failed.load(), 0);
  transport::URL = saved_url;
}

}  // namespace
}  // namespace tallisk::veeam
