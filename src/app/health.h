#pragma once

#include "http/message.h"
#include "store/store.h"

// Probes for supervisors and load balancers, in plain text. Every method gets the GET answer
// (HEAD without its body). They keep no state; readiness reads the store's refresh results under
// their rule (store/refresh_results.h).
namespace tallisk::app {

// 200 "OK" whenever the server answers at all.
http::Response HealthyHandler(const http::Request& request);

// 200 "OK" once every inventory whose row says readiness waits for it has been listed at least
// once, completely or in part; until then 503 naming the inventories still waiting for their first
// listing.
http::Response ReadyHandler(const store::Store& store, const http::Request& request);

}  // namespace tallisk::app
