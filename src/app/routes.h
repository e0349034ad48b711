#pragma once

#include <memory>
#include <string_view>

#include "http/message.h"
#include "http/router.h"

namespace tallisk::app {

inline constexpr std::string_view kHealthyPath = "/-/healthy";
inline constexpr std::string_view kReadyPath = "/-/ready";

// The endpoint's routes, in matching order: `metrics_path` to `metrics`, "/" to the redirect to
// `metrics_path`, then the two probes (health.h). The probes come last so that a metrics path equal
// to one of them still serves the metrics.
std::shared_ptr<http::Router> NewRouter(std::string_view metrics_path, http::Handler metrics,
                                        http::Handler ready);

}  // namespace tallisk::app
