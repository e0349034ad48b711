#include "veeam/token.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace tallisk::veeam {
namespace {

std::mutex tokensMutex;
std::condition_variable tokensStored;  // notified under tokensMutex by every store
TokenPair tokens;                      // guarded by tokensMutex

}  // namespace

void StoreTokens(TokenPair pair) {
  std::lock_guard lock(tokensMutex);
  tokens = std::move(pair);
  tokensStored.notify_all();
}

TokenPair CurrentTokens() {
  std::lock_guard lock(tokensMutex);
  return tokens;
}

std::string CurrentBearerToken() {
  std::lock_guard lock(tokensMutex);
  return tokens.bearer_token;
}

void WaitForBearerToken() {
  std::unique_lock lock(tokensMutex);
  tokensStored.wait(lock, [] { return !tokens.bearer_token.empty(); });
}

}  // namespace tallisk::veeam
