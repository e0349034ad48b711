/*
 * One thread runs refreshes and records their outcomes in a store while the test's own thread
 * scrapes that store and sums the run counters. The sum may not fall from one scrape to the next,
 * and once the thread has been joined it must equal the number of runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>

#include "collectors/freshness_collector.h"
#include "metrics/registry.h"
#include "refresh/routines.h"
#include "store/store.h"
#include "support/scrape_text.h"

namespace tallisk::refresh {
namespace {

// Sum of the refresh counters of vbr_jobs in one scrape.
double RunsInScrape(const metrics::Registry& registry) {
  std::istringstream lines(testing::ScrapeText(registry));
  double runs = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("tallisk_inventory_refreshes_total{inventory=\"vbr_jobs\"")) {
      runs += std::stod(line.substr(line.rfind(' ') + 1));
    }
  }
  return runs;
}

// A routine's runs record their outcome while scrapes read it: each scrape sees whole runs, and
// never fewer than the scrape before it.
TEST(FreshnessCollector, ScrapesDuringRefreshRunsSeeWholeRuns) {
  store::Store store;
  metrics::Registry registry;
  ASSERT_TRUE(registry.Register(collectors::NewFreshnessCollector(store)).has_value());
  constexpr int kRuns = 300;
  std::atomic<bool> done{false};
  std::thread routine([&] {
    for (int i = 0; i < kRuns; ++i) {
      const auto listing = [i](const veeam::PageSink<veeam::VBRJob>& sink) {
        std::vector<veeam::VBRJob> page(1);
        page[0].InstanceUID = "c" + std::to_string(i);
        // Runs 0, 3, 6 and so on fail without delivering a page, 100 of the 300; the other 200
        // complete. The sum spans all results, so it still ends at 300.
        if (i % 3 == 0) return veeam::ListingSummary{.result = veeam::ListingResult::kFailed};
        sink(page);
        return veeam::ListingSummary{.result = veeam::ListingResult::kComplete, .pages = 1};
      };
      store.refresh_results.RecordRunStart(veeam::Inventory::kVBRJobs,
                                           std::chrono::system_clock::now());
      const RunOutcome outcome = process(listing, store.VBRJobs);
      store.refresh_results.RecordRefresh(veeam::Inventory::kVBRJobs, outcome.summary,
                                          outcome.evicted, std::chrono::system_clock::now(),
                                          std::chrono::milliseconds(1));
    }
    done = true;
  });
  double seen = 0;
  // At least three scrapes take place even if the routine finishes first.
  for (int scrapes = 0; !done || scrapes < 3; ++scrapes) {
    const double runs = RunsInScrape(registry);
    // A non-fatal check, because leaving the test here would destroy a joinable std::thread and
    // terminate the process.
    EXPECT_GE(runs, seen);
    seen = runs;
  }
  routine.join();
  EXPECT_EQ(RunsInScrape(registry), kRuns);
}

}  // namespace
}  // namespace tallisk::refresh
