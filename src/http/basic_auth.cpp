#include "http/basic_auth.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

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

AuthResult BasicAuth::Check(const BasicAuthUsers& users, const std::string* authorization) {
  if (users.empty()) return {AuthOutcome::Accepted, {}};
  std::optional<BasicCredentials> credentials;
  if (authorization != nullptr) credentials = ParseBasicAuthorization(*authorization);
  if (!credentials) return {AuthOutcome::NoCredentials, {}};

  const auto user = users.find(credentials->user);
  const std::optional<Digest> digest = DigestOf(credentials->password);
  if (user != users.end() && digest) {
    std::lock_guard lock(mutex_);
    const auto it = checked_.find(credentials->user);
    if (it != checked_.end() && it->second.hash == user->second &&
        CRYPTO_memcmp(it->second.digest.data(), digest->data(), digest->size()) == 0) {
      return {AuthOutcome::Accepted, std::move(credentials->user)};
    }
  }
  // An unknown user costs a bcrypt run too, against a configured hash of the same cost, so the
  // time of the answer does not tell which users exist.
  const std::string& hash = user != users.end() ? user->second : users.begin()->second;
  const bool matches = matches_(credentials->password, hash);
  if (user == users.end()) return {AuthOutcome::UnknownUser, {}};
  if (!matches) return {AuthOutcome::WrongPassword, std::move(credentials->user)};
  if (digest) {
    std::lock_guard lock(mutex_);
    checked_.insert_or_assign(credentials->user, Checked{user->second, *digest});
  }
  return {AuthOutcome::Accepted, std::move(credentials->user)};
}

std::size_t BasicAuth::RememberedForTesting() const {
  std::lock_guard lock(mutex_);
  return checked_.size();
}

}  // namespace tallisk::http
