#pragma once

#include "veeam/transport/origin.h"

// Redirects are followed by the transport itself rather than by curl, which would follow any 3xx
// answer carrying a Location and offers no way to refuse one: the token request must never carry
// the password or refresh token to another origin or down to plain http.
namespace tallisk::veeam::transport {

inline constexpr int kMaxRedirects = 10;

// 301, 302, 303, 307 and 308 are followed; any other answer, 3xx included, is the final one.
constexpr bool IsFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A POST answered 301, 302 or 303 is repeated as a GET without body; 307 and 308 repeat it.
constexpr bool RedirectTurnsPostIntoGet(long status) {
  return status == 301 || status == 302 || status == 303;
}

// The Authorization header goes along to the first host (with its port) and its subdomains only.
bool KeepsAuthorization(const Origin& first, const Origin& next);

}  // namespace tallisk::veeam::transport
