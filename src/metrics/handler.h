#pragma once

#include "http/message.h"
#include "metrics/registry.h"

namespace tallisk::metrics {

// The exposition handler over `registry`, which must outlive it. Each request gathers the
// registry; a gathering error is answered 500 in plain text; otherwise the body streams in the
// format negotiated on the first Accept header, gzip-compressed when the first Accept-Encoding
// header allows it. Nothing is logged.
//
// The handler's own metrics, registered with `registry` by the first handler made for it (later
// ones share them): tallisk_http_scrapes_total{code}, starting with "200", "500" and "503" at 0,
// and tallisk_http_scrapes_in_flight, which counts the scrape that reports it.
http::Handler NewHandler(Registry& registry);

}  // namespace tallisk::metrics
