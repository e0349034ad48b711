/*
 * Times Serve on three GET paths of a two-route table, and CleanPath on a path with dot segments,
 * a doubled slash and a trailing slash. Each routing benchmark builds its router and request
 * before the timed loop, so their construction stays out of the figures. DoNotOptimize keeps the
 * compiler from dropping calls whose result nobody reads.
 */
#include <benchmark/benchmark.h>

#include "http/clean_path.h"
#include "http/index_redirect.h"
#include "http/router.h"

namespace {

using tallisk::http::Request;
using tallisk::http::Response;

tallisk::http::Router ProductionRoutes() {
  tallisk::http::Router router;
  router.Handle("/metrics", [](const Request&) { return Response{}; });
  router.Handle(
      "/", [](const Request& r) { return tallisk::http::indexRedirectHandler(r, "/metrics"); });
  return router;
}

Request Get(std::string path) {
  Request request;
  request.method = "GET";
  // Copied before the next line moves from path; in the other order target would get a moved-from
  // string.
  request.target = path;
  request.path = std::move(path);
  return request;
}

void BM_RouteRedirect(benchmark::State& state) {
  tallisk::http::Router router = ProductionRoutes();
  Request request = Get("/");
  for (auto _ : state) benchmark::DoNotOptimize(router.Serve(request));
}
BENCHMARK(BM_RouteRedirect);

void BM_RouteMetrics(benchmark::State& state) {
  tallisk::http::Router router = ProductionRoutes();
  Request request = Get("/metrics");
  for (auto _ : state) benchmark::DoNotOptimize(router.Serve(request));
}
BENCHMARK(BM_RouteMetrics);

void BM_RouteNotFound(benchmark::State& state) {
  tallisk::http::Router router = ProductionRoutes();
  Request request = Get("/favicon.ico");
  for (auto _ : state) benchmark::DoNotOptimize(router.Serve(request));
}
BENCHMARK(BM_RouteNotFound);

void BM_CleanPathUnclean(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tallisk::http::CleanPath("/a/./b//../c/metrics/"));
}
BENCHMARK(BM_CleanPathUnclean);

}  // namespace

BENCHMARK_MAIN();
