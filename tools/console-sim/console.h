#pragma once

#include "console_sim.h"
#include "reply.h"
#include "state.h"

namespace tallisk::sim {

// How the console answers a request under "/api/v3/": the token endpoint, the four lists,
// scripted faults and outages. Records the request first.
Plan AnswerConsole(Simulator::State& state, const RecordedRequest& request);

// The gzip-compressed `body` of a page, from the cache while the page is unchanged.
std::shared_ptr<const std::string> GzippedPage(Simulator::State& state, Resource resource,
                                               std::int64_t offset, std::int64_t limit,
                                               std::string_view body);

// Compresses every page of 100 records into the cache, until done or `state.stopping`.
void WarmUp(Simulator::State& state);

// The control surface under "/_sim/", built on Simulator's public operations.
Reply AnswerControl(Simulator& simulator, const RecordedRequest& request);

}  // namespace tallisk::sim
