#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// The token pair. Login is the only writer; every request reads the access token. The pair is
// replaced as one unit under one mutex, so a reader never sees half of an old and half of a new
// pair. Each store raises the pair's generation, so a request can tell which token it carried
// without keeping a copy of it.
//
// Early renewal: a request that the console refused with 401 asks the login task to renew the
// pair now instead of at its next tick (RequestEarlyRenewal). Every request that asks while no
// renewal has begun since it sent its token shares the next one. The login task serves the asks
// while it waits (ServePendingRenewal, between sleeps of at most a second). One mutex and one
// condition variable guard the asking and the served count; neither is held while the renewal runs.
namespace tallisk::veeam {

struct TokenPair {
  std::string bearer_token;   // empty until the first accepted answer
  std::string refresh_token;  // that of the last accepted answer
};

struct BearerToken {
  std::string token;
  std::uint64_t generation = 0;  // 0 before the first store
};

void StoreTokens(TokenPair pair);
TokenPair CurrentTokens();
std::string CurrentBearerToken();
BearerToken CurrentBearer();

// Asks for a renewal because the token of `refused` (a generation) was refused, and waits until
// a renewal that began after the ask has ended (whatever its outcome) or `limit` has passed.
// Returns at once when the pair has already been replaced since.
void RequestEarlyRenewal(std::uint64_t refused, std::chrono::milliseconds limit);

// The login task's side: when renewals have been asked for, calls renew() once for all of them
// and returns true; otherwise returns false at once. The task calls it between short sleeps.
bool ServePendingRenewal(const std::function<void()>& renew);

// Blocks until a pair with an access token has been stored: a listing before the first accepted
// login would only be refused.
void WaitForBearerToken();

}  // namespace tallisk::veeam
