#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "app/health.h"
#include "app/routes.h"
#include "store/store.h"
#include "veeam/inventory.h"

namespace tallisk::app {
namespace {

http::Request Get(std::string path, std::string method = "GET") {
  http::Request request;
  request.method = std::move(method);
  request.target = path;
  request.path = std::move(path);
  return request;
}

using testing::Pointee;

std::string BodyOf(const http::Response& response) { return std::get<std::string>(response.body); }

// What a request got, in one comparable word: "metrics", "ready", "healthy", "308 <location>",
// "404" or the bare status.
std::string Reached(const http::Router& router, const std::string& path) {
  const http::Response response = http::Resolve(router.Serve(Get(path)));
  if (response.status == 299) return BodyOf(response);
  const std::string* location = http::FirstHeader(response.headers, "Location");
  if (response.status == 308 && location != nullptr) return "308 " + *location;
  if (response.status == 200 && BodyOf(response) == "OK\n") return "healthy";
  return std::to_string(response.status);
}

struct RouteCase {
  std::string metrics_path;
  std::vector<std::pair<std::string, std::string>> requests;  // path, what it reaches
};

// The metrics route comes first, then "/", then the probes: whatever METRICS_PATH names wins.
TEST(NewRouter, RoutesInOrderForEachMetricsPath) {
  store::Store store;
  const RouteCase cases[] = {
      {"/metrics",
       {{"/metrics", "metrics"},
        {"/", "308 /metrics"},
        {"/metrics/", "404"},
        {"/-/healthy", "healthy"},
        {"/-/ready", "ready"},
        {"/-/other", "404"}}},
      // The metrics at "/" itself: the redirect is never reached.
      {"/", {{"/", "metrics"}, {"/metrics", "404"}, {"/-/healthy", "healthy"}}},
      {"/metrics/", {{"/metrics/", "metrics"}, {"/metrics", "404"}, {"/", "308 /metrics/"}}},
      // Without the leading slash the template never matches; the redirect cleans it.
      {"metrics", {{"/metrics", "404"}, {"/", "308 /metrics"}}},
      {"/m/{instance:[a-z]+}",
       {{"/m/abc", "metrics"}, {"/m/ABC", "404"}, {"/", "308 /m/{instance:[a-z]+}"}}},
      // A metrics path equal to a probe's path serves the metrics there.
      {"/-/healthy", {{"/-/healthy", "metrics"}, {"/-/ready", "ready"}}},
      {"/-/ready", {{"/-/ready", "metrics"}, {"/-/healthy", "healthy"}}},
  };
  for (const RouteCase& c : cases) {
    const auto router = NewRouter(
        c.metrics_path, [](const http::Request&) { return http::PlainText(299, "metrics"); },
        [](const http::Request&) { return http::PlainText(299, "ready"); });
    for (const auto& [path, want] : c.requests) {
      EXPECT_EQ(Reached(*router, path), want)
          << "METRICS_PATH " << c.metrics_path << ", GET " << path;
    }
  }
}

// Readiness follows the refresh results of its store, which start empty.
TEST(Probes, ReadyOnceEveryInventoryWasListedCompletelyOrInPart) {
  store::Store store;
  const auto ready = [&store] { return ReadyHandler(store, Get("/-/ready")); };
  http::Response before = ready();
  EXPECT_EQ(before.status, 503);
  EXPECT_EQ(BodyOf(before),
            "Not ready: waiting for the first listing of vbr_jobs, vbo_jobs, companies, "
            "vbo_organizations\n");
  EXPECT_THAT(http::FirstHeader(before.headers, "Content-Type"),
              Pointee(std::string("text/plain; charset=utf-8")));

  const auto now = std::chrono::system_clock::now();
  store.refresh_results.RecordRefresh(veeam::Inventory::kVBRJobs, veeam::ListingResult::kComplete,
                                      now, {});
  store.refresh_results.RecordRefresh(veeam::Inventory::kVBOJobs, veeam::ListingResult::kPartial,
                                      now, {});
  store.refresh_results.RecordRefresh(veeam::Inventory::kCompanies, veeam::ListingResult::kComplete,
                                      now, {});
  // A failed run lists nothing: still waiting.
  store.refresh_results.RecordRefresh(veeam::Inventory::kVBOOrganizations,
                                      veeam::ListingResult::kFailed, now, {});
  EXPECT_EQ(ready().status, 503);
  EXPECT_EQ(BodyOf(ready()), "Not ready: waiting for the first listing of vbo_organizations\n");

  store.refresh_results.RecordRefresh(veeam::Inventory::kVBOOrganizations,
                                      veeam::ListingResult::kPartial, now, {});
  const http::Response after = ready();
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(BodyOf(after), "OK\n");

  // Later failures do not take readiness back: the counts served are still the last known ones.
  store.refresh_results.RecordRefresh(veeam::Inventory::kCompanies, veeam::ListingResult::kFailed,
                                      now, {});
  EXPECT_EQ(ready().status, 200);
}

TEST(Probes, HealthyAnswersOkInPlainText) {
  store::Store store;
  for (const char* method : {"GET", "HEAD", "POST"}) {
    const http::Response r = HealthyHandler(Get("/-/healthy", method));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(BodyOf(r), "OK\n");  // the server leaves it out for HEAD
    EXPECT_THAT(http::FirstHeader(r.headers, "Content-Type"),
                Pointee(std::string("text/plain; charset=utf-8")));
    EXPECT_THAT(http::FirstHeader(r.headers, "X-Content-Type-Options"),
                Pointee(std::string("nosniff")));
  }
}

}  // namespace
}  // namespace tallisk::app
