#pragma once

#include <string>

// The token pair. Login is the only writer; every request reads the access token. The pair is
// replaced as one unit under one mutex, so a reader never sees half of an old and half of a new
// pair.
namespace tallisk::veeam {

struct TokenPair {
  std::string bearer_token;   // empty until the first accepted answer
  std::string refresh_token;  // that of the last accepted answer
};

void StoreTokens(TokenPair pair);
TokenPair CurrentTokens();
std::string CurrentBearerToken();

// Blocks until a pair with an access token has been stored: a listing before the first accepted
// login would only be refused.
void WaitForBearerToken();

}  // namespace tallisk::veeam
