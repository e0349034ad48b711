#pragma once

#include <string_view>

#include "http/message.h"

namespace tallisk::http {

// The answer to "/": a permanent redirect (308) to the metrics path, with a short HTML link as
// the body of GET answers. A metricsPath without scheme or host is made absolute and cleaned.
Response indexRedirectHandler(const Request& request, std::string_view metrics_path);

}  // namespace tallisk::http
