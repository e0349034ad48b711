/*
 * Builds the table that sends each request path to its handler. The metrics and readiness handlers
 * come from the caller, so this code needs neither the registry nor the store.
 */
#include "app/routes.h"

#include <string>
#include <utility>

#include "app/health.h"
#include "http/index_redirect.h"

namespace tallisk::app {

std::shared_ptr<http::Router> NewRouter(std::string_view metrics_path, http::Handler metrics,
                                        http::Handler ready) {
  auto router = std::make_shared<http::Router>();
  router->Handle(metrics_path, std::move(metrics));
  // The lambda owns a copy of the path, since it outlives the view passed in.
  router->Handle("/", [path = std::string(metrics_path)](const http::Request& request) {
    return http::indexRedirectHandler(request, path);
  });
  router->Handle(kHealthyPath, HealthyHandler);
  router->Handle(kReadyPath, std::move(ready));
  return router;
}

}  // namespace tallisk::app
