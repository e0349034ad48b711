#pragma once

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

}  // namespace tallisk::veeam
