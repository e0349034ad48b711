#pragma once

#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// Checking basic-auth credentials against bcrypt hashes. bcrypt is slow on purpose (tens of
// milliseconds at cost 10), so a successful check is remembered and the next request with the
// same user, hash and password skips it. A failed check is remembered as well, so a client
// repeating a wrong password (a scraper with an old secret) costs one check, not one per request.
namespace tallisk::http {

enum class AuthOutcome {
  kAccepted,
  kNoCredentials,  // no Authorization header, or not a well-formed Basic one
  kUnknownUser,
  kWrongPassword,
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

// What a check of one request's credentials takes: decided at once (no or malformed credentials,
// or a success remembered), or a bcrypt run of `password` against `hash`, which the caller may
// run anywhere and hand to BasicAuth::Finish.
struct AuthPlan {
  std::optional<AuthResult> decided;
  std::string user;      // as sent
  bool known = false;    // a configured user
  std::string password;  // secret: never logged
  std::string hash;      // the user's, or the stand-in for an unknown user
  std::string key;  // the same for the same user as sent, hash and password; of no use elsewhere
};

// The highest bcrypt cost a configuration may use.
inline constexpr int kMaxBcryptCost = 14;
// The cost of the stand-in that unknown users are checked against is capped here, so guesses at
// names cost no more than a check at the tooling's usual cost allows for.
inline constexpr int kMaxUnknownUserCost = 12;

// The cost field of a well-formed bcrypt hash.
int BcryptCost(std::string_view hash);
// Whether `users` hold hashes of different costs.
bool CostsDiffer(const BasicAuthUsers& users);

// A well-formed bcrypt hash of the highest cost among `users` (at most kMaxUnknownUserCost) that
// no password matches: an unknown user is checked against it, so the time of the answer does not
// tell which users exist. Empty when there are no users.
std::string UnknownUserHash(const BasicAuthUsers& users);

// Checks credentials and remembers the successful checks.
//
// Synchronisation rule: any number of request threads call Check, Plan and Finish at once.
// `mutex_` guards `checked_` and `failed_` and is held only to look up or store one entry, never
// while bcrypt runs. The
// digest key and the matcher are written once by the constructor and read-only afterwards.
class BasicAuth {
 public:
  using Matcher = std::function<bool(std::string_view password, const std::string& hash)>;
  // Draws a random key for the password digests. `matches` is the slow check (a seam for tests).
  explicit BasicAuth(Matcher matches = BcryptMatches);

  // Checks the first Authorization header value of a request (null when it has none) on the
  // calling thread. An unknown user is checked against `unknown_hash`, or when that is empty
  // against the first user's hash.
  AuthResult Check(const BasicAuthUsers& users, const std::string* authorization,
                   std::string_view unknown_hash = {});

  // The first step of Check: what it takes to decide on these credentials.
  AuthPlan Plan(const BasicAuthUsers& users, const std::string* authorization,
                std::string_view unknown_hash) const;
  // The last step: the outcome once the bcrypt run of `plan` gave `matches`; a success is
  // remembered.
  AuthResult Finish(AuthPlan& plan, bool matches);

  // Drops every remembered check (the users may have changed).
  void Forget();
  // A new configuration: remembered successes of users whose hash it keeps stay, the rest go.
  void Keep(const BasicAuthUsers& users);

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
  // Keys (AuthPlan::key) of failed checks; emptied when full, so it stays small whatever is sent.
  std::set<std::string, std::less<>> failed_;
  static constexpr std::size_t kMaxFailed = 1024;
};

}  // namespace tallisk::http
