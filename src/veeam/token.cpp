/*
 * Keeps the current token pair behind one mutex. Readers get copies made under the lock, so a
 * later StoreTokens cannot change a text already handed out.
 */
#include "veeam/token.h"

#include <mutex>
#include <utility>

namespace tallisk::veeam {
namespace {

std::mutex tokensMutex;
TokenPair tokens;  // guarded by tokensMutex

}  // namespace

void StoreTokens(TokenPair pair) {
  std::lock_guard lock(tokensMutex);
  tokens = std::move(pair);
}

TokenPair CurrentTokens() {
  std::lock_guard lock(tokensMutex);
  return tokens;
}

std::string CurrentBearerToken() {
  std::lock_guard lock(tokensMutex);
  return tokens.bearer_token;
}

}  // namespace tallisk::veeam
