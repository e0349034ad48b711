/*
 * Builds server TLS contexts from configurations and checks what they do by running real OpenSSL
 * handshakes in memory, with no sockets or threads. Most tests are tables: a row alters a fresh
 * TLSServerConfig, MakeTLSContext turns it into a context, and a scripted client tries to get
 * through, with the server's verdict compared to the row's. Other tests stay on the configuration
 * side and look at error text, file permissions and logged warnings. One keeps the finished
 * connection and has TLSClientAllowed judge it against a second context. Certificates and keys
 * come from a shared fixture directory, which the tests only read; modes are changed on copies.
 */
#include "http/tls_context.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/log_capture.h"

namespace tallisk::http {
namespace {

const std::filesystem::path kData = TALLISK_WEB_TESTDATA;

// The baseline that tests alter: a certificate and key, with the other settings left at their
// defaults. The pair has to be an ECDSA one, since the suite rows below expect an ECDHE-ECDSA
// handshake to succeed with it.
TLSServerConfig Server() {
  TLSServerConfig c;
  c.cert_file = kData / "server.pem";
  c.key_file = kData / "server.key";
  return c;
}

// What one client brings to a handshake. Rows fill it by position, so {"stranger"} sets cert, and
// by designated initializers, which must follow declaration order; reordering the fields breaks
// both.
struct Client {
  const char* cert = nullptr;    // base name in the test data: "client", "stranger", ...
  const char* trust = "ca.pem";  // what the client verifies the server by
  int max_version = 0;           // 0: the library's highest
  // Null keeps the library's list. OpenSSL applies this list to TLS 1.2 and below only, so rows
  // that set it also cap max_version at TLS 1.2; otherwise TLS 1.3 would be negotiated and the
  // list would decide nothing.
  const char* ciphers = nullptr;
  // Key exchange groups to offer; null keeps the library's own choice.
  const char* groups = nullptr;
};

using CtxPtr = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
using SslPtr = std::unique_ptr<SSL, decltype(&SSL_free)>;

// Turns the description into an OpenSSL context. Failed loads are reported with EXPECT, so a
// missing fixture shows up here as well as in a handshake result that would otherwise look like a
// refusal.
CtxPtr ClientContext(const Client& c) {
  CtxPtr ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  // The client checks the server too, so a certificate that does not chain to c.trust ends the
  // handshake from the client's side.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  EXPECT_EQ(SSL_CTX_load_verify_locations(ctx.get(), (kData / c.trust).c_str(), nullptr), 1);
  if (c.cert != nullptr) {
    // A base name stands for two files: "client" loads client.pem and client.key.
    const std::string base = (kData / c.cert).string();
    EXPECT_EQ(SSL_CTX_use_certificate_file(ctx.get(), (base + ".pem").c_str(), SSL_FILETYPE_PEM),
              1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey_file(ctx.get(), (base + ".key").c_str(), SSL_FILETYPE_PEM), 1);
  }
  if (c.max_version != 0) {
    SSL_CTX_set_max_proto_version(ctx.get(), c.max_version);
    // Let the client offer old versions: the server is the one that must refuse them.
    SSL_CTX_set_security_level(ctx.get(), 0);
    // The minimum is set explicitly so that a stricter library default cannot leave an empty
    // range: with a maximum of TLS 1.1 the client offers 1.0 to 1.1.
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_VERSION);
  }
  if (c.ciphers != nullptr) {
    EXPECT_EQ(SSL_CTX_set_cipher_list(ctx.get(), c.ciphers), 1);
  }
  if (c.groups != nullptr) {
    EXPECT_EQ(SSL_CTX_set1_groups_list(ctx.get(), c.groups), 1);
  }
  return ctx;
}

// Both ends of a finished handshake attempt, kept so that a test can still question the server's
// SSL object afterwards. The members need initializers because a unique_ptr whose deleter is a
// function pointer has no default constructor.
struct Connection {
  SslPtr server{nullptr, SSL_free};
  SslPtr client{nullptr, SSL_free};
  bool accepted = false;
};

// Runs a whole handshake between the server context and a client over a memory pipe, and
// reports whether the server completed it. In TLS 1.3 the client finishes before the server has
// checked its certificate, so only the server's side tells.
Connection Handshake(boost::asio::ssl::context& server, const Client& client) {
  // This context is released on return, yet the client's SSL object stays usable: SSL_new takes
  // its own reference to the context. The same holds for the server's side.
  CtxPtr client_ctx = ClientContext(client);
  SslPtr s(SSL_new(server.native_handle()), SSL_free);
  SslPtr c(SSL_new(client_ctx.get()), SSL_free);
  BIO* sb = nullptr;
  BIO* cb = nullptr;
  // The two BIOs are joined, so what one end writes the other reads. Size 0 picks the library's
  // default buffer size.
  BIO_new_bio_pair(&sb, 0, &cb, 0);
  // Passing the same BIO for reading and writing hands over a single reference, so each SSL object
  // owns its half of the pair and frees it.
  SSL_set_bio(s.get(), sb, sb);
  SSL_set_bio(c.get(), cb, cb);
  SSL_set_accept_state(s.get());
  SSL_set_connect_state(c.get());
  // Only sends the name in the ClientHello; it does not make the client check the certificate
  // against it.
  SSL_set_tlsext_host_name(c.get(), "localhost");
  bool server_done = false;
  bool client_done = false;
  // Both ends run in turn on this thread. The bound of 50 rounds ends the loop if they both keep
  // waiting for data that never comes.
  for (int round = 0; round < 50 && !(server_done && client_done); ++round) {
    // Advances one end as far as its input allows. True means finished or waiting for the other
    // end; false means the handshake failed for good.
    const auto step = [](SSL* ssl, bool& done) {
      if (done) return true;
      const int rc = SSL_do_handshake(ssl);
      if (rc == 1) return done = true;
      const int err = SSL_get_error(ssl, rc);
      return err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE;
    };
    // The client goes first because its ClientHello starts the exchange. A hard failure on either
    // end stops the loop, leaving server_done false if the server had not finished.
    if (!step(c.get(), client_done) || !step(s.get(), server_done)) break;
  }
  // After the handshake the server reads: a late refusal of a TLS 1.3 client shows here.
  if (server_done) {
    char byte;
    // The byte must travel through the pipe and be decrypted by the server. With no blocking on a
    // BIO pair, a read that yields nothing returns at once and counts as not accepted.
    SSL_write(c.get(), "x", 1);
    server_done = SSL_read(s.get(), &byte, 1) == 1;
  }
  // Expected refusals leave entries in this thread's OpenSSL error queue, and SSL_get_error
  // consults that queue; left there, they could make a later handshake look failed.
  ERR_clear_error();
  return {std::move(s), std::move(c), server_done};
}

// For tests that need only the verdict; both ends are destroyed before it returns.
bool ServerAccepts(boost::asio::ssl::context& server, const Client& client) {
  return Handshake(server, client).accepted;
}

// One policy and client pairing with the verdict expected of the server.
struct Case {
  const char* name;
  ClientAuth auth;
  std::vector<std::string> sans;
  Client client;
  bool accepted;
};

// Runs the whole table under TLS 1.2 and again under TLS 1.3, because the two check a client
// certificate at different points of the handshake.
TEST(TLSContextTest, ClientCertificatePolicies) {
  using A = ClientAuth;
  // The rows rely on three client fixtures. "client" chains to ca.pem and carries scraper.example;
  // "intruder" lacks that name; "stranger" carries it but does not chain to ca.pem. So with
  // scraper.example allowed, "stranger" fails when the chain is verified and passes when any
  // certificate will do.
  const Case cases[] = {
      {"no policy, no certificate", A::kNoClientCert, {}, {}, true},
      {"no policy ignores a stranger", A::kNoClientCert, {}, {"stranger"}, true},
      {"request takes none", A::kRequestClientCert, {}, {}, true},
      {"request takes a stranger", A::kRequestClientCert, {}, {"stranger"}, true},
      {"require any refuses none", A::kRequireAnyClientCert, {}, {}, false},
      {"require any takes a stranger", A::kRequireAnyClientCert, {}, {"stranger"}, true},
      {"verify if given takes none", A::kVerifyClientCertIfGiven, {}, {}, true},
      {"verify if given refuses a stranger", A::kVerifyClientCertIfGiven, {}, {"stranger"}, false},
      {"verify if given takes a known client", A::kVerifyClientCertIfGiven, {}, {"client"}, true},
      {"require and verify refuses none", A::kRequireAndVerifyClientCert, {}, {}, false},
      {"require and verify refuses a stranger",
       A::kRequireAndVerifyClientCert,
       {},
       {"stranger"},
       false},
      {"require and verify takes a known client",
       A::kRequireAndVerifyClientCert,
       {},
       {"client"},
       true},
      {"allowed name", A::kRequireAndVerifyClientCert, {"scraper.example"}, {"client"}, true},
      {"name not allowed",
       A::kRequireAndVerifyClientCert,
       {"scraper.example"},
       {"intruder"},
       false},
      {"name allowed but CA unknown",
       A::kRequireAndVerifyClientCert,
       {"scraper.example"},
       {"stranger"},
       false},
      {"require any still checks names",
       A::kRequireAnyClientCert,
       {"scraper.example"},
       {"intruder"},
       false},
      {"require any with an allowed name",
       A::kRequireAnyClientCert,
       {"scraper.example"},
       {"stranger"},
       true},
  };
  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    for (const Case& c : cases) {
      TLSServerConfig config = Server();
      config.client_auth = c.auth;
      if (c.auth != A::kNoClientCert) config.client_ca_file = kData / "ca.pem";
      config.client_allowed_sans = c.sans;
      // Equal bounds pin the server to one version, so the client needs no cap. The cast relies on
      // TLSVersion having OpenSSL's protocol numbers as its values.
      config.min_version = config.max_version = static_cast<TLSVersion>(version);
      auto ctx = MakeTLSContext(config);
      ASSERT_TRUE(ctx) << ctx.error().message;
      // The version prints in hex without a prefix: 303 is TLS 1.2 and 304 is TLS 1.3.
      EXPECT_EQ(ServerAccepts(**ctx, c.client), c.accepted)
          << c.name << " over " << std::hex << version;
    }
  }
}

TEST(TLSContextTest, VersionsCipherSuitesAndCurves) {
  struct Row {
    const char* name;
    // A plain function pointer is enough, since the lambdas capture nothing.
    void (*configure)(TLSServerConfig&);
    Client client;
    bool accepted;
  };
  // Refusals come from having nothing in common: a server limited to the AES128 suite meets a
  // client offering only the AES256 one, or a P-384 server meets a client offering only P-256.
  // Each has an accepted twin, which shows that the setting itself works.
  const Row rows[] = {
      {"TLS 1.3 by default", [](TLSServerConfig&) {}, {}, true},
      {"TLS 1.2 by default", [](TLSServerConfig&) {}, {.max_version = TLS1_2_VERSION}, true},
      {"TLS 1.1 refused by default",
       [](TLSServerConfig&) {},
       {.max_version = TLS1_1_VERSION},
       false},
      {"TLS 1.0 refused by default", [](TLSServerConfig&) {}, {.max_version = TLS1_VERSION}, false},
      {"TLS 1.2 refused at minimum 1.3",
       [](TLSServerConfig& c) { c.min_version = TLSVersion::kTLS13; },
       {.max_version = TLS1_2_VERSION},
       false},
      {"configured suite",
       [](TLSServerConfig& c) { c.cipher_suites = {"ECDHE-ECDSA-AES128-GCM-SHA256"}; },
       {.max_version = TLS1_2_VERSION, .ciphers = "ECDHE-ECDSA-AES128-GCM-SHA256"},
       true},
      {"suite not configured",
       [](TLSServerConfig& c) { c.cipher_suites = {"ECDHE-ECDSA-AES128-GCM-SHA256"}; },
       {.max_version = TLS1_2_VERSION, .ciphers = "ECDHE-ECDSA-AES256-GCM-SHA384"},
       false},
      {"configured curve",
       [](TLSServerConfig& c) { c.curve_preferences = {"P-384"}; },
       {.groups = "P-384"},
       true},
      {"curve not configured",
       [](TLSServerConfig& c) { c.curve_preferences = {"P-384"}; },
       {.groups = "P-256"},
       false},
  };
  for (const Row& row : rows) {
    TLSServerConfig config = Server();
    row.configure(config);
    auto ctx = MakeTLSContext(config);
    ASSERT_TRUE(ctx) << row.name << ": " << ctx.error().message;
    EXPECT_EQ(ServerAccepts(**ctx, row.client), row.accepted) << row.name;
  }
}

// Without configured suites, TLS 1.2 takes only ephemeral key exchange with authenticated
// encryption; an RSA certificate, which could serve static-RSA suites, shows it.
TEST(TLSContextTest, DefaultTLS12SuitesAreEphemeralAndAEADOnly) {
  struct Row {
    const char* client_suites;
    std::vector<std::string> configured;
    bool accepted;
  };
  // The first three rows cover what must be missing: static RSA with AEAD, static RSA with CBC,
  // and ephemeral exchange with CBC. The next three meet both conditions. The last repeats a suite
  // from the first row, now accepted because it was configured.
  const Row rows[] = {
      {"AES128-GCM-SHA256:AES256-GCM-SHA384", {}, false},
      {"AES128-SHA:AES256-SHA256", {}, false},
      {"ECDHE-RSA-AES128-SHA256:ECDHE-RSA-AES256-SHA384:ECDHE-RSA-AES128-SHA", {}, false},
      {"ECDHE-RSA-AES128-GCM-SHA256", {}, true},
      {"ECDHE-RSA-AES256-GCM-SHA384", {}, true},
      {"ECDHE-RSA-CHACHA20-POLY1305", {}, true},
      // What the operator configures is served as configured.
      {"AES128-GCM-SHA256", {"AES128-GCM-SHA256"}, true},
  };
  for (const Row& row : rows) {
    // Does not start from Server(), whose certificate could not serve RSA suites; with it, the
    // refusals would prove nothing about the defaults.
    TLSServerConfig config;
    config.cert_file = kData / "rsa-server.pem";
    config.key_file = kData / "rsa-server.key";
    config.cipher_suites = row.configured;
    auto ctx = MakeTLSContext(config);
    ASSERT_TRUE(ctx) << ctx.error().message;
    // The client takes the server's own certificate file as its trust anchor in place of ca.pem.
    EXPECT_EQ(ServerAccepts(**ctx, {.trust = "rsa-server.pem",
                                    .max_version = TLS1_2_VERSION,
                                    .ciphers = row.client_suites}),
              row.accepted)
        << row.client_suites;
  }
  TLSServerConfig config;
  config.cert_file = kData / "rsa-server.pem";
  config.key_file = kData / "rsa-server.key";
  auto ctx = MakeTLSContext(config);
  ASSERT_TRUE(ctx);
  EXPECT_TRUE(ServerAccepts(**ctx, {.trust = "rsa-server.pem"})) << "TLS 1.3 as before";
}

// An optional client certificate may be verified without a CA of the operator's: against the
// system's roots, which do not know the test CA.
TEST(TLSContextTest, OptionalCertificatesWithoutAClientCAAreCheckedAgainstTheSystemRoots) {
  TLSServerConfig config = Server();
  // No client_ca_file is set, which is the case under test.
  config.client_auth = ClientAuth::kVerifyClientCertIfGiven;
  auto ctx = MakeTLSContext(config);
  ASSERT_TRUE(ctx) << ctx.error().message;
  EXPECT_TRUE(ServerAccepts(**ctx, {}));
  // The same certificate is accepted under this policy when ca.pem is configured, as the policy
  // table shows, so the refusal comes from the different roots.
  EXPECT_FALSE(ServerAccepts(**ctx, {.cert = "client"}));
  EXPECT_FALSE(ServerAccepts(**ctx, {.cert = "stranger"}));
}

// A connection made under one client policy is judged again by the policy a reload brought in.
TEST(TLSContextTest, OpenConnectionsAreJudgedByTheCurrentPolicy) {
  using A = ClientAuth;
  struct Policy {
    A auth;
    std::vector<std::string> sans;
  };
  struct Row {
    const char* what;
    Policy made;  // the policy of the handshake
    // Null sends no certificate.
    const char* cert;
    std::optional<Policy> current;  // none: the same context
    bool allowed;
  };
  // Lists both names so that "intruder" gets through its handshake; a later policy without
  // intruder.example must then turn the open connection away.
  const Policy both{A::kRequireAndVerifyClientCert, {"scraper.example", "intruder.example"}};
  const Row rows[] = {
      {"same context", both, "intruder", std::nullopt, true},
      {"name still allowed", both, "client",
       Policy{A::kRequireAndVerifyClientCert, {"scraper.example"}}, true},
      {"name removed", both, "intruder",
       Policy{A::kRequireAndVerifyClientCert, {"scraper.example"}}, false},
      {"certificates no longer asked for", both, "intruder", Policy{A::kNoClientCert, {}}, true},
      {"now required, none sent",
       {A::kVerifyClientCertIfGiven, {}},
       nullptr,
       Policy{A::kRequireAndVerifyClientCert, {}},
       false},
      {"still optional, none sent",
       {A::kVerifyClientCertIfGiven, {}},
       nullptr,
       Policy{A::kVerifyClientCertIfGiven, {}},
       true},
      {"unverified one now verified",
       {A::kRequireAnyClientCert, {}},
       "stranger",
       Policy{A::kRequireAndVerifyClientCert, {}},
       false},
      {"verified one still verified",
       {A::kRequireAnyClientCert, {}},
       "client",
       Policy{A::kRequireAndVerifyClientCert, {}},
       true},
      {"any certificate will do",
       {A::kRequireAndVerifyClientCert, {}},
       "client",
       Policy{A::kRequireAnyClientCert, {}},
       true},
  };
  // Builds a context for a policy, naming the CA whenever certificates are asked for.
  const auto make = [](const Policy& p) {
    TLSServerConfig config = Server();
    config.client_auth = p.auth;
    if (p.auth != A::kNoClientCert) config.client_ca_file = kData / "ca.pem";
    config.client_allowed_sans = p.sans;
    auto ctx = MakeTLSContext(config);
    EXPECT_TRUE(ctx) << ctx.error().message;
    return *ctx;
  };
  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    for (const Row& row : rows) {
      const auto made = make(row.made);
      // Here the client's cap selects the version: the server's default range covers both, so a
      // cap of TLS 1.2 yields 1.2 and a cap of 1.3 yields 1.3.
      Connection connection = Handshake(*made, {.cert = row.cert, .max_version = version});
      // The connection has to be admitted under its first policy, or the later judgement would say
      // nothing about a reload.
      ASSERT_TRUE(connection.accepted) << row.what;
      // Without a second policy, the very context of the handshake is used again, not an equal one
      // built anew.
      const auto current = row.current ? make(*row.current) : made;
      EXPECT_EQ(TLSClientAllowed(connection.server.get(), *current), row.allowed)
          << row.what << " over " << std::hex << version;
    }
  }
}

TEST(TLSContextTest, InlinePEMServesLikeFiles) {
  auto read = [](const char* name) { return ReadConfigFile(kData / name).value(); };
  // Starts empty instead of from Server(), so the inline text is the only source of certificate,
  // key and CA. Trying one client the CA knows and one it does not shows that the inline CA is
  // really applied.
  TLSServerConfig config;
  config.cert = read("server.pem");
  config.key = read("server.key");
  config.client_ca = read("ca.pem");
  config.client_auth = ClientAuth::kRequireAndVerifyClientCert;
  auto ctx = MakeTLSContext(config);
  ASSERT_TRUE(ctx) << ctx.error().message;
  EXPECT_TRUE(ServerAccepts(**ctx, {.cert = "client"}));
  EXPECT_FALSE(ServerAccepts(**ctx, {.cert = "stranger"}));
}

TEST(TLSContextTest, BrokenFilesNameTheSetting) {
  struct Row {
    void (*configure)(TLSServerConfig&);
    // The message must begin with the setting, the path and a colon. Only the two CA rows also fix
    // the start of the reason; for the others, what follows the colon is left open.
    std::string error_start;
  };
  const Row rows[] = {
      {[](TLSServerConfig& c) { c.cert_file = kData / "missing.pem"; },
       "cert_file " + (kData / "missing.pem").string() + ": "},
      {[](TLSServerConfig& c) { c.key_file = kData / "server2.key"; },
       "key_file " + (kData / "server2.key").string() + ": "},
      {[](TLSServerConfig& c) { c.key_file = kData / "server.pem"; },
       "key_file " + (kData / "server.pem").string() + ": "},
      {[](TLSServerConfig& c) {
         c.client_auth = ClientAuth::kRequireAndVerifyClientCert;
         c.client_ca_file = kData / "server.key";
       },
       "client_ca_file " + (kData / "server.key").string() + ": holds a private key"},
      {[](TLSServerConfig& c) {
         c.client_auth = ClientAuth::kRequireAndVerifyClientCert;
         c.client_ca_file = kData / "none.pem";
       },
       "client_ca_file " + (kData / "none.pem").string() + ": No such file or directory"},
  };
  for (const Row& row : rows) {
    TLSServerConfig config = Server();
    row.configure(config);
    auto ctx = MakeTLSContext(config);
    // Stops the test if a context was built, because error() has a meaning only on failure.
    ASSERT_FALSE(ctx) << row.error_start;
    EXPECT_TRUE(ctx.error().message.starts_with(row.error_start)) << ctx.error().message;
    // The key's content never shows in an error.
    EXPECT_EQ(ctx.error().message.find("PRIVATE KEY"), std::string::npos);
  }
}

// Who may touch the key: readable by group or others is warned about, writable by them refused;
// a CA file, which is handed around as public, must hold no key at all.
TEST(TLSContextTest, SecretFilesThatOthersMayTouchAreWarnedAboutOrRefused) {
  // The process id keeps test runs going on at the same time out of each other's directory.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tallisk-tls-modes-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The modes are changed on this copy, so the shared fixture keeps its own. Overwriting copes
  // with a directory left by an earlier run with the same process id.
  std::filesystem::copy_file(kData / "server.key", dir / "server.key",
                             std::filesystem::copy_options::overwrite_existing);
  {
    // The enclosing block closes the stream, so the joined file is fully written before a context
    // reads it.
    std::ofstream ca(dir / "ca-and-key.pem");
    ca << std::ifstream(kData / "ca.pem").rdbuf() << std::ifstream(kData / "server.key").rdbuf();
  }
  // Write permission outweighs read permission: 0640 gives the group read access and is accepted
  // with a warning, while 0666 gives both and is refused without one.
  const struct {
    const char* name;
    ::mode_t key_mode;
    bool ca_with_key;
    bool accepted;
    bool warned;
  } cases[] = {
      {"owner only", 0600, false, true, false},
      {"group may read", 0640, false, true, true},
      {"others may read", 0604, false, true, true},
      {"group may write", 0620, false, false, false},
      {"anyone may", 0666, false, false, false},
      {"a CA file with a key in it", 0600, true, false, false},
  };
  for (const auto& c : cases) {
    // chmod sets exactly this mode, unaffected by the umask. The owner can read the file in each
    // case, so a refusal is not a plain failure to open it.
    ASSERT_EQ(::chmod((dir / "server.key").c_str(), c.key_mode), 0) << c.name;
    TLSServerConfig config = Server();
    config.key_file = dir / "server.key";
    // The key itself is at 0600 in this case, so the refusal must come from the CA file.
    if (c.ca_with_key) {
      config.client_auth = ClientAuth::kRequireAndVerifyClientCert;
      config.client_ca_file = dir / "ca-and-key.pem";
    }
    // Created for each case before the context is built, to catch the warnings logged while it is
    // being made.
    testing::LogCapture capture;
    auto ctx = MakeTLSContext(config);
    EXPECT_EQ(static_cast<bool>(ctx), c.accepted) << c.name;
    EXPECT_EQ(capture.Text().find("[WARN]") != std::string::npos, c.warned) << c.name;
    if (!ctx) {
      // Looks for the end of a PEM header line, right where the key's encoded body would follow,
      // so a message may still mention a private key in words.
      EXPECT_EQ(ctx.error().message.find("PRIVATE KEY-----\n"), std::string::npos) << c.name;
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tallisk::http
