#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "veeam/query.h"
#include "veeam/request_options.h"

namespace tallisk::veeam {

// An authenticated GET of `path` below URL, with the query `params` when given. Returns the body;
// an answer with status above 399 is logged and its body returned all the same. A 202 answer is
// asked again after options.wait, for as long as it lasts. Keeps no state between calls. Every
// attempt is reported to the request observer under `request` (see request_observer.h).
[[nodiscard]] Result<std::string> getRequest(std::string_view path,
                                             const std::optional<Params>& params = std::nullopt,
                                             const RequestOptions& options = {},
                                             std::string_view request = {});

// What getRequest returns, and beside it what the paged listing needs to judge the answer: an
// error status is a failed page, a 401 asks for the token to be renewed, a 429 or 503 says when
// to ask again.
struct PageResponse {
  std::string body;
  bool error_status = false;  // status above 399
  long status = 0;
  std::string retry_after;             // the answer's Retry-After header as sent
  std::uint64_t token_generation = 0;  // of the access token the request carried (token.h)
};

// getRequest, telling error answers apart; the same requests, log lines and errors.
[[nodiscard]] Result<PageResponse> GetPageResponse(
    std::string_view path, const std::optional<Params>& params = std::nullopt,
    const RequestOptions& options = {}, std::string_view request = {});

// Waits `duration` with options.wait, or sleeps when it is empty.
void Pause(const RequestOptions& options, std::chrono::milliseconds duration);

// An error answer's body as its log line shows it: whole up to kLoggedBodyLimit bytes; a longer
// one as its first kLoggedBodyLimit bytes, less any UTF-8 sequence the cut would halve, followed
// by " … (N bytes)" with its whole length.
inline constexpr std::size_t kLoggedBodyLimit = 4096;
std::string LoggedBody(std::string_view body);

}  // namespace tallisk::veeam
