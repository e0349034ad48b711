#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "veeam/transport/transport.h"

namespace tallisk::veeam {

// How an authenticated GET behaves; the defaults are those of the running exporter, tests shorten
// them.
struct RequestOptions {
  // The whole exchange: connecting, redirects, the answer's headers and its body.
  std::chrono::milliseconds limit = std::chrono::seconds(30);
  // Every wait of a request and of a listing (after a 202, between the attempts of a failed page,
  // a Retry-After); empty: the calling thread sleeps.
  std::function<void(std::chrono::milliseconds)> wait;
  // After a 401: asks for the token pair to be renewed, the refused token's generation given, and
  // returns once it was or the ask gave up; empty: token.h RequestEarlyRenewal, bounded by
  // renewal_limit.
  std::function<void(std::uint64_t refused)> renew;
  std::chrono::milliseconds renewal_limit = std::chrono::seconds(90);
  std::chrono::milliseconds handshake_limit = transport::kHandshakeLimit;
  std::chrono::milliseconds idle_limit =
      transport::kIdleLimit;  // of the connection after the exchange
  std::size_t body_limit = transport::kMaxBodyBytes;
};

}  // namespace tallisk::veeam
