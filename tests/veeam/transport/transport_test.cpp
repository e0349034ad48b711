#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "veeam/client.h"
#include "veeam/console_test.h"
#include "veeam/decode.h"
#include "veeam/getRequest.h"
#include "veeam/raw_server.h"
#include "veeam/support.h"
#include "veeam/transport/trust.h"

namespace tallisk::veeam::transport {
namespace {

using namespace std::chrono_literals;
using testing::ConsoleTest;
using testing::LogCapture;
using testing::RawServer;
using testing::ScopedEnv;

class TransportTest : public ConsoleTest {};

TEST_F(TransportTest, TlsWithTheTrustedCaServesLoginAndListing) {
  ASSERT_TRUE(Start({.tls = true, .inventory = {.vbr_jobs = 250}}));
  ScopedEnv ca("SSL_CERT_FILE", Sim().CaFile());
  ASSERT_TRUE(Login(false));
  EXPECT_EQ(GetVBRJobs().Data.size(), 250u);
  EXPECT_EQ(Sim().ConnectionsAccepted(), 1u);
}

TEST_F(TransportTest, TlsTrustsACaDirectoryFromSslCertDir) {
  ASSERT_TRUE(Start({.tls = true}));
  FILE* pem = std::fopen(Sim().CaFile().c_str(), "r");
  ASSERT_NE(pem, nullptr);
  X509* ca = PEM_read_X509(pem, nullptr, nullptr, nullptr);
  std::fclose(pem);
  ASSERT_NE(ca, nullptr);
  char name[16];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(ca));
  X509_free(ca);
  const auto dir =
      std::filesystem::temp_directory_path() / ("veeam-client-ca-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(Sim().CaFile(), dir / name,
                             std::filesystem::copy_options::overwrite_existing);
  {
    ScopedEnv ca_dir("SSL_CERT_DIR", dir.string());
    const Status status = Login(false);
    EXPECT_TRUE(status) << status.error().message;
  }
  std::filesystem::remove_all(dir);
}

TEST_F(TransportTest, UntrustedCertificateFailsTheExchange) {
  ASSERT_TRUE(Start({.tls = true}));
  const Status status = Login(false);
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().message.starts_with("error while requesting Login: "));
  EXPECT_NE(status.error().message.find("certificate"), std::string::npos)
      << status.error().message;
  EXPECT_TRUE(CurrentTokens().bearer_token.empty());
}

TEST_F(TransportTest, StalledTlsHandshakeIsCutAtTheHandshakeLimit) {
  RawServer silent([](RawServer&, int fd) {
    char buffer[512];
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
  });
  URL = silent.Url("https") + "api/v3/";
  const auto started = std::chrono::steady_clock::now();
  const Result<std::string> body =
      getRequest("organizations/companies", std::nullopt, {.limit = 25s, .handshake_limit = 300ms});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().message.starts_with("error when sending GET request to '" + URL +
                                               "organizations/companies' with error : "));
  EXPECT_NE(body.error().message.find("TLS handshake timeout"), std::string::npos)
      << body.error().message;
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 10s) << "cut by the handshake limit, not by the request limit";
}

TEST_F(TransportTest, OnlyFiveRedirectStatusesAreFollowedTheOthersAreTheAnswer) {
  struct Case {
    int status;
    bool followed;
  };
  const Case cases[] = {{300, false}, {301, true},  {302, true},  {303, true},
                        {304, false}, {305, false}, {306, false}, {307, true},
                        {308, true},  {309, false}, {399, false}};
  ASSERT_TRUE(Start({.require_token = false}));
  constexpr std::string_view kTarget = "infrastructure/vb365Servers/organizations";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Sim().ClearRequests();
    ASSERT_TRUE(Sim().AddFault(
        {.path = "organizations/companies",
         .kind = sim::FaultKind::kRedirect,
         .status = c.status,
         .location = Sim().BaseUrl() + "api/v3/" + std::string(kTarget) + "?limit=100&offset=0"}));
    LogCapture log;
    const Result<std::string> body = getRequest("organizations/companies");
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(RequestsTo(kTarget).size(), c.followed ? 1u : 0u);
    EXPECT_EQ(body->find("\"data\"") != std::string::npos, c.followed) << *body;
    EXPECT_EQ(log.Text(), "") << "a redirect handed back is an answer like any below 400";
  }
}

TEST_F(TransportTest, AddressWithoutHttpSchemeFailsAtSendingAndSaysWhatToWrite) {
  const std::string_view urls[] = {"ftp://console.example/api/v3/", "console.example/api/v3/",
                                   "console.example:1280/api/v3/"};
  for (const std::string_view url : urls) {
    SCOPED_TRACE(url);
    URL = url;
    const Status login = Login(false);
    ASSERT_FALSE(login);
    EXPECT_TRUE(login.error().message.starts_with("error while requesting Login: "))
        << login.error().message;
    EXPECT_NE(login.error().message.find("https://"), std::string::npos) << login.error().message;
    const Result<std::string> body = getRequest("organizations/companies");
    ASSERT_FALSE(body);
    EXPECT_TRUE(body.error().message.starts_with("error when sending GET request to '" + URL +
                                                 "organizations/companies' with error : "))
        << body.error().message;
  }
}

TEST_F(TransportTest, AnswerBodyIsCappedAfterDecompression) {
  ASSERT_TRUE(Start({.require_token = false}));
  constexpr std::size_t kMiB = 1 << 20;
  ASSERT_TRUE(Sim().AddFault({.path = "organizations/companies",
                              .kind = sim::FaultKind::kGzipBomb,
                              .inflated_bytes = 64 * kMiB}));
  const Result<std::string> bomb =
      getRequest("organizations/companies", std::nullopt, {.body_limit = kMiB});
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error().message, "error reading Body from GET request to '" + URL +
                                      "organizations/companies' with error : the answer's body "
                                      "is larger than 1 MiB");

  ASSERT_TRUE(Sim().AddFault({.path = "organizations/companies",
                              .kind = sim::FaultKind::kGzipBomb,
                              .inflated_bytes = kMiB}));
  const Result<std::string> full =
      getRequest("organizations/companies", std::nullopt, {.body_limit = kMiB});
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->size(), kMiB);
}

// The cap a running exporter applies: 32 MiB of decoded body, compressed or not. An answer that
// fits arrives whole, with room for the decoder's padding after it.
TEST_F(TransportTest, AnswersAreCappedAt32MiBOfDecodedBody) {
  ASSERT_TRUE(Start({.require_token = false}));
  constexpr std::size_t kCap = std::size_t{32} << 20;
  const auto plain = [](std::size_t bytes) {
    return sim::Fault{.path = "organizations/companies",
                      .kind = sim::FaultKind::kBody,
                      .body = "{" + std::string(bytes - 2, ' ') + "}"};
  };
  const auto gzip = [](std::size_t bytes) {
    return sim::Fault{.path = "organizations/companies",
                      .kind = sim::FaultKind::kGzipBomb,
                      .inflated_bytes = bytes};
  };
  const struct {
    const char* what;
    sim::Fault fault;
    bool fits;
  } cases[] = {
      {"gzip inflating one byte past the cap", gzip(kCap + 1), false},
      {"gzip inflating to the cap", gzip(kCap), true},
      {"plain body one byte past the cap", plain(kCap + 1), false},
      {"plain body of the cap", plain(kCap), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Sim().AddFault(c.fault));
    const Result<std::string> body = getRequest("organizations/companies");
    if (!c.fits) {
      ASSERT_FALSE(body);
      EXPECT_EQ(body.error().message, "error reading Body from GET request to '" + URL +
                                          "organizations/companies' with error : the answer's "
                                          "body is larger than 32 MiB");
      continue;
    }
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(body->size(), kCap);
    EXPECT_GE(body->capacity() - body->size(), kBodyPadding);
  }
}

TEST_F(TransportTest, IdleConnectionIsClosedOnceItsIdleLimitPasses) {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::chrono::steady_clock::time_point> closed;  // guarded by mutex
  RawServer server([&](RawServer&, int fd) {
    if (RawServer::ReadHead(fd).empty()) return;
    RawServer::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
    char c;
    while (::recv(fd, &c, 1, 0) > 0) {
    }
    std::lock_guard lock(mutex);
    closed = std::chrono::steady_clock::now();
    changed.notify_all();
  });
  URL = server.Url("http") + "api/v3/";
  const auto started = std::chrono::steady_clock::now();
  const Result<std::string> body =
      getRequest("organizations/companies", std::nullopt, {.limit = 5s, .idle_limit = 300ms});
  ASSERT_TRUE(body) << body.error().message;
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return closed.has_value(); }))
      << "the idle connection is still open";
  EXPECT_GE(*closed - started, 300ms);
}

TEST_F(TransportTest, CaFileIsTrustedOnTopOfTheOtherRoots) {
  ASSERT_TRUE(Start({.tls = true}));
  const Status without = Login(false);
  ASSERT_FALSE(without);
  EXPECT_NE(without.error().message.find("certificate"), std::string::npos)
      << without.error().message;

  ASSERT_TRUE(LoadCAFile(Sim().CaFile()));
  const Status with = Login(false);
  ClearCAFile();
  EXPECT_TRUE(with) << with.error().message;
}

TEST_F(TransportTest, HttpsProxyIsVerifiedWithTheConsolesTrust) {
  // The simulator stands in for the proxy: its TLS is what is verified, and it refuses the CONNECT.
  ASSERT_TRUE(Start({.tls = true}));
  ScopedEnv proxy("HTTPS_PROXY", Sim().BaseUrl());
  URL = "https://console.invalid/api/v3/";
  struct Case {
    std::string_view what;
    bool ssl_cert_file;
    bool ca_file;
    bool trusted;
  };
  const Case cases[] = {{"system roots only", false, false, false},
                        {"the extra CA file", false, true, true},
                        {"SSL_CERT_FILE", true, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<ScopedEnv> cert_file;
    if (c.ssl_cert_file) cert_file.emplace("SSL_CERT_FILE", Sim().CaFile());
    if (c.ca_file) {
      ASSERT_TRUE(LoadCAFile(Sim().CaFile()));
    }
    const Result<std::string> body = getRequest("organizations/companies");
    ClearCAFile();
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().message.find("certificate") == std::string::npos, c.trusted)
        << body.error().message;
    EXPECT_EQ(body.error().message.find("CONNECT") != std::string::npos, c.trusted)
        << body.error().message;
  }
}

TEST_F(TransportTest, CaFileThatCannotBeUsedIsRefused) {
  const auto not_pem = std::filesystem::temp_directory_path() /
                       ("veeam-client-not-pem-" + std::to_string(::getpid()));
  std::ofstream(not_pem) << "not a certificate\n";
  struct Case {
    std::string path;
    std::string_view error;
  };
  const Case cases[] = {{"/nonexistent/ca.pem", "No such file or directory"},
                        {not_pem.string(), "no PEM certificate in it"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Status loaded = LoadCAFile(c.path);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, c.error);
  }
  std::filesystem::remove(not_pem);
}

// Answers every request with `head` and the start of a body, then never sends the rest.
RawServer CutOffServer(const std::string& head) {
  return RawServer([head](RawServer&, int fd) {
    if (RawServer::ReadHead(fd).empty()) return;
    RawServer::SendAll(fd, head);
    char buffer[512];
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
  });
}

TEST_F(TransportTest, BodyCutOffAfterTheHeadersIsAReadFailure) {
  RawServer ok = CutOffServer("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"meta\"");
  URL = ok.Url("http") + "api/v3/";
  const Result<std::string> body =
      getRequest("organizations/companies", std::nullopt, {.limit = 300ms});
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().message.starts_with("error reading Body from GET request to '" + URL +
                                               "organizations/companies' with error : "))
      << body.error().message;

  const Status login = Login(false, 300ms);
  ASSERT_FALSE(login);
  EXPECT_TRUE(login.error().message.starts_with("error while decoding Login: "))
      << login.error().message;
}

TEST_F(TransportTest, ErrorStatusWithABodyCutOffKeepsWhatWasRead) {
  RawServer failing = CutOffServer("HTTP/1.1 500 Oops\r\nContent-Length: 100\r\n\r\npartial");
  URL = failing.Url("http") + "api/v3/";
  LogCapture log;
  const Result<std::string> body =
      getRequest("organizations/companies", std::nullopt, {.limit = 300ms});
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(*body, "partial");
  EXPECT_NE(log.Text().find("status code '500' recieve from 'organizations/companies'\npartial"),
            std::string::npos);

  const Status login = Login(false, 300ms);
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().message, "error while requesting Login: status 500\npartial");
}

// A forward proxy for http URLs and a CONNECT tunnel for https URLs, to loopback targets only.
class TinyProxy {
 public:
  TinyProxy() : server_([this](RawServer& s, int fd) { Serve(s, fd); }) {}
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(server_.Port()); }
  std::vector<std::string> Seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  static int ConnectLoopback(std::string_view host_port) {
    const auto colon = host_port.rfind(':');
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port =
        htons(static_cast<std::uint16_t>(std::stoi(std::string(host_port.substr(colon + 1)))));
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  static void Relay(int a, int b) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buffer[16384];
    for (;;) {
      if (::poll(fds, 2, -1) <= 0) return;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].revents == 0) continue;
        const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (n <= 0 || !RawServer::SendAll(fds[1 - i].fd, {buffer, static_cast<std::size_t>(n)})) {
          return;
        }
      }
    }
  }

  void Serve(RawServer& server, int client) {
    std::string head = RawServer::ReadHead(client);
    const std::string line = head.substr(0, head.find("\r\n"));
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(line);
    }
    int upstream = -1;
    if (line.starts_with("CONNECT ")) {
      upstream = ConnectLoopback(line.substr(8, line.find(' ', 8) - 8));
      if (upstream < 0) return;
      server.Track(upstream);
      RawServer::SendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
    } else {
      // "GET http://host:port/path HTTP/1.1" becomes "GET /path HTTP/1.1".
      const auto authority = line.find("://") + 3;
      const auto path = line.find('/', authority);
      upstream = ConnectLoopback(line.substr(authority, path - authority));
      if (upstream < 0) return;
      server.Track(upstream);
      head = line.substr(0, line.find(' ') + 1) + head.substr(path);
      RawServer::SendAll(upstream, head);
    }
    Relay(client, upstream);
    server.Close(upstream);
  }

  std::mutex mutex_;
  std::vector<std::string> seen_;  // request lines; guarded by mutex_
  RawServer server_;
};

TEST_F(TransportTest, ProxyIsChosenPerRequestFromTheEnvironment) {
  struct Case {
    std::string_view what;
    bool tls;
    std::vector<std::pair<const char*, std::string>> env;  // "PROXY" stands for the proxy's URL
    bool via_proxy;
  };
  const Case cases[] = {
      {"HTTPS_PROXY for https", true, {{"HTTPS_PROXY", "PROXY"}}, true},
      {"https_proxy for https", true, {{"https_proxy", "PROXY"}}, true},
      {"HTTP_PROXY for http", false, {{"HTTP_PROXY", "PROXY"}}, true},
      {"http_proxy for http", false, {{"http_proxy", "PROXY"}}, true},
      {"upper case first",
       false,
       {{"HTTP_PROXY", "PROXY"}, {"http_proxy", "http://127.0.0.1:1"}},
       true},
      {"HTTP_PROXY not for https", true, {{"HTTP_PROXY", "PROXY"}}, false},
      {"HTTPS_PROXY not for http", false, {{"HTTPS_PROXY", "PROXY"}}, false},
      {"ALL_PROXY ignored", false, {{"ALL_PROXY", "PROXY"}}, false},
      {"NO_PROXY", true, {{"HTTPS_PROXY", "PROXY"}, {"NO_PROXY", "127.0.0.1"}}, false},
      {"no_proxy", false, {{"HTTP_PROXY", "PROXY"}, {"no_proxy", "example.org,127.0.0.1"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TinyProxy proxy;
    ASSERT_TRUE(Start({.tls = c.tls, .require_token = false}));
    std::optional<ScopedEnv> ca;
    if (c.tls) ca.emplace("SSL_CERT_FILE", Sim().CaFile());
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& [name, value] : c.env) {
      env.push_back(std::make_unique<ScopedEnv>(name, value == "PROXY" ? proxy.Url() : value));
    }

    const Result<std::string> body =
        getRequest("organizations/companies", Params{{"limit", {"100"}}, {"offset", {"0"}}});
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_NE(body->find("\"data\""), std::string::npos);
    const std::string port = std::to_string(Sim().Port());
    const std::vector<std::string> expected =
        !c.via_proxy ? std::vector<std::string>{}
        : c.tls      ? std::vector<std::string>{"CONNECT 127.0.0.1:" + port + " HTTP/1.1"}
                     : std::vector<std::string>{"GET http://127.0.0.1:" + port +
                                                "/api/v3/organizations/companies?limit=100&offset=0"
                                                     " HTTP/1.1"};
    EXPECT_EQ(proxy.Seen(), expected);
  }
}

// What the login task needs to know of a failed token request: whether the console answered, and
// the lines that tell an operator what to check, with the URL asked for.
TEST_F(TransportTest, LoginFailuresTellTheirKindAndWhatToCheck) {
  static const std::string kAnswered = "The console answered %d to %s";
  static const std::string kApiPath =
      "api/v3/ is appended to VEEAM_API_URL: set it to the console's address alone, such as "
      "https://vspc.example.net:1280/";
  static const std::string kCaFile =
      "The console's certificate is not trusted: name the CA certificate that issued it (PEM) in "
      "VEEAM_API_CA_FILE";
  const auto scheme = [](std::string_view s) {
    return "The scheme of VEEAM_API_URL (" + std::string(s) +
           "://) may not be what the console speaks at that port: its REST API is usually "
           "https://, on port 1280";
  };
  const auto answered = [](int status) {
    return "The console answered " + std::to_string(status) + " to " + URL + "token";
  };
  // A port nothing listens on.
  const auto closed_port = [] {
    RawServer gone([](RawServer&, int) {});
    return gone.Port();
  };
  // A plain HTTP server answers a TLS hello with a plain refusal, as web servers do.
  RawServer plain([](RawServer&, int fd) {
    char hello[512];
    (void)::recv(fd, hello, sizeof hello, 0);
    RawServer::SendAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
  });
  const struct {
    const char* what;
    sim::Options console;
    std::function<void()> point;  // changes URL (or the console) after the start
    LoginFailure kind;
    std::function<std::vector<std::string>()> context;
  } cases[] = {
      {"nothing listens",
       {},
       [&] { URL = "http://127.0.0.1:" + std::to_string(closed_port()) + "/api/v3/"; },
       LoginFailure::kUnanswered,
       [] { return std::vector<std::string>{}; }},
      {"wrong password (the console refuses it 400 invalid_grant)",
       {},
       [] { Password = "wrong"; },
       LoginFailure::kRefused,
       [&] { return std::vector{answered(400)}; }},
      {"api/v3/ given twice",
       {},
       [] { URL += "api/v3/"; },
       LoginFailure::kOther,
       [&] {
         return std::vector{answered(404), kApiPath};
       }},
      {"console starting",
       {},
       [this] { ASSERT_TRUE(Sim().AddFault({.path = "token", .status = 503})); },
       LoginFailure::kServerError,
       [&] { return std::vector{answered(503)}; }},
      {"unknown certificate",
       {.tls = true},
       [] {},
       LoginFailure::kUntrusted,
       [&] { return std::vector{kCaFile}; }},
      {"https:// to a plain port",
       {},
       [&] { URL = plain.Url("https") + "api/v3/"; },
       LoginFailure::kUnusable,
       [&] { return std::vector{scheme("https")}; }},
      {"http:// to a TLS port",
       {.tls = true},
       [] { URL.replace(0, 5, "http"); },
       LoginFailure::kUnanswered,
       [&] { return std::vector{scheme("http")}; }},
      {"unsupported scheme",
       {},
       [] { URL.replace(0, 4, "ftp"); },
       LoginFailure::kUnusable,
       [] { return std::vector<std::string>{}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Start(c.console));
    c.point();
    const LoginStatus status = Login(false);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind, c.kind) << status.error().message;
    EXPECT_EQ(status.error().context, c.context()) << status.error().message;
  }
}

}  // namespace
}  // namespace tallisk::veeam::transport
