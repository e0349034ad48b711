#include "veeam/token.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace tallisk::veeam {
namespace {

std::mutex tokensMutex;
std::condition_variable tokensStored;  // notified under tokensMutex by every store
TokenPair tokens;                      // guarded by tokensMutex
std::uint64_t tokenGeneration = 0;     // guarded by tokensMutex

std::mutex renewalMutex;
std::condition_variable renewalChanged;
bool renewalAsked = false;        // guarded by renewalMutex
std::uint64_t renewalsBegun = 0;  // guarded by renewalMutex
std::uint64_t renewalsEnded = 0;  // guarded by renewalMutex

std::uint64_t CurrentGeneration() {
  std::lock_guard lock(tokensMutex);
  return tokenGeneration;
}

}  // namespace

void StoreTokens(TokenPair pair) {
  std::lock_guard lock(tokensMutex);
  tokens = std::move(pair);
  ++tokenGeneration;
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

BearerToken CurrentBearer() {
  std::lock_guard lock(tokensMutex);
  return {tokens.bearer_token, tokenGeneration};
}

void RequestEarlyRenewal(std::uint64_t refused, std::chrono::milliseconds limit) {
  std::unique_lock lock(renewalMutex);
  if (CurrentGeneration() != refused) return;  // renewed since the request was sent
  // A renewal already running may have sent the refused token's refresh grant before this ask:
  // wait for one that begins after it.
  const std::uint64_t wanted = renewalsBegun + 1;
  renewalAsked = true;
  renewalChanged.notify_all();
  renewalChanged.wait_for(lock, limit, [&] { return renewalsEnded >= wanted; });
}

bool ServePendingRenewal(const std::function<void()>& renew) {
  std::unique_lock lock(renewalMutex);
  if (!renewalAsked) return false;
  renewalAsked = false;
  ++renewalsBegun;
  lock.unlock();
  renew();
  lock.lock();
  ++renewalsEnded;
  renewalChanged.notify_all();
  return true;
}

}  // namespace tallisk::veeam
