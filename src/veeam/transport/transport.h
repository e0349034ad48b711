#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

// The process-wide HTTP transport every console request goes through: one connection cache,
// DNS cache and TLS session cache for all tasks, proxies from the environment, certificates
// always verified, HTTP/2 over TLS when offered, gzip, redirects.
namespace tallisk::veeam::transport {

inline constexpr std::chrono::milliseconds kHandshakeLimit = std::chrono::seconds(10);
inline constexpr std::chrono::milliseconds kIdleLimit = std::chrono::seconds(90);
// Bounds the memory one answer can take (gzip lets a few KiB inflate into gigabytes): about 400
// times a real page, and decoding it stays well within the service's memory limit.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{32} << 20;

struct OutgoingRequest {
  std::string url;
  std::vector<std::string> headers;      // "Name: value"
  std::optional<std::string> post_body;  // set: a POST with this body and its Content-Length
  std::chrono::milliseconds limit{0};    // the whole exchange, redirects included; 0: none
  // Redirects that leave the first URL's origin (scheme, host, port) fail the exchange instead
  // of being followed: for requests that carry secrets in their body.
  bool same_origin_redirects_only = false;
  std::chrono::milliseconds handshake_limit = kHandshakeLimit;
  // How long the connection may stay idle in the cache after this exchange.
  std::chrono::milliseconds idle_limit = kIdleLimit;
  std::size_t body_limit = kMaxBodyBytes;  // of the decoded answer body
};

// What a sending failure tells about the console, for a caller that waits for it or explains it.
enum class SendFailure {
  kNone,
  // Not reached, or no answer: refused, reset, timed out, name not resolved, TLS handshake cut.
  kUnanswered,
  // Connected, and closed without a byte of answer: often plain HTTP sent to a TLS port.
  kEmptyReply,
  // A TLS handshake answered in plain text ("wrong version number"): https:// to a plain port.
  kNotTLS,
  // The console's certificate or name did not verify.
  kVerification,
  // The address cannot be used at all: an unsupported scheme, a malformed URL.
  kUnusable,
  kOther,
};

struct Exchange {
  long status = 0;
  // The final answer's headers arrived (redirects that were followed do not count).
  bool answered = false;
  std::string body;         // of the final answer, as far as it was read
  std::string retry_after;  // the final answer's Retry-After header, empty without one
  // Set when the exchange broke off: before `answered` a sending failure, after it a read failure.
  std::optional<Error> failure;
  SendFailure failure_kind = SendFailure::kNone;  // set with `failure`
};

// Fails only when the request cannot be built (for instance a malformed URL); every later
// failure, an unsupported scheme included, is reported in Exchange::failure.
[[nodiscard]] Result<Exchange> Send(const OutgoingRequest& request);

}  // namespace tallisk::veeam::transport
