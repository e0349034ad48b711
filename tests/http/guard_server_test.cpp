// The guard in front of a real server: what reaches the client, deferred answers included.
#include <gtest/gtest.h>

#include <string>

#include "http/guard.h"
#include "http/loopback_client.h"
#include "http/server.h"

namespace tallisk::http {
namespace {

using loopback::Client;
using loopback::Get;
using loopback::Text;

// htpasswd -nbBC 4 alice secret
constexpr const char* kAliceHash = "$2y$04$BlZEgQAXFU42LNP7i8aghuq3uk.r3gbrSsMhhjeGx3QPzxo/Fb1Ba";
// Base64 of alice:secret, the pair that kAliceHash was made from; kAliceWrong encodes alice:wrong,
// so it names a known user and fails on the password alone.
constexpr const char* kAliceSecret = "Basic YWxpY2U6c2VjcmV0";
constexpr const char* kAliceWrong = "Basic YWxpY2U6d3Jvbmc=";

// "/metrics" answers as a scrape does, through deferred work; any other path at once.
HandlerOutcome Inner(const Request& request) {
  // This answer sets no X-Frame-Options, so the configured "deny" shows up on it, while the
  // deferred one below keeps its own "sameorigin".
  if (request.path != "/metrics") return Text("landing");
  return Deferred{[](Reply reply, const ClientGone&) {
    Response answer = Text("metrics");
    answer.headers.push_back({"X-Frame-Options", "sameorigin"});  // the handler's own stays
    reply(std::move(answer));
  }};
}

TEST(GuardServerTest, ConfiguredHeadersReachEveryAnswer) {
  auto config = std::make_shared<WebConfig>();
  config->basic_auth_users = {{"alice", kAliceHash}};
  // Derived from the user table, so it has to come after the users are filled in.
  config->unknown_user_hash = UnknownUserHash(config->basic_auth_users);
  config->headers = {{"Strict-Transport-Security", "max-age=60"}, {"X-Frame-Options", "deny"}};
  Server server;
  const Handler guarded =
      Guard(Inner, [config] { return std::shared_ptr<const WebConfig>(config); });
  // Port 0 lets the system pick a free port, which server.Port() reports to the client below.
  ASSERT_TRUE(server.Start(":0", guarded, 2));

  struct Row {
    const char* what;
    const char* target;
    const char* authorization;  // null: none
    int status;
    const char* body;
    const char* frame_options;
  };
  // Order matters: the second row repeats the first one's credentials to meet a success already
  // remembered.
  const Row rows[] = {
      {"scrape after a password check", "/metrics", kAliceSecret, 200, "metrics", "sameorigin"},
      {"scrape remembered", "/metrics", kAliceSecret, 200, "metrics", "sameorigin"},
      {"landing page", "/", kAliceSecret, 200, "landing", "deny"},
      {"no credentials", "/metrics", nullptr, 401, "Unauthorized\n", "deny"},
      {"wrong password", "/metrics", kAliceWrong, 401, "Unauthorized\n", "deny"},
  };
  // A 401 must leave the connection usable too, or the rows after it would fail to send or read.
  Client client(server.Port());  // one kept-alive connection for all
  for (const Row& row : rows) {
    // Get() pastes this in just before the blank line that ends the headers, so a field must bring
    // its own CRLF.
    const std::string extra =
        row.authorization ? std::string("Authorization: ") + row.authorization + "\r\n" : "";
    ASSERT_TRUE(client.Send(Get(row.target, extra))) << row.what;
    const auto reply = client.Read();
    ASSERT_TRUE(reply) << row.what;
    EXPECT_EQ(reply->result_int(), static_cast<unsigned>(row.status)) << row.what;
    EXPECT_EQ(reply->body(), row.body) << row.what;
    // Beast yields an empty value for an absent field, so a missing header fails the comparison.
    EXPECT_EQ((*reply)["Strict-Transport-Security"], "max-age=60") << row.what;
    EXPECT_EQ((*reply)["X-Frame-Options"], row.frame_options) << row.what;
  }
}

}  // namespace
}  // namespace tallisk::http
