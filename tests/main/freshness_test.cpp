/*
 * Runs refreshes of single inventories against a simulated console and reads the outcome from the
 * scrape text. Caches and run counts outlive a refresh, while each Scrape registers both
 * collectors in a new registry, so a scrape shows what the runs so far add up to. The one test
 * goes through a complete, a failed, a partial and again a complete run, and the later stages
 * compare with values kept from the first, so their order matters.
 */
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

#include "caches.h"
#include "collector.h"
#include "freshness_collector.h"
#include "metrics/registry.h"
#include "metrics/text_format.h"
#include "routines.h"
#include "veeam-client/console_test.h"
#include "veeam/login.h"

// The refresh routines' runs against the console simulator, as a scrape shows them.
namespace tallisk {
namespace {

using veeam::testing::ConsoleTest;

std::string Scrape() {
  metrics::Registry registry;
  EXPECT_TRUE(registry.Register(newVeeamCollector()).has_value());
  EXPECT_TRUE(registry.Register(newFreshnessCollector()).has_value());
  auto gathered = registry.Gather();
  EXPECT_TRUE(gathered.has_value()) << gathered.error().message;
  std::string text;
  for (const auto& family : gathered->families) metrics::AppendTextFamily(*gathered, family, text);
  return text;
}

// The value of the series written exactly as `series` ("name{labels}"), if the scrape has it.
std::optional<std::string> Value(const std::string& text, const std::string& series) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // The added space makes the whole series match, and the rest of the line is the value: for the
    // companies records at 250 it returns "250". An absent series gives nullopt, which the test
    // tells apart from one present with 0.
    if (line.starts_with(series + " ")) return line.substr(series.size() + 1);
  }
  return std::nullopt;
}

// The labels must stand in the order the scrape writes them, since Value compares plain text.
std::string Runs(const char* inventory, const char* result) {
  return std::string("tallisk_inventory_refreshes_total{inventory=\"") + inventory +
         "\",result=\"" + result + "\"}";
}

std::string Of(const char* family, const char* inventory) {
  return std::string(family) + "{inventory=\"" + inventory + "\"}";
}

// The job families' lines only.
std::string JobLines(const std::string& text) {
  std::istringstream lines(text);
  std::string out;
  for (std::string line; std::getline(lines, line);) {
    // HELP and TYPE lines begin with # and drop out, as do the tallisk_ families.
    if (line.starts_with("veeam_")) out += line + "\n";
  }
  return out;
}

constexpr const char* kLastSuccess = "tallisk_inventory_last_success_timestamp_seconds";
constexpr const char* kDuration = "tallisk_inventory_refresh_duration_seconds";
constexpr const char* kRecords = "tallisk_inventory_records";

class Freshness : public ConsoleTest {};

// One inventory through a complete run, a run whose every page fails, a run with a bad middle
// page and a complete run again.
TEST_F(Freshness, FailedAndPartialRunsKeepTheCountsAndTheLastSuccess) {
  ASSERT_TRUE(Start(
      {.inventory = {
           .seed = 5, .companies = 250, .vbo_organizations = 3, .vbr_jobs = 150, .vbo_jobs = 0}}));
  ASSERT_TRUE(veeam::Login(false).has_value());
  testing::LogCapture quiet;  // the failed pages' error lines

  // The zeros need caches and run counts that nothing in this process has filled before. Run
  // counts are present from the start, but last success and duration stay absent until there is
  // one; a timestamp of 0 would read as 1970.
  const std::string before = Scrape();
  for (const char* inventory : {"vbr_jobs", "vbo_jobs", "companies", "vbo_organizations"}) {
    EXPECT_EQ(Value(before, Of(kRecords, inventory)), "0");
    EXPECT_EQ(Value(before, Of(kLastSuccess, inventory)), std::nullopt) << inventory;
    EXPECT_EQ(Value(before, Of(kDuration, inventory)), std::nullopt) << inventory;
    for (const char* result : {"complete", "partial", "failed"}) {
      EXPECT_EQ(Value(before, Runs(inventory, result)), "0") << inventory << " " << result;
    }
  }
  for (const char* type : {"# TYPE tallisk_inventory_records gauge\n",
                           "# TYPE tallisk_inventory_refreshes_total counter\n"}) {
    EXPECT_NE(before.find(type), std::string::npos) << type;
  }

  refreshInventory(Inventory::companies);
  refreshInventory(Inventory::vbrJobs);
  const std::string complete = Scrape();
  EXPECT_EQ(Value(complete, Of(kRecords, "companies")), "250");
  EXPECT_EQ(Value(complete, Of(kRecords, "vbr_jobs")), "150");
  EXPECT_EQ(Value(complete, Runs("companies", "complete")), "1");
  const auto firstSuccess = Value(complete, Of(kLastSuccess, "companies"));
  ASSERT_TRUE(firstSuccess.has_value());
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(std::stod(*firstSuccess), now, 60);
  EXPECT_TRUE(Value(complete, Of(kDuration, "companies")).has_value());
  const std::string jobs = JobLines(complete);
  // An empty string here would let the comparison after the failed run pass without proving
  // anything.
  ASSERT_NE(jobs, "");

  // Every page answered 500: nothing listed, nothing lost.
  ASSERT_TRUE(Sim()
                  .AddFault({.path = "organizations/companies",
                             .times = sim::Fault::kForever,
                             .kind = sim::FaultKind::kStatus,
                             .status = 500})
                  .has_value());
  refreshInventory(Inventory::companies);
  const std::string failed = Scrape();
  EXPECT_EQ(Value(failed, Runs("companies", "failed")), "1");
  EXPECT_EQ(Value(failed, Runs("companies", "complete")), "1");
  EXPECT_EQ(Value(failed, Of(kRecords, "companies")), "250");
  EXPECT_EQ(Value(failed, Of(kLastSuccess, "companies")), firstSuccess);
  EXPECT_EQ(JobLines(failed), jobs);

  // The second of three pages fails: the others are stored, the run is partial.
  Sim().ClearFaults();
  // The lasting fault had to be cleared first, or this run would fail as a whole too. With 250
  // companies in pages of 100, offset 100 hits the middle page and leaves those at 0 and 200
  // alone.
  ASSERT_TRUE(Sim()
                  .AddFault({.path = "organizations/companies",
                             .offset = 100,
                             .kind = sim::FaultKind::kStatus,
                             .status = 500})
                  .has_value());
  const auto uids = Sim().Uids(sim::Resource::kCompanies);
  ASSERT_TRUE(Sim().Rename(uids[0], "Renamed on a good page").has_value());
  // Index 150 falls on the failing page and index 0 on a good one, so the two names show which
  // pages reached the cache. The company on the bad page keeps the name stored by the first run.
  ASSERT_TRUE(Sim().Rename(uids[150], "Renamed on the bad page").has_value());
  refreshInventory(Inventory::companies);
  const std::string partial = Scrape();
  EXPECT_EQ(Value(partial, Runs("companies", "partial")), "1");
  EXPECT_EQ(Value(partial, Of(kLastSuccess, "companies")), firstSuccess);
  EXPECT_EQ(VBROrganizations.Lookup(uids[0])->Name, "Renamed on a good page");
  EXPECT_NE(VBROrganizations.Lookup(uids[150])->Name, "Renamed on the bad page");

  // Nothing clears the faults here: the run can only be complete because the partial run used up
  // the fault on the second page.
  refreshInventory(Inventory::companies);
  const std::string again = Scrape();
  EXPECT_EQ(Value(again, Runs("companies", "complete")), "2");
  // Both successes may fall within the same second, so the timestamp needs a fraction for this to
  // hold. A missing series counts as 0 and fails the comparison.
  EXPECT_GT(std::stod(Value(again, Of(kLastSuccess, "companies")).value_or("0")),
            std::stod(*firstSuccess));
  // Inventories that never ran still have no success and no duration.
  EXPECT_EQ(Value(again, Of(kLastSuccess, "vbo_organizations")), std::nullopt);
  EXPECT_EQ(Value(again, Of(kDuration, "vbo_jobs")), std::nullopt);
}

}  // namespace
}  // namespace tallisk
