#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

// The process-wide HTTP transport every console request goes through: one connection cache,
// DNS cache and TLS session cache for all tasks, proxies from the environment, certificates
// always verified, HTTP/2 over TLS when offered, gzip, redirects.
namespace tallisk::veeam {

struct OutgoingRequest {
  std::string url;
  std::vector<std::string> headers;     // "Name: value"
  std::optional<std::string> postBody;  // set: a POST with this body and its Content-Length
  std::chrono::milliseconds limit{0};   // the whole exchange, redirects included; 0: none
};

struct Exchange {
  long status = 0;
  // The final answer's headers arrived (redirects that were followed do not count).
  bool answered = false;
  std::string body;  // of the final answer, as far as it was read
  // Set when the exchange broke off: before `answered` a sending failure, after it a read failure.
  std::optional<Error> failure;
};

// Fails only when the request cannot be built (for instance a malformed URL); every later
// failure is reported in Exchange::failure.
[[nodiscard]] Result<Exchange> Send(const OutgoingRequest& request);

}  // namespace tallisk::veeam
