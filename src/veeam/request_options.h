#pragma once

#include <chrono>
#include <functional>

#include "veeam/transport/transport.h"

namespace tallisk::veeam {

// How an authenticated GET behaves; the defaults are those of the running exporter, tests shorten
// them.
struct RequestOptions {
  // The whole exchange: connecting, redirects, the answer's headers and its body.
  std::chrono::milliseconds limit = std::chrono::seconds(30);
  // Waits between a 202 answer and the next attempt; empty: the calling thread sleeps.
  std::function<void(std::chrono::milliseconds)> wait;
  std::chrono::milliseconds handshake_limit = kHandshakeLimit;
  std::chrono::milliseconds idle_limit = kIdleLimit;  // of the connection after the exchange
  std::size_t body_limit = kMaxBodyBytes;
};

}  // namespace tallisk::veeam
