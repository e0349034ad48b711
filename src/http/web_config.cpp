#include "http/web_config.h"

#include <fcntl.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <set>
#include <span>
#include <system_error>

#include "http/basic_auth.h"
#include "log/format.h"
#include "log/logger.h"
#include "util/ascii.h"

namespace tallisk::http {
namespace {

using Node = YAML::Node;

std::string At(const Node& node) {
  return node.Mark().line >= 0 ? log::Format("line %d: ", node.Mark().line + 1) : std::string();
}

std::unexpected<Error> FailAt(const Node& node, std::string_view problem) {
  return Fail(At(node) + std::string(problem));
}

// Names as the file spells them, mapped to what OpenSSL calls the same thing.
struct Name {
  std::string_view file;
  // Empty for a name that is accepted but has nothing to pass on; Names drops it.
  std::string_view openssl;
};

// The suites the format accepts for TLS 1.2 and below.
constexpr Name kCipherSuites[] = {
    {"TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA"},
    {"TLS_RSA_WITH_AES_256_CBC_SHA", "AES256-SHA"},
    {"TLS_RSA_WITH_AES_128_GCM_SHA256", "AES128-GCM-SHA256"},
    {"TLS_RSA_WITH_AES_256_GCM_SHA384", "AES256-GCM-SHA384"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA-AES128-SHA"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA-AES256-SHA"},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA-AES128-SHA"},
    {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA-AES256-SHA"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256"},
    {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384"},
    {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384"},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA-CHACHA20-POLY1305"},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305"},
    // TLS 1.3 suites are accepted and, as they are not configurable, change nothing.
    {"TLS_AES_128_GCM_SHA256", ""},
    {"TLS_AES_256_GCM_SHA384", ""},
    {"TLS_CHACHA20_POLY1305_SHA256", ""},
};

constexpr Name kCurves[] = {
    {"CurveP256", "P-256"},
    {"CurveP384", "P-384"},
    {"CurveP521", "P-521"},
    {"X25519", "X25519"},
};

constexpr std::pair<std::string_view, TLSVersion> kVersions[] = {
    {"TLS10", TLSVersion::kTLS10},
    {"TLS11", TLSVersion::kTLS11},
    {"TLS12", TLSVersion::kTLS12},
    {"TLS13", TLSVersion::kTLS13},
};

constexpr std::pair<std::string_view, ClientAuth> kClientAuth[] = {
    {"NoClientCert", ClientAuth::kNoClientCert},
    {"RequestClientCert", ClientAuth::kRequestClientCert},
    {"RequireAnyClientCert", ClientAuth::kRequireAnyClientCert},
    {"VerifyClientCertIfGiven", ClientAuth::kVerifyClientCertIfGiven},
    {"RequireAndVerifyClientCert", ClientAuth::kRequireAndVerifyClientCert},
};

// The security headers an operator may set; an empty value leaves the header out.
constexpr std::string_view kHeaders[] = {
    "Strict-Transport-Security", "X-Frame-Options",         "X-Content-Type-Options",
    "X-XSS-Protection",          "Content-Security-Policy",
};

// A key with nothing after it is a null node and reads as the empty string, the same as "".
// Numbers are scalars too and come back as they were spelled.
Result<std::string> Text(const Node& node) {
  if (node.IsNull()) return std::string();
  if (!node.IsScalar()) return FailAt(node, "expected a text");
  return node.Scalar();
}

// Unlike Text, a null node is refused here, so a key left without a value is an error. yaml-cpp
// also takes spellings such as yes/no and on/off.
Result<bool> Bool(const Node& node) {
  bool value = false;
  if (!node.IsScalar() || !YAML::convert<bool>::decode(node, value)) {
    return FailAt(node, "expected true or false");
  }
  return value;
}

// A null node is an empty list, and one bad item fails the whole list with that item's line. A
// null item becomes an empty string.
Result<std::vector<std::string>> Texts(const Node& node) {
  std::vector<std::string> out;
  if (node.IsNull()) return out;
  if (!node.IsSequence()) return FailAt(node, "expected a list");
  for (const Node& item : node) {
    auto text = Text(item);
    if (!text) return std::unexpected(text.error());
    out.push_back(std::move(*text));
  }
  return out;
}

// Each of `names` looked up in `table`, as the OpenSSL names.
Result<std::vector<std::string>> Names(const Node& node, std::span<const Name> table,
                                       std::string_view what) {
  // Texts returns plain strings without their nodes, so an unknown name is reported at the line of
  // the list and quoted in the message to tell it apart.
  auto texts = Texts(node);
  if (!texts) return std::unexpected(texts.error());
  std::vector<std::string> out;
  for (const std::string& text : *texts) {
    auto it =
        std::find_if(table.begin(), table.end(), [&](const Name& n) { return n.file == text; });
    if (it == table.end()) return FailAt(node, log::Format("unknown %s \"%s\"", what, text));
    // A list holding only TLS 1.3 suites comes out empty, which later code cannot tell from no
    // list at all: the default cipher list then applies.
    if (!it->openssl.empty()) out.emplace_back(it->openssl);
  }
  return out;
}

// The spelling must match exactly, case included. The empty string is in none of the tables, so a
// null or empty value is an error unless the caller handles it first, as client_auth_type does.
template <class E, std::size_t N>
Result<E> Enum(const Node& node, const std::pair<std::string_view, E> (&table)[N],
               std::string_view what) {
  auto text = Text(node);
  if (!text) return std::unexpected(text.error());
  for (const auto& [name, value] : table) {
    if (name == *text) return value;
  }
  return FailAt(node, log::Format("unknown %s \"%s\"", what, *text));
}

// Durations as Prometheus writes them: units from years down to milliseconds, each at most
// once and in that order ("1h30m", "500ms"), or a bare "0".
Result<std::chrono::nanoseconds> Duration(const Node& node) {
  auto text = Text(node);
  if (!text) return std::unexpected(text.error());
  std::string_view rest = *text;
  // The one number allowed without a unit; "0s" goes through the loop below like any other
  // duration.
  if (rest == "0") return std::chrono::nanoseconds(0);
  using std::chrono::milliseconds;
  // Milliseconds per unit. A year is a flat 365 days.
  constexpr std::pair<std::string_view, std::int64_t> kUnits[] = {
      {"y", 365LL * 24 * 3600 * 1000},
      {"w", 7LL * 24 * 3600 * 1000},
      {"d", 24LL * 3600 * 1000},
      {"h", 3600LL * 1000},
      {"ms", 1},
      {"m", 60LL * 1000},
      {"s", 1000},
  };
  // Written order differs from the table only for "ms", which must be tried before "m".
  constexpr int kRank[] = {0, 1, 2, 3, 6, 4, 5};
  std::int64_t total = 0;
  int last = -1;
  const auto bad = [&] { return FailAt(node, log::Format("invalid duration \"%s\"", *text)); };
  // Without this an empty value would skip the loop and pass as a duration of zero.
  if (rest.empty()) return bad();
  while (!rest.empty()) {
    std::int64_t n = 0;
    // Fails on a missing number, as in "h", and on one too large for 64 bits.
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    if (ec != std::errc() || end == rest.data()) return bad();
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    int unit = 0;
    while (unit < 7 && !rest.starts_with(kUnits[unit].first)) ++unit;
    // Ranks must rise strictly, which refuses both repeated and misordered units: "1h30m" goes 3,
    // 4 and passes, "30m1h" goes 4, 3 and "1h1h" goes 3, 3. The test for 7 comes first because
    // kRank has no such entry; a number without a unit, such as "30", ends up there.
    if (unit == 7 || kRank[unit] <= last) return bad();
    last = kRank[unit];
    rest.remove_prefix(kUnits[unit].first.size());
    // The upper bound is what still fits 64 bits once turned into nanoseconds: 9,223,372,036,854
    // ms. Dividing the room left by the unit avoids a product that could itself overflow. "292y"
    // is 9,208,512,000,000 ms and passes; "293y" is refused.
    if (n > (INT64_MAX / 1'000'000 - total) / kUnits[unit].second) return bad();
    total += n * kUnits[unit].second;
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(milliseconds(total));
}

// A table of a section's keys: each entry reads one value into the section.
template <class S>
struct Key {
  std::string_view name;
  // Reads the key's value into the section, or returns an error that already carries its line.
  std::function<Status(const Node&, S&)> read;
};

// Assigns the value of `parse` to the member.
template <class S, class T, class F>
Key<S> Field(std::string_view name, T S::*member, F parse) {
  // The member pointer and the parser are captured by copy, as the entry is used after this call
  // has returned. The member is assigned only when parsing succeeded, so a failed value leaves it
  // as it was.
  return {name, [member, parse](const Node& node, S& s) -> Status {
            auto value = parse(node);
            if (!value) return std::unexpected(value.error());
            s.*member = std::move(*value);
            return {};
          }};
}

// Reads a mapping through its key table; unknown and repeated keys are errors.
template <class S>
Status Section(const Node& node, std::string_view section, std::span<const Key<S>> keys, S& out) {
  // A section that is named but left empty keeps its defaults. Callers spell out S, because a
  // plain array of keys does not let the compiler deduce it through the span.
  if (node.IsNull()) return {};
  if (!node.IsMap()) return FailAt(node, log::Format("%s: expected a mapping", section));
  std::set<std::string, std::less<>> seen;
  for (auto it = node.begin(); it != node.end(); ++it) {
    // A key that is itself a list or mapping becomes the empty name, which no table holds, so it
    // is reported as unknown.
    const std::string name = it->first.IsScalar() ? it->first.Scalar() : std::string();
    auto key =
        std::find_if(keys.begin(), keys.end(), [&](const Key<S>& k) { return k.name == name; });
    if (key == keys.end()) {
      return FailAt(it->first, log::Format("unknown key \"%s\" in %s", name, section));
    }
    // Tested before the value is read, so a second occurrence cannot overwrite what the first one
    // set.
    if (!seen.insert(name).second) {
      return FailAt(it->first, log::Format("key \"%s\" repeated in %s", name, section));
    }
    // Keys read before a failure have already changed `out`; callers must throw it away on error,
    // as Parse does by returning only the error.
    if (auto read = key->read(it->second, out); !read) return read;
  }
  return {};
}

// Checks the form alone, not whether a password matches. The length test has to come first: it
// makes the fixed positions below valid.
bool IsBcryptHash(std::string_view hash) {
  // "$2b$10$" followed by 22 characters of salt and 31 of hash in bcrypt's base64 alphabet.
  if (hash.size() != 60 || !hash.starts_with("$2") || hash[3] != '$' || hash[6] != '$')
    return false;
  if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') return false;
  // "$2b$10$" gives 1 * 10 + 0 = 10. The value means something only if both characters are digits,
  // which the next condition tests before it looks at the cost.
  const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
  if (hash[4] < '0' || hash[4] > '9' || hash[5] < '0' || hash[5] > '9' || cost < 4 || cost > 31) {
    return false;
  }
  // From position 7 on, 60 - 7 = 53 characters remain, the 22 of salt and 31 of hash.
  return std::all_of(hash.begin() + 7, hash.end(), [](char c) {
    return c == '.' || c == '/' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= '0' && c <= '9');
  });
}

// What the file's tls_server_config holds before its policy is checked.
struct TLSSection {
  TLSServerConfig tls;
  bool any = false;  // a key that asks for TLS was given
};

Status ReadTLS(const Node& node, const std::filesystem::path& directory, TLSServerConfig& out,
               bool& any) {
  using T = TLSServerConfig;
  const auto text = [](const Node& n) { return Text(n); };
  const auto path = [&directory](const Node& n) -> Result<std::filesystem::path> {
    auto t = Text(n);
    if (!t) return std::unexpected(t.error());
    if (t->empty()) return std::filesystem::path();
    return (directory / *t).lexically_normal();
  };
  const Key<T> keys[] = {
      Field("cert", &T::cert, text),
      Field("key", &T::key, text),
      Field("client_ca", &T::client_ca, text),
      Field("cert_file", &T::cert_file, path),
      Field("key_file", &T::key_file, path),
      Field("client_ca_file", &T::client_ca_file, path),
      Field("client_auth_type", &T::client_auth,
            [](const Node& n) -> Result<ClientAuth> {
              // An empty value is the default policy.
              if (n.IsNull() || (n.IsScalar() && n.Scalar().empty())) {
                return ClientAuth::kNoClientCert;
              }
              return Enum(n, kClientAuth, "client_auth_type");
            }),
      Field("client_allowed_sans", &T::client_allowed_sans, Texts),
      Field("min_version", &T::min_version,
            [](const Node& n) { return Enum(n, kVersions, "TLS version"); }),
      Field("max_version", &T::max_version,
            [](const Node& n) { return Enum(n, kVersions, "TLS version"); }),
      Field("cipher_suites", &T::cipher_suites,
            [](const Node& n) { return Names(n, kCipherSuites, "cipher suite"); }),
      Field("prefer_server_cipher_suites", &T::prefer_server_cipher_suites, Bool),
      Field("curve_preferences", &T::curve_preferences,
            [](const Node& n) { return Names(n, kCurves, "curve"); }),
  };
  if (auto read = Section<T>(node, "tls_server_config", keys, out); !read) return read;
  any = !out.cert.empty() || !out.key.empty() || !out.client_ca.empty() || !out.cert_file.empty() ||
        !out.key_file.empty() || !out.client_ca_file.empty() ||
        out.client_auth != ClientAuth::kNoClientCert;
  return {};
}

// The rules that tie the TLS keys together.
Status CheckTLS(const Node& node, const TLSServerConfig& t) {
  if (!t.cert.empty() && !t.cert_file.empty()) return FailAt(node, "cert and cert_file both given");
  if (!t.key.empty() && !t.key_file.empty()) return FailAt(node, "key and key_file both given");
  if (!t.client_ca.empty() && !t.client_ca_file.empty()) {
    return FailAt(node, "client_ca and client_ca_file both given");
  }
  if (t.cert.empty() && t.cert_file.empty()) return FailAt(node, "missing cert_file or cert");
  if (t.key.empty() && t.key_file.empty()) return FailAt(node, "missing key_file or key");
  const bool ca = !t.client_ca.empty() || !t.client_ca_file.empty();
  const bool verifies = t.client_auth == ClientAuth::kVerifyClientCertIfGiven ||
                        t.client_auth == ClientAuth::kRequireAndVerifyClientCert;
  if (ca && t.client_auth == ClientAuth::kNoClientCert) {
    return FailAt(node, "client CA given without a client_auth_type that asks for certificates");
  }
  // Requiring a certificate checked only against the public roots would let in anyone who
  // holds a publicly issued one. An optional certificate grants nothing a client without one
  // lacks, so that policy may check it against the system's roots.
  if (verifies && !ca && t.client_auth == ClientAuth::kRequireAndVerifyClientCert) {
    return FailAt(node, "client_auth_type RequireAndVerifyClientCert needs a client CA");
  }
  // A name is worth checking only on a certificate that must be sent and whose chain is
  // verified: anyone can make a certificate naming anything.
  if (!t.client_allowed_sans.empty() && t.client_auth != ClientAuth::kRequireAndVerifyClientCert) {
    return FailAt(node, "client_allowed_sans needs client_auth_type RequireAndVerifyClientCert");
  }
  if (t.min_version > t.max_version) return FailAt(node, "min_version is above max_version");
  return {};
}

Status ReadHTTP(const Node& node, WebConfig& out) {
  const Key<WebConfig> keys[] = {
      Field("http2", &WebConfig::http2, Bool),
      {"headers",
       [](const Node& n, WebConfig& c) -> Status {
         if (n.IsNull()) return {};
         if (!n.IsMap()) return FailAt(n, "headers: expected a mapping");
         std::set<std::string, std::less<>> seen;
         for (auto it = n.begin(); it != n.end(); ++it) {
           const std::string name = it->first.IsScalar() ? it->first.Scalar() : std::string();
           if (std::find(std::begin(kHeaders), std::end(kHeaders), name) == std::end(kHeaders)) {
             return FailAt(it->first, log::Format("header \"%s\" can not be configured", name));
           }
           if (!seen.insert(name).second) {
             return FailAt(it->first, log::Format("header \"%s\" repeated", name));
           }
           auto value = Text(it->second);
           if (!value) return std::unexpected(value.error());
           if (value->empty()) continue;
           if (value->find_first_of("\r\n") != std::string::npos) {
             return FailAt(it->second, log::Format("header \"%s\": line break in value", name));
           }
           std::string lower = *value;
           for (char& ch : lower) ch = util::AsciiLower(ch);
           if (name == "X-Content-Type-Options" && lower != "nosniff") {
             return FailAt(it->second, "X-Content-Type-Options must be nosniff");
           }
           if (name == "X-Frame-Options" && lower != "deny" && lower != "sameorigin") {
             return FailAt(it->second, "X-Frame-Options must be deny or sameorigin");
           }
           c.headers.push_back({name, std::move(*value)});
         }
         return {};
       }},
  };
  return Section<WebConfig>(node, "http_server_config", keys, out);
}

Status ReadUsers(const Node& node, WebConfig& out) {
  if (node.IsNull()) return {};
  if (!node.IsMap()) return FailAt(node, "basic_auth_users: expected a mapping");
  for (auto it = node.begin(); it != node.end(); ++it) {
    auto user = Text(it->first);
    if (!user) return std::unexpected(user.error());
    auto hash = Text(it->second);
    if (!hash) return std::unexpected(hash.error());
    // The hash is not secret, but a user name is no business of the log: name it by line only.
    if (!IsBcryptHash(*hash)) {
      return FailAt(it->second, "basic_auth_users: not a bcrypt hash ($2a$, $2b$ or $2y$)");
    }
    if (user->empty()) return FailAt(it->first, "basic_auth_users: empty user name");
    // Each unremembered check holds the one bcrypt thread for 2^cost rounds: at 15 that is
    // seconds a guess, and anonymous guesses would crowd out the scraper.
    if (const int cost = BcryptCost(*hash); cost > kMaxBcryptCost) {
      return FailAt(it->second,
                    log::Format("basic_auth_users: bcrypt cost %d is above %d (htpasswd "
                                "-B uses 10)",
                                cost, kMaxBcryptCost));
    }
    if (user->find(':') != std::string::npos) {
      return FailAt(it->first, "basic_auth_users: a user name cannot contain ':'");
    }
    if (!out.basic_auth_users.emplace(std::move(*user), std::move(*hash)).second) {
      return FailAt(it->first, "basic_auth_users: user repeated");
    }
  }
  return {};
}

// Reads straight into out.rate_limit, so keys the file leaves out keep their defaults.
Status ReadRateLimit(const Node& node, WebConfig& out) {
  using R = RateLimit;
  const Key<R> keys[] = {
      Field("interval", &R::interval, Duration),
      Field("burst", &R::burst,
            [](const Node& n) -> Result<int> {
              int value = 0;
              // Null, text that is no integer and negative numbers all fail; 0 is accepted.
              if (!n.IsScalar() || !YAML::convert<int>::decode(n, value) || value < 0) {
                return FailAt(n, "burst: expected a whole number, 0 or more");
              }
              return value;
            }),
  };
  if (auto read = Section<R>(node, "rate_limit", keys, out.rate_limit); !read) return read;
  // Duration lets a minus sign through, since from_chars accepts one: "-5s" arrives here as a
  // negative interval and is refused.
  if (out.rate_limit.interval.count() < 0) {
    return FailAt(node["interval"], "rate_limit: interval must not be negative (0 disables it)");
  }
  return {};
}

Result<WebConfig> Parse(const Node& root, const std::filesystem::path& directory) {
  WebConfig config;
  if (root.IsNull()) return config;
  if (!root.IsMap()) return FailAt(root, "expected a mapping at the top");
  TLSServerConfig tls;
  bool tls_asked = false;
  Node tls_node;
  const Key<WebConfig> keys[] = {
      {"tls_server_config",
       [&](const Node& n, WebConfig&) {
         tls_node = n;
         return ReadTLS(n, directory, tls, tls_asked);
       }},
      {"http_server_config", ReadHTTP},
      {"basic_auth_users", ReadUsers},
      {"rate_limit", ReadRateLimit},
  };
  if (auto read = Section<WebConfig>(root, "the file", keys, config); !read) {
    return std::unexpected(read.error());
  }
  config.unknown_user_hash = UnknownUserHash(config.basic_auth_users);
  if (CostsDiffer(config.basic_auth_users)) {
    log::Warn(
        "web config: the users' bcrypt costs differ, so how long a refusal takes tells which user "
        "was tried (hash every password at the same cost to hide it)");
  }
  // A section that names neither certificate nor key nor client policy leaves TLS off.
  if (tls_asked) {
    if (auto checked = CheckTLS(tls_node, tls); !checked) return std::unexpected(checked.error());
    config.tls = std::move(tls);
  }
  return config;
}

}  // namespace

// The files the TLS settings name, as ReadTLS resolved them. Certificates and keys written inline
// have no file and are left out; without TLS the list is empty.
std::vector<std::filesystem::path> WebConfig::Files() const {
  std::vector<std::filesystem::path> files;
  if (!tls) return files;
  for (const auto* p : {&tls->cert_file, &tls->key_file, &tls->client_ca_file}) {
    if (!p->empty()) files.push_back(*p);
  }
  return files;
}

// Errors hold only the reason, not the file name, which the callers put in front.
Result<std::string> ReadConfigFile(const std::filesystem::path& file) {
  // A configuration file or a PEM file is small; anything larger is a mistake (a device, a log).
  constexpr std::size_t kMaxSize = std::size_t{16} << 20;
  // O_CLOEXEC keeps the descriptor from leaking into programs this process starts.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(std::generic_category().message(errno));
  // Closes the descriptor on every way out of the loop below, errors included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before any data came; that is no failure, so it is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(std::generic_category().message(errno));
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
    // Tested after each block, so at most one buffer beyond the limit is ever held, and an endless
    // source such as a device stops here. A file of exactly 16 MiB still passes.
    if (text.size() > kMaxSize) return Fail("file too large");
  }
}

// The try block covers the walk through the nodes as well as the loading, so a yaml-cpp exception
// from either becomes an ordinary error.
Result<WebConfig> ParseWebConfig(std::string_view text, const std::filesystem::path& directory) {
  // yaml-cpp reports malformed YAML by throwing; the error text carries the line.
  try {
    return Parse(YAML::Load(std::string(text)), directory);
  } catch (const YAML::Exception& e) {
    // Uses msg rather than what(), which already contains a position in yaml-cpp's own wording.
    // The line is counted from 0 here too, hence the + 1.
    return Fail(e.mark.line >= 0 ? log::Format("line %d: %s", e.mark.line + 1, e.msg)
                                 : std::string(e.msg));
  }
}

Result<WebConfig> LoadWebConfig(const std::filesystem::path& file) {
  const std::string name = file.string();
  auto text = ReadConfigFile(file);
  if (!text) return Fail(log::Format("web config %s: %s", name, text.error().message));
  // Made absolute before the parent is taken: "web.yml" alone has an empty parent. It also keeps
  // the resolved certificate paths valid if the working directory changes later.
  const auto directory = std::filesystem::absolute(file).parent_path();
  auto config = ParseWebConfig(*text, directory);
  if (!config) return Fail(log::Format("web config %s: %s", name, config.error().message));
  return config;
}

}  // namespace tallisk::http
