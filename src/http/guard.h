#pragma once

#include <functional>
#include <memory>

#include "http/message.h"
#include "http/rate_limit.h"
#include "http/web_config.h"

namespace tallisk::http {

// The configuration in force when a request arrives; may change between two requests.
using CurrentWebConfig = std::function<std::shared_ptr<const WebConfig>()>;

// Wraps `inner` with what the web configuration asks of every request, in this order: the rate
// limit (429 "Too Many Requests"), basic authentication when users are configured (401 with
// "WWW-Authenticate: Basic", logged at debug level without the password), then the configured
// headers on every response, the refusals included, unless the response already sets them.
// The wrapper may be called from any number of threads at once.
Handler Guard(Handler inner, CurrentWebConfig current, RateLimiter::Clock now = {});

}  // namespace tallisk::http
