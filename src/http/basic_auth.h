#pragma once

#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// Checking basic-auth credentials against bcrypt hashes. bcrypt is slow on purpose (tens of
// milliseconds at cost 10), so a successful check is remembered and the next request with the
// same user, hash and password skips it; a failed check is never remembered, so a wrong password
// always pays the full price.
namespace tallisk::http {

enum class AuthOutcome {
  Accepted,
  NoCredentials,  // no Authorization header, or not a well-formed Basic one
  UnknownUser,
  WrongPassword,
};

struct AuthResult {
  AuthOutcome outcome;
  std::string user;  // set only for a configured user: an unknown name may be a mistyped secret
};

// Whether `password` is the one `hash` ($2a$, $2b$ or $2y$ bcrypt) was made from, by the system's
// crypt library. A password with a NUL byte never matches: the library would see it cut short.
bool BcryptMatches(std::string_view password, const std::string& hash);

// Users and their hashes, as in the web configuration.
using BasicAuthUsers = std::map<std::string, std::string, std::less<>>;

// Checks credentials and remembers the successful checks.
//
// Synchronisation rule: any number of request threads call Check at once. `mutex_` guards
// `checked_` alone and is held only to look up or store one entry, never while bcrypt runs. The
// digest key and the matcher are written once by the constructor and read-only afterwards.
class BasicAuth {
 public:
  using Matcher = std::function<bool(std::string_view password, const std::string& hash)>;
  // Draws a random key for the password digests. `matches` is the slow check (a seam for tests).
  explicit BasicAuth(Matcher matches = BcryptMatches);

  // Checks the first Authorization header value of a request (null when it has none).
  AuthResult Check(const BasicAuthUsers& users, const std::string* authorization);

  // The number of remembered successful checks (tests).
  std::size_t RememberedForTesting() const;

 private:
  using Digest = std::array<unsigned char, 32>;
  // A keyed SHA-256 of the password: what is remembered is of no use outside this process.
  std::optional<Digest> DigestOf(std::string_view password) const;

  struct Checked {
    std::string hash;
    Digest digest;
  };
  const Matcher matches_;
  std::array<unsigned char, 32> key_{};
  mutable std::mutex mutex_;
  std::map<std::string, Checked, std::less<>> checked_;  // by user: the last password accepted
};

}  // namespace tallisk::http
