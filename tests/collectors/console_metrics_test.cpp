/*
 * Feeds made-up request and login reports to the console observer and reads the resulting samples
 * back as scrape text. Each test installs the observer first and ends by setting an empty one. The
 * counts outlive both the registries and the tests, so the tests report under different request
 * names to keep their exact totals apart.
 */
#include "collectors/console_metrics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "metrics/registry.h"
#include "support/scrape_text.h"
#include "veeam/request_observer.h"

namespace tallisk::collectors {
namespace {

using namespace std::chrono_literals;

std::string Scrape() {
  metrics::Registry registry;
  EXPECT_TRUE(registry.Register(NewConsoleCollector()).has_value());
  return testing::ScrapeText(registry);
}

// The added newline ties the match to the end of the line, so a sample ending in "} 1" is not
// found in one ending in "} 10".
bool Has(const std::string& text, const std::string& line) {
  return text.find(line + "\n") != std::string::npos;
}

// The counts are process-wide and only grow, so the whole story runs in one test.
TEST(ConsoleMetrics, ReportedRequestsAndLoginsBecomeSamples) {
  InstallConsoleObserver();
  EXPECT_EQ(Scrape(), "") << "nothing before the first request";

  veeam::ObserveRequest({.request = "token", .status = 200, .took = 40ms});
  veeam::ObserveRequest({.request = "vbr_jobs", .status = 202, .took = 5ms});
  veeam::ObserveRequest({.request = "vbr_jobs", .status = 200, .took = 2s});
  // Status 0 comes out as code "error", and the 31s is longer than the 30 second bucket checked
  // below.
  veeam::ObserveRequest({.request = "vbr_jobs", .status = 0, .took = 31s});
  veeam::ObserveRequest({.request = "", .status = 200, .took = 1ms});  // not one of ours
  std::string text = Scrape();
  EXPECT_TRUE(Has(text, R"(tallisk_console_requests_total{code="200",request="token"} 1)")) << text;
  for (const std::string code : {"202", "200", "error"}) {
    EXPECT_TRUE(
        Has(text, "tallisk_console_requests_total{code=\"" + code + "\",request=\"vbr_jobs\"} 1"))
        << code << "\n"
        << text;
  }
  // Buckets are cumulative: 5ms falls within 0.01, 5ms and 2s within 30, and the 31s request shows
  // only in the total count of 3.
  EXPECT_TRUE(Has(
      text, R"(tallisk_console_request_duration_seconds_bucket{request="vbr_jobs",le="0.01"} 1)"))
      << text;
  EXPECT_TRUE(
      Has(text, R"(tallisk_console_request_duration_seconds_bucket{request="vbr_jobs",le="30"} 2)"))
      << text;
  EXPECT_TRUE(Has(text, R"(tallisk_console_request_duration_seconds_count{request="vbr_jobs"} 3)"))
      << text;
  // The name followed by a space would also match the HELP and TYPE lines, so the whole family has
  // to be absent.
  EXPECT_EQ(text.find("tallisk_login_last_success_timestamp_seconds "), std::string::npos)
      << "no sample before the first login";
  EXPECT_EQ(text.find("request=\"\""), std::string::npos);

  veeam::ObserveLoginSuccess(std::chrono::system_clock::time_point(1'700'000'000s));
  text = Scrape();
  EXPECT_TRUE(Has(text, "tallisk_login_last_success_timestamp_seconds 1.7e+09")) << text;
  veeam::SetRequestObserver({});
}

// Tasks report while scrapes read: every report is counted once, and no scrape fails.
TEST(ConsoleMetrics, ReportsAndScrapesRunAtTheSameTime) {
  // Needed again, since the test above ends with an empty observer.
  InstallConsoleObserver();
  // 4 threads with 500 reports each must give exactly 2000.
  constexpr int kThreads = 4, kReports = 500;
  std::atomic<bool> reporting{true};
  std::thread scraper([&] {
    while (reporting.load()) static_cast<void>(Scrape());
  });
  std::vector<std::thread> tasks;
  for (int i = 0; i < kThreads; ++i) {
    tasks.emplace_back([] {
      for (int n = 0; n < kReports; ++n) {
        veeam::ObserveRequest({.request = "vbo_organizations", .status = 418, .took = 1ms});
        veeam::ObserveLoginSuccess(std::chrono::system_clock::now());
      }
    });
  }
  // The reporters finish before the flag drops, so scraping goes on for as long as they report,
  // and the final scrape comes after the last report.
  for (auto& t : tasks) t.join();
  reporting = false;
  scraper.join();
  EXPECT_TRUE(
      Has(Scrape(), "tallisk_console_requests_total{code=\"418\",request=\"vbo_organizations\"} " +
                        std::to_string(kThreads * kReports)));
  veeam::SetRequestObserver({});
}

}  // namespace
}  // namespace tallisk::collectors
