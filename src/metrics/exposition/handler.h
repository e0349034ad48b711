#pragma once

#include "http/message.h"
#include "metrics/registry.h"

namespace tallisk::metrics::exposition {

// The exposition handler over `registry`, which must outlive it. Each request is answered by a
// gathering of the registry that starts after it arrived, made off the serving threads and
// shared with the scrapes that wait alongside it (ScrapeBatcher): the answer is deferred. A
// gathering error is answered 500 in plain text; otherwise the body is in the format negotiated
// on the first Accept header, gzip-compressed when the first Accept-Encoding header allows it.
// Nothing is logged.
//
// The handler's own metrics, registered with `registry` when the handler is made:
// tallisk_http_scrapes_total{code}, starting with "200", "500" and "503" at 0, and
// tallisk_http_scrapes_in_flight, which counts the scrape that reports it.
http::Handler NewHandler(Registry& registry);

}  // namespace tallisk::metrics::exposition
