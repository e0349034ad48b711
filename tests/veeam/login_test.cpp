#include "veeam/login.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console_test.h"
#include "support.h"
#include "veeam/getRequest.h"
#include "veeam/query.h"

namespace tallisk::veeam {
namespace {

using namespace std::chrono_literals;
using testing::ConsoleTest;
using testing::ScopedEnv;

class LoginTest : public ConsoleTest {};

// Puts back the settings that ConsoleTest does not restore.
class SecretSettings {
 public:
  SecretSettings()
      : variable_(PasswordVariable),
        user_(transport::URLUser),
        password_(transport::URLPassword),
        url_(transport::URL) {}
  ~SecretSettings() {
    PasswordVariable = variable_;
    transport::URLUser = user_;
    transport::URLPassword = password_;
    transport::URL = url_;
  }

 private:
  std::string variable_, user_, password_, url_;
};

std::string ProcessEnvironmentBlock() {
  std::ifstream in("/proc/self/environ", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr const char* kWipeChild = "TALLISK_TEST_WIPE_CHILD";

TEST_F(LoginTest, PasswordGrantSendsEscapedFormInKeyOrder) {
  const std::string password =
      "p&a=s+s%w ord \xc3\x9cn\xc3\xaf\xc3\xa7\xc3\xb8"
      "d\xc3\xa9";
  ASSERT_TRUE(Start({.username = "ad min", .password = password}));

  ASSERT_TRUE(Login(false)) << "the console must see the password unchanged after decoding";

  const auto sent = RequestsTo("token");
  ASSERT_EQ(sent.size(), 1u);
  const sim::RecordedRequest& r = sent[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api/v3/token");
  EXPECT_EQ(r.body,
            "grant_type=password"
            "&password=p%26a%3Ds%2Bs%25w+ord+%C3%9Cn%C3%AF%C3%A7%C3%B8d%C3%A9"
            "&username=ad+min");
  EXPECT_EQ(sim::HeaderValue(r, "Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(sim::HeaderValue(r, "Accept"), "application/json");
  EXPECT_EQ(sim::HeaderValue(r, "Content-Length"), std::to_string(r.body.size()));
  EXPECT_FALSE(sim::HeaderValue(r, "Transfer-Encoding"));
  EXPECT_FALSE(sim::HeaderValue(r, "Authorization"));
  EXPECT_FALSE(sim::HeaderValue(r, "Expect"));
  EXPECT_FALSE(CurrentTokens().bearer_token.empty());
  EXPECT_FALSE(CurrentTokens().refresh_token.empty());
}

// The password serves the first login only. Afterwards it is gone from the settings and from the
// process environment: from the original block that /proc/PID/environ shows (the password as the
// service manager passes it; checked in a process started with it) and from a copy set with
// setenv (the password as the environment file supplies it). Renewals still work without it.
TEST_F(LoginTest, FirstLoginWipesThePasswordFromMemoryAndTheEnvironment) {
  const SecretSettings restore;
  // NOLINTBEGIN(concurrency-mt-unsafe): no other thread runs while the test reads the environment
  const bool child = std::getenv(kWipeChild) != nullptr;
  const char* inherited = std::getenv("VEEAM_API_PASSWORD");
  if (child) {
    ASSERT_NE(inherited, nullptr) << "the child is started with the password";
  }
  const std::string password = child ? inherited : "from-env-file-9f3c";
  std::optional<ScopedEnv> set;
  if (!child) set.emplace("VEEAM_API_PASSWORD", password);
  const char* held = std::getenv("VEEAM_API_PASSWORD");
  ASSERT_NE(held, nullptr);
  const std::string entry = "VEEAM_API_PASSWORD=" + password;
  if (child) {
    ASSERT_NE(ProcessEnvironmentBlock().find(entry), std::string::npos);
  }
  ASSERT_TRUE(Start({.password = password}));
  PasswordVariable = "VEEAM_API_PASSWORD";

  ASSERT_TRUE(Login(false));

  EXPECT_EQ(Password, "");
  EXPECT_EQ(std::string_view(held, password.size()), std::string(password.size(), '\0'));
  EXPECT_STREQ(std::getenv("VEEAM_API_PASSWORD"), "");
  // NOLINTEND(concurrency-mt-unsafe)
  EXPECT_EQ(ProcessEnvironmentBlock().find(password), std::string::npos);
  EXPECT_TRUE(Login(true)) << "renewals need no password";
  if (child) return;

  // The same test in a process whose original environment holds the password.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("VEEAM_API_PASSWORD=")) env.emplace_back(*e);
  }
  env.push_back("VEEAM_API_PASSWORD=from-service-manager-4d1e");
  env.push_back(std::string(kWipeChild) + "=1");
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter =
      "--gtest_filter=" + std::string(test->test_suite_name()) + "." + test->name();
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's test failed";
}

// User information written into the console address never shows in an error text, whatever the
// address looks like, and still reaches the console itself.
TEST_F(LoginTest, UserInformationOfTheAddressStaysOutOfErrorTexts) {
  const SecretSettings restore;
  const struct {
    const char* address;
    const char* url;  // URL as the texts may show it
  } cases[] = {
      {"https://monitor:pa55word@127.0.0.1:1/", "https://127.0.0.1:1/api/v3/"},
      {"http://monitor:pa55%40word@127.0.0.1:1/", "http://127.0.0.1:1/api/v3/"},
      {"http://monitor:pa55@word@127.0.0.1:1/", "http://127.0.0.1:1/api/v3/"},
      {"ftp://monitor:pa55word@console.example/", "ftp://console.example/api/v3/"},
      {"monitor:pa55word@console.example:1280/", "console.example:1280/api/v3/"},
      {"https://monitor@[::1/", "https://[::1/api/v3/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    transport::SetConsoleAddress(std::string(c.address) + "api/v3/");
    EXPECT_EQ(transport::URL, c.url);
    const Status login = Login(false);
    const Result<std::string> listing = getRequest("organizations/companies");
    ASSERT_FALSE(login);
    ASSERT_FALSE(listing);
    for (const std::string& text : {login.error().message, listing.error().message}) {
      EXPECT_EQ(text.find("monitor"), std::string::npos) << text;
      EXPECT_EQ(text.find("pa55"), std::string::npos) << text;
    }
  }

  ASSERT_TRUE(Start());
  const std::string base = Sim().BaseUrl();
  transport::SetConsoleAddress(base.substr(0, base.find("://") + 3) + "mon%3Aitor:pa55%40word@" +
                               base.substr(base.find("://") + 3) + "api/v3/");
  EXPECT_EQ(transport::URL, base + "api/v3/");
  ASSERT_TRUE(Login(false));
  ASSERT_TRUE(getRequest("organizations/companies"));
  unsigned char basic[64] = {};
  const std::string credentials = "mon:itor:pa55@word";
  EVP_EncodeBlock(basic, reinterpret_cast<const unsigned char*>(credentials.data()),
                  static_cast<int>(credentials.size()));
  EXPECT_EQ(sim::HeaderValue(RequestsTo("token").at(0), "Authorization"),
            "Basic " + std::string(reinterpret_cast<const char*>(basic)));
  EXPECT_EQ(sim::HeaderValue(RequestsTo("organizations/companies").at(0), "Authorization"),
            "Bearer " + CurrentTokens().bearer_token);
}

TEST_F(LoginTest, RefreshGrantSendsTheStoredRefreshTokenAndReplacesThePair) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Login(false));
  const TokenPair first = CurrentTokens();
  Sim().ClearRequests();

  ASSERT_TRUE(Login(true));

  const auto sent = RequestsTo("token");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, "grant_type=refresh_token&refresh_token=" +
                              EncodeQuery({{"x", {first.refresh_token}}}).substr(2));
  const TokenPair second = CurrentTokens();
  EXPECT_NE(second.bearer_token, first.bearer_token);
  EXPECT_NE(second.refresh_token, first.refresh_token);
}

TEST_F(LoginTest, AcceptedAnswerWithoutRefreshTokenEmptiesTheStoredOne) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Login(false));
  ASSERT_TRUE(Sim().AddFault({.path = "token", .kind = sim::FaultKind::kNoRefreshToken}));

  ASSERT_TRUE(Login(true));
  EXPECT_FALSE(CurrentTokens().bearer_token.empty());
  EXPECT_EQ(CurrentTokens().refresh_token, "");

  Sim().ClearRequests();
  EXPECT_FALSE(Login(true));  // the console knows no empty refresh token
  const auto sent = RequestsTo("token");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, "grant_type=refresh_token&refresh_token=");
}

TEST_F(LoginTest, AnswersAreDecodedFromTheFirstJsonValueOnly) {
  struct Case {
    std::string body;
    TokenPair stored;
  };
  const Case cases[] = {
      {R"({"access_token":"A1","token_type":"bearer","refresh_token":"R1"} and then some text)",
       {"A1", "R1"}},
      {R"({"access_token":"A2","token_type":"bearer","refresh_token":"R2"}{"access_token":"X"})",
       {"A2", "R2"}},
      {R"({"ACCESS_TOKEN":"A3","Token_Type":"bearer","refresh_token":"R3","unknown":[1,{}]})",
       {"A3", "R3"}},
      {R"({"access_token":"A4","token_type":"bearer","refresh_token":null,"expires_in":60})",
       {"A4", ""}},
  };
  ASSERT_TRUE(Start());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ASSERT_TRUE(Sim().AddFault({.path = "token", .kind = sim::FaultKind::kBody, .body = c.body}));
    ASSERT_TRUE(Login(false));
    EXPECT_EQ(CurrentTokens().bearer_token, c.stored.bearer_token);
    EXPECT_EQ(CurrentTokens().refresh_token, c.stored.refresh_token);
  }
}

TEST_F(LoginTest, EveryFailureIsReportedAndKeepsThePreviousPair) {
  // NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding): fields in the order a case reads
  struct Case {
    std::string_view what;
    bool refresh;
    sim::Fault fault;
    std::string error;  // the whole text, or its start when `prefix`
    bool prefix = false;
  };
  static const std::string kRefused = "access_token is empty or has incorrect type";
  const Case cases[] = {
      // First, while the stored refresh token is still the console's current one.
      {"empty access token",
       true,
       {.kind = sim::FaultKind::kEmptyAccessToken},
       "error while decoding RefreshLogin: " + kRefused},
      {"capitalised token type",
       false,
       {.kind = sim::FaultKind::kCapitalBearer},
       "error while decoding Login: " + kRefused},
      {"upper-case token type",
       false,
       {.kind = sim::FaultKind::kBody,
        .body = R"({"access_token":"a","token_type":"BEARER","refresh_token":"r"})"},
       "error while decoding Login: " + kRefused},
      {"status with body",
       false,
       {.kind = sim::FaultKind::kStatus, .status = 400, .body = R"({"error":"invalid_grant"})"},
       "error while requesting Login: status 400\n{\"error\":\"invalid_grant\"}"},
      {"status without body",
       true,
       {.kind = sim::FaultKind::kStatus, .status = 503},
       "error while requesting RefreshLogin: status 503\n"},
      {"empty body",
       false,
       {.kind = sim::FaultKind::kBody, .body = ""},
       "error while decoding Login: ",
       true},
      {"fractional expires_in",
       false,
       {.kind = sim::FaultKind::kBody,
        .body = R"({"access_token":"a","token_type":"bearer","expires_in":3600.5})"},
       "error while decoding Login: ",
       true},
      {"array",
       false,
       {.kind = sim::FaultKind::kBody, .body = "[1]"},
       "error while decoding Login: ",
       true},
      // The access token goes into every request's header: visible ASCII only.
      {"line break in the access token",
       false,
       {.kind = sim::FaultKind::kBody,
        .body = R"({"access_token":"a\r\nX-Injected: 1","token_type":"bearer"})"},
       "error while decoding Login: " + kRefused},
      {"space in the access token",
       false,
       {.kind = sim::FaultKind::kBody, .body = R"({"access_token":"a b","token_type":"bearer"})"},
       "error while decoding Login: " + kRefused},
      {"DEL in the access token",
       false,
       {.kind = sim::FaultKind::kBody,
        .body = R"({"access_token":"a\u007f","token_type":"bearer"})"},
       "error while decoding Login: " + kRefused},
      {"non-ASCII letter in the access token",
       false,
       {.kind = sim::FaultKind::kBody,
        .body = R"({"access_token":"caf\u00e9","token_type":"bearer"})"},
       "error while decoding Login: " + kRefused},
      // curl repeats a request once on a fresh connection when a reused one closes unanswered.
      {"connection closed",
       false,
       {.times = sim::Fault::kForever, .kind = sim::FaultKind::kClose},
       "error while requesting Login: ",
       true},
  };
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Login(false));
  const TokenPair before = CurrentTokens();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::Fault fault = c.fault;
    fault.path = "token";
    ASSERT_TRUE(Sim().AddFault(fault));
    Password = kPassword;  // each accepted password grant wipes it
    const Status status = Login(c.refresh);
    ASSERT_FALSE(status);
    if (c.prefix) {
      EXPECT_TRUE(status.error().message.starts_with(c.error)) << status.error().message;
      EXPECT_GT(status.error().message.size(), c.error.size()) << "the cause is missing";
    } else {
      EXPECT_EQ(status.error().message, c.error);
    }
    EXPECT_EQ(CurrentTokens().bearer_token, before.bearer_token);
    EXPECT_EQ(CurrentTokens().refresh_token, before.refresh_token);
    Sim().ClearFaults();
  }
}

// The password grant of an account with multi-factor authentication is answered with an
// mfa_token and a null access_token: refused with the usual text, and with advice saying why.
// The other refusals give no advice, an answer whose mfa_token is null or empty included.
TEST_F(LoginTest, SecondFactorAskedIsRefusedWithAdvice) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Login(false));
  const TokenPair before = CurrentTokens();
  Username = "mfa-admin";  // the simulator's account with multi-factor authentication
  Password = kPassword;
  const LoginStatus asked = Login(false);
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error().message,
            "error while decoding Login: access_token is empty or has incorrect type");
  EXPECT_EQ(asked.error().kind, LoginFailure::kRefused) << "asking again changes nothing";
  EXPECT_EQ(asked.error().context,
            std::vector<std::string>{
                "the console asks this account for a second factor (multi-factor authentication): "
                "use an account without it for Tallisk"});
  EXPECT_EQ(CurrentTokens().bearer_token, before.bearer_token);
  EXPECT_EQ(CurrentTokens().refresh_token, before.refresh_token);

  const char* const plain_refusals[] = {
      R"({"access_token":null,"token_type":null,"refresh_token":null,"expires_in":0,"mfa_token":null,"encrypted_code":null})",
      R"({"access_token":"","token_type":"bearer","mfa_token":""})",
      R"({"access_token":"a","token_type":"Bearer","mfa_token":"m"})",
  };
  for (const char* body : plain_refusals) {
    SCOPED_TRACE(body);
    ASSERT_TRUE(Sim().AddFault({.path = "token", .kind = sim::FaultKind::kBody, .body = body}));
    Password = kPassword;
    const LoginStatus refused = Login(false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, LoginFailure::kOther);
    EXPECT_TRUE(refused.error().context.empty());
  }
}

TEST_F(LoginTest, HungExchangeEndsAtTheLimit) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Sim().AddFault({.path = "token", .kind = sim::FaultKind::kHang}));
  const auto started = std::chrono::steady_clock::now();
  const Status status = Login(false, 300ms);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().message.starts_with("error while requesting Login: "))
      << status.error().message;
  EXPECT_LT(took, 5s);
  EXPECT_EQ(CurrentTokens().bearer_token, "");
}

TEST_F(LoginTest, MalformedUrlFailsBeforeAnythingIsSent) {
  ASSERT_TRUE(Start());
  transport::URL = "http://[::1/api/v3/";
  const Status status = Login(false);
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().message.starts_with("error while creating request Login: "))
      << status.error().message;
  EXPECT_TRUE(Sim().Requests().empty());
}

TEST_F(LoginTest, RefusedConnectionFailsAsRequestError) {
  ASSERT_TRUE(Start());
  Sim().Stop();
  const Status status = Login(true);
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().message.starts_with("error while requesting RefreshLogin: "))
      << status.error().message;
}

TEST_F(LoginTest, VisibleAsciiAccessTokenIsAcceptedWhole) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Sim().AddFault({.path = "token",
                              .kind = sim::FaultKind::kBody,
                              .body = R"({"access_token":"!az~","token_type":"bearer"})"}));
  const Status status = Login(false);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(CurrentTokens().bearer_token, "!az~");
}

TEST_F(LoginTest, TokenRequestRefusesRedirectsThatLeaveItsOrigin) {
  ASSERT_TRUE(Start({.tls = true}));
  ScopedEnv ca("SSL_CERT_FILE", Sim().CaFile());
  ASSERT_TRUE(Login(false));
  const TokenPair before = CurrentTokens();
  const std::string port = std::to_string(Sim().Port());
  struct Case {
    std::string_view what;
    std::string location;
    std::string target;  // the refused origin as the error names it
  };
  const Case cases[] = {
      {"down to plain http", "http://127.0.0.1:" + port + "/api/v3/token",
       "http://127.0.0.1:" + port},
      {"another host", Sim().LocalhostUrl() + "api/v3/token", "https://localhost:" + port},
      {"another port", "https://127.0.0.1:1/api/v3/token", "https://127.0.0.1:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool refresh : {false, true}) {
      Sim().ClearRequests();
      ASSERT_TRUE(Sim().AddFault({.path = "token",
                                  .kind = sim::FaultKind::kRedirect,
                                  .status = 307,
                                  .location = c.location}));
      const Status status = Login(refresh);
      ASSERT_FALSE(status);
      const std::string name = refresh ? "RefreshLogin" : "Login";
      EXPECT_EQ(status.error().message,
                // NOLINTNEXTLINE(performance-inefficient-string-concatenation): expected text
                "error while requesting " + name + ": redirect from https://127.0.0.1:" + port +
                    " to " + c.target + " refused: this request is only sent to its own origin");
      EXPECT_EQ(RequestsTo("token").size(), 1u) << "nothing is sent to the redirect's target";
      EXPECT_EQ(CurrentTokens().bearer_token, before.bearer_token);
    }
  }
}

TEST_F(LoginTest, RedirectedPostIsRepeatedAsGetOnlyFor301To303) {
  // NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding): fields in the order a case reads
  struct Case {
    int status;
    std::string method;
    bool body_kept;
  };
  const Case cases[] = {{301, "GET", false},
                        {302, "GET", false},
                        {303, "GET", false},
                        {307, "POST", true},
                        {308, "POST", true}};
  ASSERT_TRUE(Start());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Sim().ClearRequests();
    ASSERT_TRUE(Sim().AddFault({.path = "token",
                                .kind = sim::FaultKind::kRedirect,
                                .status = c.status,
                                .location = Sim().BaseUrl() + "api/v3/token"}));
    static_cast<void>(Login(false));
    const auto sent = RequestsTo("token");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].method, c.method);
    EXPECT_EQ(sent[1].body, c.body_kept ? sent[0].body : "");
  }
}

}  // namespace
}  // namespace tallisk::veeam
