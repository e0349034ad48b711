/*
 * Turns small YAML texts into a web configuration and compares either the resulting fields or the
 * exact error text. Until the last two tests, ParseWebConfig is called on a string with a made-up
 * base directory, so the input never comes from disk. Those last two go through the file system,
 * one with LoadWebConfig on temporary files and one by cutting the example out of the README.
 * Error texts carry a line number counted from 1, so the line breaks in the YAML literals matter
 * as much as the keys. One test also runs bcrypt itself, to show that the hash made for unknown
 * users really works at the intended cost.
 */
#include "http/web_config.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "http/basic_auth.h"
#include "support/log_capture.h"

namespace tallisk::http {
namespace {

// Base directory for relative paths. The tests parse names below it without creating any file
// there, so a parse must not depend on the named files being present.
const std::filesystem::path kDir = "/etc/tallisk";
// Cost 4 is the lowest bcrypt takes. The hash serves for its form alone; no test needs a password
// that matches it.
constexpr const char* kHash = "$2y$04$BlZEgQAXFU42LNP7i8aghuq3uk.r3gbrSsMhhjeGx3QPzxo/Fb1Ba";

TEST(WebConfigTest, EmptyFileServesPlainWithoutUsers) {
  // Three ways to say nothing: no text, only a comment, and section keys without a value. The last
  // matters most: a tls_server_config key with nothing under it must count as no TLS section, not
  // as one that lacks its certificate.
  for (const char* text : {"", "# nothing\n", "tls_server_config:\nbasic_auth_users:\n"}) {
    auto config = ParseWebConfig(text, kDir);
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_FALSE(config->tls);
    EXPECT_TRUE(config->basic_auth_users.empty());
    EXPECT_TRUE(config->http2);
    // An interval of 0 means that rate limiting is off, so an empty file must not limit anyone.
    EXPECT_EQ(config->rate_limit.interval.count(), 0);
  }
}

TEST(WebConfigTest, EveryKeyIsRead) {
  const std::string text = std::string(R"(
tls_server_config:
  cert_file: certs/server.pem
  key_file: /secret/server.key
  client_auth_type: RequireAndVerifyClientCert
  client_ca_file: ../ca.pem
  client_allowed_sans: [scraper.example, 10.0.0.1]
  min_version: TLS13
  max_version: TLS13
  cipher_suites:
    - TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256
    - TLS_AES_128_GCM_SHA256
    - TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256
  prefer_server_cipher_suites: false
  curve_preferences: [X25519, CurveP384]
http_server_config:
  http2: false
  headers:
    Strict-Transport-Security: max-age=31536000
    X-Frame-Options: deny
    X-Content-Type-Options: NoSniff
    X-XSS-Protection: ""
    Content-Security-Policy: default-src 'self'
basic_auth_users:
  alice: )") + kHash + R"(
  "bob smith": )" + kHash + R"(
rate_limit:
  interval: 1m30s
  burst: 5
)";
  auto config = ParseWebConfig(text, kDir);
  ASSERT_TRUE(config) << config.error().message;
  ASSERT_TRUE(config->tls);
  const TLSServerConfig& t = *config->tls;
  // The three paths cover the three cases: a relative one is joined to kDir, an absolute one is
  // kept as it is, and ../ca.pem is joined and then normalised, so /etc/tallisk/../ca.pem becomes
  // /etc/ca.pem.
  EXPECT_EQ(t.cert_file, "/etc/tallisk/certs/server.pem");
  EXPECT_EQ(t.key_file, "/secret/server.key");
  EXPECT_EQ(t.client_ca_file, "/etc/ca.pem");
  EXPECT_EQ(t.client_auth, ClientAuth::kRequireAndVerifyClientCert);
  EXPECT_EQ(t.client_allowed_sans, (std::vector<std::string>{"scraper.example", "10.0.0.1"}));
  EXPECT_EQ(t.min_version, TLSVersion::kTLS13);
  EXPECT_EQ(t.max_version, TLSVersion::kTLS13);
  // The TLS 1.3 suite is accepted and left out: OpenSSL configures those apart.
  EXPECT_EQ(t.cipher_suites, (std::vector<std::string>{"ECDHE-RSA-AES128-GCM-SHA256",
                                                       "ECDHE-ECDSA-CHACHA20-POLY1305"}));
  EXPECT_FALSE(t.prefer_server_cipher_suites);
  // Curve names of the CurveP384 form are translated to the P-384 form, while X25519 is the same
  // in both. The order given is the order kept.
  EXPECT_EQ(t.curve_preferences, (std::vector<std::string>{"X25519", "P-384"}));
  EXPECT_FALSE(config->http2);
  ASSERT_EQ(config->headers.size(), 4u);  // the blank one is left out
  EXPECT_EQ(config->headers[0].name, "Strict-Transport-Security");
  // Headers keep the order of the file, so index 2 is X-Content-Type-Options. Its value is
  // accepted without regard to case and stored as written, not lowered to nosniff.
  EXPECT_EQ(config->headers[2].value, "NoSniff");
  EXPECT_EQ(config->basic_auth_users.size(), 2u);
  // The quoted key shows that a user name may contain a space.
  EXPECT_EQ(config->basic_auth_users.at("bob smith"), kHash);
  // 1m30s is 60 + 30 = 90 seconds.
  EXPECT_EQ(config->rate_limit.interval, std::chrono::seconds(90));
  EXPECT_EQ(config->rate_limit.burst, 5);
  // Files() gives the resolved paths, not the ones written, in the order certificate, key, client
  // CA.
  EXPECT_EQ(config->Files(),
            (std::vector<std::filesystem::path>{"/etc/tallisk/certs/server.pem",
                                                "/secret/server.key", "/etc/ca.pem"}));
}

TEST(WebConfigTest, DefaultsOfTheTLSSection) {
  // Certificate and key are given inline here. The word PEM is no certificate, yet the parse
  // succeeds: the content of inline material is not checked at this stage.
  auto config = ParseWebConfig("tls_server_config:\n  cert: PEM\n  key: PEM\n", kDir);
  ASSERT_TRUE(config) << config.error().message;
  ASSERT_TRUE(config->tls);
  EXPECT_EQ(config->tls->min_version, TLSVersion::kTLS12);
  EXPECT_EQ(config->tls->max_version, TLSVersion::kTLS13);
  EXPECT_EQ(config->tls->client_auth, ClientAuth::kNoClientCert);
  EXPECT_TRUE(config->tls->prefer_server_cipher_suites);
  // Inline material leaves no file to name, so the list is empty although TLS is configured.
  EXPECT_TRUE(config->Files().empty());
}

// VerifyClientCertIfGiven is accepted without a client CA, whereas RequireAndVerifyClientCert
// without one is refused further down. The two rules have to stay apart when the checks are
// changed.
TEST(WebConfigTest, OptionalClientCertificatesNeedNoCA) {
  auto config = ParseWebConfig(
      "tls_server_config:\n  cert: PEM\n  key: PEM\n  client_auth_type: VerifyClientCertIfGiven\n",
      kDir);
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->tls->client_auth, ClientAuth::kVerifyClientCertIfGiven);
}

// An unknown user is checked against a hash of the highest cost configured, which no password
// matches and which is no user's.
TEST(WebConfigTest, UnknownUsersCostTheHighestConfiguredCost) {
  // Two users with costs 4 and 6, so the highest is 6. Bcrypt does 2 to the power of the cost in
  // rounds: 16 against 64.
  constexpr const char* kCost4 = "$2y$04$BlZEgQAXFU42LNP7i8aghuq3uk.r3gbrSsMhhjeGx3QPzxo/Fb1Ba";
  constexpr const char* kCost6 = "$2a$06$abcdefghijklmnopqrstuu2r9OfJnfCsdneAXAGHnS4UpFFP8WIrW";
  auto config = ParseWebConfig(
      std::string("basic_auth_users:\n  alice: ") + kCost4 + "\n  bob: " + kCost6 + "\n", kDir);
  ASSERT_TRUE(config) << config.error().message;
  const std::string& hash = config->unknown_user_hash;
  // Both the variant and the cost come from bob's entry, the dearer one; alice's begins with
  // $2y$04$.
  EXPECT_TRUE(hash.starts_with("$2a$06$")) << hash;
  // A bcrypt hash has 60 characters: 7 for variant and cost, 22 for the salt and 31 for the
  // digest. Any other length would not be taken as a hash.
  EXPECT_EQ(hash.size(), 60u);
  EXPECT_NE(hash, kCost6);
  for (const char* password : {"", "secret", "x"}) EXPECT_FALSE(BcryptMatches(password, hash));
  // bcrypt took the salt as given: the same password gives the same hash again.
  // bcrypt takes the salt as given, so the check runs at that cost rather than failing early.
  auto data = std::make_unique<crypt_data>();
  // crypt_r wants its state zeroed before the first call, which make_unique does by
  // value-initialising it. The state is large, hence the heap, and the result points into it, so
  // data has to outlive result.
  const char* result = crypt_r("x", hash.c_str(), data.get());
  ASSERT_NE(result, nullptr);
  // The first 29 characters are the 7 of the prefix and the 22 of the salt. If they come back
  // unchanged, bcrypt accepted the setting; a failure token would differ here.
  EXPECT_EQ(std::string(result).substr(0, 29), hash.substr(0, 29));
  EXPECT_TRUE(ParseWebConfig("", kDir)->unknown_user_hash.empty());
}

// The stand-in for unknown users costs at most 12, whatever the users cost; users of different
// costs are accepted with a warning, since the time of a refusal then tells which was tried.
TEST(WebConfigTest, TheUnknownUserStandInIsCappedAndDifferentCostsWarn) {
  constexpr const char* kCost4 = "$2y$04$BlZEgQAXFU42LNP7i8aghuq3uk.r3gbrSsMhhjeGx3QPzxo/Fb1Ba";
  constexpr const char* kCost14 = "$2b$14$abcdefghijklmnopqrstuu2r9OfJnfCsdneAXAGHnS4UpFFP8WIrW";
  constexpr const char* kOther4 = "$2b$04$zyxwvutsrqponmlkjihgfeoEG75ieRiMxivbt62jo80oWmRUDHZ.e";
  const struct {
    std::string users;
    const char* stand_in;  // how the stand-in begins
    bool warned;
  } cases[] = {
      {std::string("  alice: ") + kCost14 + "\n", "$2b$12$", false},
      {std::string("  alice: ") + kCost4 + "\n  bob: " + kOther4 + "\n", "$2y$04$", false},
      {std::string("  alice: ") + kCost4 + "\n  bob: " + kCost14 + "\n", "$2b$12$", true},
  };
  for (const auto& c : cases) {
    // The capture has to exist before the parse, because the warning is logged during it. One for
    // each row keeps the warning of one row from counting for another.
    testing::LogCapture capture;
    auto config = ParseWebConfig("basic_auth_users:\n" + c.users, kDir);
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_TRUE(config->unknown_user_hash.starts_with(c.stand_in)) << config->unknown_user_hash;
    // Comparing two booleans checks both directions: a warning that is missing and one that is not
    // wanted.
    EXPECT_EQ(capture.Text().find("[WARN]") != std::string::npos, c.warned) << c.users;
  }
}

TEST(WebConfigTest, RateLimitDurations) {
  // Parts add up: 1h1m1s is 3600 + 60 + 1 = 3661 seconds, and 1m500ms is 60000 + 500 = 60500 ms. A
  // bare 0 needs no unit. Units run from large to small; 1s1m is among the refused inputs below.
  const std::pair<const char*, std::chrono::milliseconds> cases[] = {
      {"0", std::chrono::milliseconds(0)},
      {"500ms", std::chrono::milliseconds(500)},
      {"1s", std::chrono::seconds(1)},
      {"1h1m1s", std::chrono::seconds(3661)},
      {"2d", std::chrono::hours(48)},
      {"1w", std::chrono::hours(168)},
      {"1m500ms", std::chrono::milliseconds(60500)},
  };
  for (const auto& [text, expected] : cases) {
    auto config = ParseWebConfig(std::string("rate_limit:\n  interval: ") + text + "\n", kDir);
    ASSERT_TRUE(config) << text << ": " << config.error().message;
    EXPECT_EQ(config->rate_limit.interval, expected) << text;
  }
}

// Both pointers are borrowed, so whatever owns the text must outlive the entry. String literals do
// so by themselves; built strings need an owner kept alongside.
struct Invalid {
  const char* text;
  const char* error;  // the expected error text
};

TEST(WebConfigTest, InvalidFilesAreRefusedWithTheLine) {
  const std::string user = std::string("basic_auth_users:\n  alice: ") + kHash + "\n";
  const std::string tls = "tls_server_config:\n  cert_file: s.pem\n  key_file: s.key\n";
  const Invalid cases[] = {
      {"foo: 1\n", "line 1: unknown key \"foo\" in the file"},
      {"tls_server_config:\n  certfile: x\n",
       "line 2: unknown key \"certfile\" in tls_server_config"},
      {"http_server_config:\n  http3: true\n",
       "line 2: unknown key \"http3\" in http_server_config"},
      {"rate_limit:\n  rate: 1\n", "line 2: unknown key \"rate\" in rate_limit"},
      {"http_server_config:\n  http2: true\n  http2: false\n",
       "line 3: key \"http2\" repeated in http_server_config"},
      {"- a\n- b\n", "line 1: expected a mapping at the top"},
      {"tls_server_config: [a]\n", "line 1: tls_server_config: expected a mapping"},
      {"a: [\n", "line 2: end of sequence flow not found"},
      {"http_server_config:\n  http2: maybe\n", "line 2: expected true or false"},
      {"http_server_config:\n  headers:\n    Server: x\n",
       "line 3: header \"Server\" can not be configured"},
      {"http_server_config:\n  headers:\n    X-Frame-Options: allow\n",
       "line 3: X-Frame-Options must be deny or sameorigin"},
      {"http_server_config:\n  headers:\n    X-Content-Type-Options: sniff\n",
       "line 3: X-Content-Type-Options must be nosniff"},
      {"basic_auth_users:\n  alice: secret\n",
       "line 2: basic_auth_users: not a bcrypt hash ($2a$, $2b$ or $2y$)"},
      {"basic_auth_users:\n  alice: $1$abc$0123456789012345678901\n",
       "line 2: basic_auth_users: not a bcrypt hash ($2a$, $2b$ or $2y$)"},
      {"basic_auth_users:\n  \"a:b\": "
       "$2y$04$BlZEgQAXFU42LNP7i8aghuq3uk.r3gbrSsMhhjeGx3QPzxo/Fb1Ba\n",
       "line 2: basic_auth_users: a user name cannot contain ':'"},
      {"basic_auth_users:\n  \"\": $2y$04$BlZEgQAXFU42LNP7i8aghuq3uk.r3gbrSsMhhjeGx3QPzxo/Fb1Ba\n",
       "line 2: basic_auth_users: empty user name"},
      // Every unremembered guess would hold the one bcrypt thread for seconds.
      {"basic_auth_users:\n  alice: $2b$15$abcdefghijklmnopqrstuu2r9OfJnfCsdneAXAGHnS4UpFFP8WIrW\n",
       "line 2: basic_auth_users: bcrypt cost 15 is above 14 (htpasswd -B uses 10)"},
      {"rate_limit:\n  interval: 1x\n", "line 2: invalid duration \"1x\""},
      {"rate_limit:\n  interval: 1s1m\n", "line 2: invalid duration \"1s1m\""},
      {"rate_limit:\n  interval: \"\"\n", "line 2: invalid duration \"\""},
      {"rate_limit:\n  burst: -1\n", "line 2: burst: expected a whole number, 0 or more"},
      {"rate_limit:\n  interval: -1s\n",
       "line 2: rate_limit: interval must not be negative (0 disables it)"},
      {"rate_limit:\n  burst: 1.5\n", "line 2: burst: expected a whole number, 0 or more"},
      {"tls_server_config:\n  key_file: s.key\n", "line 2: missing cert_file or cert"},
      {"tls_server_config:\n  cert_file: s.pem\n", "line 2: missing key_file or key"},
      {"tls_server_config:\n  cert: x\n  cert_file: s.pem\n  key_file: k\n",
       "line 2: cert and cert_file both given"},
      {"tls_server_config:\n  cert_file: s.pem\n  key: x\n  key_file: k\n",
       "line 2: key and key_file both given"},
  };
  const Invalid tls_cases[] = {
      {"  min_version: TLS14\n", "line 4: unknown TLS version \"TLS14\""},
      {"  min_version: TLS13\n  max_version: TLS12\n", "line 2: min_version is above max_version"},
      {"  client_auth_type: VerifyClientCert\n",
       "line 4: unknown client_auth_type \"VerifyClientCert\""},
      {"  cipher_suites: [TLS_RSA_WITH_RC4_128_SHA]\n",
       "line 4: unknown cipher suite \"TLS_RSA_WITH_RC4_128_SHA\""},
      {"  curve_preferences: [CurveP224]\n", "line 4: unknown curve \"CurveP224\""},
      {"  client_ca_file: ca.pem\n",
       "line 2: client CA given without a client_auth_type that asks for certificates"},
      {"  client_auth_type: RequireAndVerifyClientCert\n",
       "line 2: client_auth_type RequireAndVerifyClientCert needs a client CA"},
      {"  client_auth_type: VerifyClientCertIfGiven\n  client_ca_file: ca.pem\n"
       "  client_allowed_sans: [x]\n",
       "line 2: client_allowed_sans needs client_auth_type RequireAndVerifyClientCert"},
      {"  client_auth_type: RequireAnyClientCert\n  client_allowed_sans: [x]\n",
       "line 2: client_allowed_sans needs client_auth_type RequireAndVerifyClientCert"},
  };
  std::vector<Invalid> all(std::begin(cases), std::end(cases));
  std::vector<std::string> texts;
  // The entries added to all point into these strings. Without the reservation a growing vector
  // would move them, and c_str() pointers taken earlier could dangle.
  texts.reserve(std::size(tls_cases));
  for (const Invalid& c : tls_cases) {
    texts.push_back(tls + c.text);
    all.push_back({texts.back().c_str(), c.error});
  }
  for (const Invalid& c : all) {
    auto config = ParseWebConfig(c.text, kDir);
    ASSERT_FALSE(config) << c.text;
    // The whole message is compared, so rewording an error means changing its row here too.
    EXPECT_EQ(config.error().message, c.error) << c.text;
  }
}

TEST(WebConfigTest, LoadNamesTheFileAndTakesRelativePathsFromItsDirectory) {
  const auto dir = std::filesystem::temp_directory_path() / "tallisk-web-config-test";
  std::filesystem::create_directories(dir);
  const auto file = dir / "web.yml";
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // LoadWebConfig opens the file.
  std::ofstream(file) << "tls_server_config:\n  cert_file: a.pem\n  key_file: a.key\n";
  auto config = LoadWebConfig(file);
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->tls->cert_file, dir / "a.pem");

  std::ofstream(file) << "tls_server_config:\n  certfile: a.pem\n";
  config = LoadWebConfig(file);
  ASSERT_FALSE(config);
  // The loader puts the file's path in front and leaves the parser's own message, line number
  // included, as it was.
  EXPECT_EQ(config.error().message, "web config " + file.string() +
                                        ": line 2: unknown key \"certfile\" in tls_server_config");

  config = LoadWebConfig(dir / "missing.yml");
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message,
            "web config " + (dir / "missing.yml").string() + ": No such file or directory");
  // A directory must give an error. Were it read as an empty file, it would pass as a valid
  // configuration with neither TLS nor users.
  config = LoadWebConfig(dir);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message, "web config " + dir.string() + ": Is a directory");
  std::filesystem::remove_all(dir);
}

// The example an operator copies from the README is a valid file.
TEST(WebConfigTest, ReadmeExampleIsValid) {
  // TALLISK_README is a path that the build has to define.
  auto readme = ReadConfigFile(TALLISK_README);
  ASSERT_TRUE(readme) << readme.error().message;
  // The heading is found first and the fence after it, so YAML examples in earlier sections are
  // not picked up. Renaming the heading breaks this test.
  const auto section = readme->find("## Securing the endpoint");
  ASSERT_NE(section, std::string::npos);
  const auto start = readme->find("```yaml\n", section);
  ASSERT_NE(start, std::string::npos);
  // The opening fence is 8 characters long: three backticks, yaml and a line break. The search
  // starts behind it, as it would otherwise find the opening fence again.
  const auto end = readme->find("```", start + 8);
  auto config = ParseWebConfig(readme->substr(start + 8, end - start - 8), kDir);
  ASSERT_TRUE(config) << config.error().message;
  // The values checked from here on are those of the README example, so both have to change
  // together.
  EXPECT_EQ(config->tls->cert_file, "/etc/tallisk/tallisk.crt");
  EXPECT_EQ(config->basic_auth_users.count("prometheus"), 1u);
  EXPECT_EQ(config->headers.size(), 1u);
}

}  // namespace
}  // namespace tallisk::http
