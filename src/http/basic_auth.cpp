#include "http/basic_auth.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "http/authorization.h"

namespace tallisk::http {

bool BcryptMatches(std::string_view password, const std::string& hash) {
  if (password.find('\0') != std::string_view::npos) return false;
  const std::string text(password);
  // 32 KiB of scratch space: on the heap, not on a request thread's stack.
  auto data = std::make_unique<crypt_data>();
  const char* result = crypt_r(text.c_str(), hash.c_str(), data.get());
  // Failures come back as null or as a text starting with '*', which no hash does.
  if (result == nullptr || result[0] == '*') return false;
  const std::size_t length = std::strlen(result);
  return length == hash.size() && CRYPTO_memcmp(result, hash.data(), length) == 0;
}

BasicAuth::BasicAuth(Matcher matches) : matches_(std::move(matches)) {
  if (RAND_bytes(key_.data(), static_cast<int>(key_.size())) != 1) {
    // Without randomness the digests are still correct, only not keyed.
    key_.fill(0);
  }
}

std::optional<BasicAuth::Digest> BasicAuth::DigestOf(std::string_view password) const {
  Digest out{};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned int length = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), key_.data(), key_.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), password.data(), password.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out.data(), &length) != 1) {
    return std::nullopt;  // then nothing is looked up or remembered
  }
  return out;
}

AuthPlan BasicAuth::Plan(const BasicAuthUsers& users, const std::string* authorization,
                         std::string_view unknown_hash) const {
  AuthPlan plan;
  if (users.empty()) {
    plan.decided = AuthResult{AuthOutcome::kAccepted, {}};
    return plan;
  }
  std::optional<BasicCredentials> credentials;
  if (authorization != nullptr) credentials = ParseBasicAuthorization(*authorization);
  if (!credentials) {
    plan.decided = AuthResult{AuthOutcome::kNoCredentials, {}};
    return plan;
  }
  const auto user = users.find(credentials->user);
  const std::optional<Digest> digest = DigestOf(credentials->password);
  plan.known = user != users.end();
  if (plan.known && digest) {
    std::lock_guard lock(mutex_);
    const auto it = checked_.find(credentials->user);
    if (it != checked_.end() && it->second.hash == user->second &&
        CRYPTO_memcmp(it->second.digest.data(), digest->data(), digest->size()) == 0) {
      plan.decided = AuthResult{AuthOutcome::kAccepted, std::move(credentials->user)};
      OPENSSL_cleanse(credentials->password.data(), credentials->password.size());
      return plan;
    }
  }
  // An unknown user costs a bcrypt run too, against a hash of the highest cost configured.
  plan.hash = plan.known              ? user->second
              : !unknown_hash.empty() ? std::string(unknown_hash)
                                      : users.begin()->second;
  plan.user = std::move(credentials->user);
  plan.password = std::move(credentials->password);
  // Without a digest the key still keeps apart what differs, only without hiding the password;
  // it never leaves the process either way.
  // The user name as sent is part of the key: a refusal remembered for one name must not answer
  // another, or how fast it comes would tell whether that name exists.
  plan.key = plan.user + '\0' + plan.hash + '\0';
  if (digest) {
    plan.key.append(reinterpret_cast<const char*>(digest->data()), digest->size());
    std::lock_guard lock(mutex_);
    if (failed_.contains(plan.key)) {
      OPENSSL_cleanse(plan.password.data(), plan.password.size());
      plan.decided = plan.known ? AuthResult{AuthOutcome::kWrongPassword, std::move(plan.user)}
                                : AuthResult{AuthOutcome::kUnknownUser, {}};
    }
  } else {
    plan.key += plan.password;
  }
  return plan;
}

AuthResult BasicAuth::Finish(AuthPlan& plan, bool matches) {
  if (plan.decided) return std::move(*plan.decided);
  const std::optional<Digest> digest = DigestOf(plan.password);
  OPENSSL_cleanse(plan.password.data(), plan.password.size());
  if (!matches || !plan.known) {
    // Only a key made of a digest is kept: the other kind holds the password itself.
    if (digest) {
      std::lock_guard lock(mutex_);
      if (failed_.size() >= kMaxFailed) failed_.clear();
      failed_.insert(plan.key);
    }
    if (!plan.known) return {AuthOutcome::kUnknownUser, {}};
    return {AuthOutcome::kWrongPassword, std::move(plan.user)};
  }
  if (digest) {
    std::lock_guard lock(mutex_);
    checked_.insert_or_assign(plan.user, Checked{plan.hash, *digest});
  }
  return {AuthOutcome::kAccepted, std::move(plan.user)};
}

AuthResult BasicAuth::Check(const BasicAuthUsers& users, const std::string* authorization,
                            std::string_view unknown_hash) {
  AuthPlan plan = Plan(users, authorization, unknown_hash);
  const bool matches = !plan.decided && matches_(plan.password, plan.hash);
  return Finish(plan, matches);
}

void BasicAuth::Forget() {
  std::lock_guard lock(mutex_);
  checked_.clear();
  failed_.clear();
}

int BcryptCost(std::string_view hash) {
  if (hash.size() < 7) return 0;
  return (hash[4] - '0') * 10 + (hash[5] - '0');
}

bool CostsDiffer(const BasicAuthUsers& users) {
  return std::adjacent_find(users.begin(), users.end(), [](const auto& a, const auto& b) {
           return BcryptCost(a.second) != BcryptCost(b.second);
         }) != users.end();
}

void BasicAuth::Keep(const BasicAuthUsers& users) {
  std::lock_guard lock(mutex_);
  std::erase_if(checked_, [&](const auto& entry) {
    const auto user = users.find(entry.first);
    return user == users.end() || user->second != entry.second.hash;
  });
  // Failed keys name their hash, so they could stay too; a new configuration is a fair moment to
  // let the table start small again.
  failed_.clear();
}

std::string UnknownUserHash(const BasicAuthUsers& users) {
  int cost = 0;
  std::string_view variant = "2b";
  for (const auto& [user, hash] : users) {
    const int c = BcryptCost(hash);
    if (c > cost) {
      cost = c;
      variant = std::string_view(hash).substr(1, 2);
    }
  }
  if (cost == 0) return {};
  cost = std::min(cost, kMaxUnknownUserCost);
  // A random salt and digest: bcrypt runs its full cost for any well-formed salt, and a random
  // digest matches no password. The salt's last symbol is '.', whose unused low bits are zero,
  // so the library takes the salt as given.
  static constexpr std::string_view kAlphabet =
      "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[53] = {};
  if (RAND_bytes(random, sizeof random) != 1) {
    for (std::size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(i * 7);
  }
  // "$2b$10$": the variant and the cost in two digits.
  std::string out = "$";
  out.append(variant);
  out += '$';
  out += static_cast<char>('0' + cost / 10);
  out += static_cast<char>('0' + cost % 10);
  out += '$';
  for (std::size_t i = 0; i < sizeof random; ++i) {
    out += i == 21 ? '.' : kAlphabet[random[i] % kAlphabet.size()];
  }
  return out;
}

std::size_t BasicAuth::RememberedForTesting() const {
  std::lock_guard lock(mutex_);
  return checked_.size();
}

}  // namespace tallisk::http
