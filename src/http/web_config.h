#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"
#include "util/error.h"

// The endpoint's web configuration, in the YAML format shared by Prometheus exporters: TLS for
// the listener, optional client certificates, security headers, basic-auth users with bcrypt
// hashes and a request rate limit. A value of this type has passed every check that can be
// made without opening the files it names; tls_context.h opens them.
namespace tallisk::http {

// Client certificate policies, named as in the file.
enum class ClientAuth {
  kNoClientCert,
  kRequestClientCert,           // asked for, never checked
  kRequireAnyClientCert,        // required, never checked against a CA
  kVerifyClientCertIfGiven,     // optional, checked against the client CA when sent
  kRequireAndVerifyClientCert,  // required and checked against the client CA
};

// Protocol versions as OpenSSL numbers them (TLS1_VERSION ... TLS1_3_VERSION).
enum class TLSVersion : int { kTLS10 = 0x0301, kTLS11 = 0x0302, kTLS12 = 0x0303, kTLS13 = 0x0304 };

struct TLSServerConfig {
  // Each PEM comes either inline or from a file; paths are absolute (a relative path in the
  // file is taken from the directory of the configuration file).
  std::string cert;
  std::string key;  // secret: never logged
  std::string client_ca;
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
  std::filesystem::path client_ca_file;
  ClientAuth client_auth = ClientAuth::kNoClientCert;
  std::vector<std::string> client_allowed_sans;
  TLSVersion min_version = TLSVersion::kTLS12;
  TLSVersion max_version = TLSVersion::kTLS13;
  // OpenSSL names of the configured suites for TLS 1.2 and below, in the file's order; empty
  // keeps OpenSSL's defaults. TLS 1.3 suites are not configurable.
  std::vector<std::string> cipher_suites;
  bool prefer_server_cipher_suites = true;
  std::vector<std::string> curve_preferences;  // OpenSSL group names, in preference order
};

struct RateLimit {
  std::chrono::nanoseconds interval{0};  // between two requests; 0 disables the limit
  int burst = 0;
};

struct WebConfig {
  std::optional<TLSServerConfig> tls;  // absent: plain HTTP
  bool http2 = true;                   // accepted for compatibility; the server speaks HTTP/1.x
  std::vector<Header> headers;         // added to every response; blank values left out
  std::map<std::string, std::string, std::less<>> basic_auth_users;  // user -> bcrypt hash
  RateLimit rate_limit;
  // Checked for a user name not among the users, at the highest cost among theirs; random, so
  // no password matches it. Empty without users.
  std::string unknown_user_hash;

  // The files this configuration reads, besides itself: a change to any of them is a change
  // of the configuration.
  std::vector<std::filesystem::path> Files() const;
};

// Parses the YAML text of a configuration file that lies in `directory`. Unknown keys,
// repeated keys, values of the wrong kind and names the format does not know are errors that
// give the line.
Result<WebConfig> ParseWebConfig(std::string_view text, const std::filesystem::path& directory);

// The whole content of a file the configuration is or names; errors give the system's reason
// ("No such file or directory") without the path.
Result<std::string> ReadConfigFile(const std::filesystem::path& file);

// Reads and parses the file. Errors name the file: "web config /etc/x.yml: line 3: ...".
Result<WebConfig> LoadWebConfig(const std::filesystem::path& file);

}  // namespace tallisk::http
