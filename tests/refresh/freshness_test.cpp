/*
 * Drives inventory refreshes through complete, partial and failed runs and checks what each leaves
 * behind in the caches, the run status, the scrape text and the readiness answer. The simulator's
 * answers pass through RefreshInventory into the fixture's store, and a scrape reads that store
 * through a new registry. Console tests start the simulator and log in before they add faults or
 * refresh. The last test needs no console: it fills the store and records run outcomes by hand.
 */
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/health.h"
#include "collectors/freshness_collector.h"
#include "collectors/veeam_collector.h"
#include "metrics/registry.h"
#include "refresh/routines.h"
#include "store/store.h"
#include "support/console_records.h"
#include "support/scrape_text.h"
#include "veeam/console_test.h"
#include "veeam/login.h"

// The refresh routines' runs against the console simulator, as a scrape shows them.
namespace tallisk::refresh {
namespace {

using veeam::testing::ConsoleTest;

// Failed pages are asked again at once, and a 401 renews nothing.
const veeam::RequestOptions kNoPause{.wait = [](std::chrono::milliseconds) {},
                                     .renew = [](std::uint64_t) {}};

// The registry is built anew for each call, so the store alone carries state from one scrape to
// the next.
std::string Scrape(const store::Store& store) {
  metrics::Registry registry;
  EXPECT_TRUE(registry.Register(collectors::newVeeamCollector(store)).has_value());
  EXPECT_TRUE(registry.Register(collectors::NewFreshnessCollector(store)).has_value());
  return testing::ScrapeText(registry);
}

// The value of the series written exactly as `series` ("name{labels}"), if the scrape has it.
std::optional<std::string> Value(const std::string& text, const std::string& series) {
  // The result is the value's text, so an unchanged value can be compared to the last digit. An
  // absent series gives nullopt, which the tests keep apart from a series that reads "0".
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // The added space makes the match cover the whole series, so a series whose text merely begins
    // the same way is passed over.
    if (line.starts_with(series + " ")) return line.substr(series.size() + 1);
  }
  return std::nullopt;
}

// The text writer sorts labels by name, so inventory has to stand before result here or Value
// would find nothing.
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
    // The prefix leaves out the comment lines and the self-metrics, whose counters and times move
    // with every run. What remains can be compared as a whole between two scrapes.
    if (line.starts_with("veeam_")) out += line + "\n";
  }
  return out;
}

constexpr const char* kLastSuccess = "tallisk_inventory_last_success_timestamp_seconds";
constexpr const char* kDuration = "tallisk_inventory_refresh_duration_seconds";
constexpr const char* kRecords = "tallisk_inventory_records";

class Freshness : public ConsoleTest {
 public:
  store::Store store;  // each test's own
};

// One inventory through a complete run, a run whose every page fails, a run with a bad middle
// page and a complete run again.
TEST_F(Freshness, FailedAndPartialRunsKeepTheCountsAndTheLastSuccess) {
  // With pages of 100, the 250 companies take three requests, at offsets 0, 100 and 200. The
  // faults below rely on there being a middle page.
  ASSERT_TRUE(Start(
      {.inventory = {
           .seed = 5, .companies = 250, .vbo_organizations = 3, .vbr_jobs = 150, .vbo_jobs = 0}}));
  ASSERT_TRUE(veeam::Login(false).has_value());
  testing::LogCapture quiet;  // the failed pages' error lines

  const std::string before = Scrape(store);
  // Before the first run the counters and the record count exist at zero, but the success time and
  // the duration are absent: a zero timestamp would read as a success in 1970.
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

  // Both inventories must have run before the job lines are captured, because the job family is
  // held back until its jobs and its organisations have each ended a run.
  RefreshInventory(store, veeam::Inventory::kCompanies, kNoPause);
  RefreshInventory(store, veeam::Inventory::kVBRJobs, kNoPause);
  const std::string complete = Scrape(store);
  EXPECT_EQ(Value(complete, Of(kRecords, "companies")), "250");
  EXPECT_EQ(Value(complete, Of(kRecords, "vbr_jobs")), "150");
  EXPECT_EQ(Value(complete, Runs("companies", "complete")), "1");
  const auto first_success = Value(complete, Of(kLastSuccess, "companies"));
  ASSERT_TRUE(first_success.has_value());
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The minute of tolerance only has to show that this is a current Unix time in seconds, and it
  // leaves room for a slow machine.
  EXPECT_NEAR(std::stod(*first_success), now, 60);
  EXPECT_TRUE(Value(complete, Of(kDuration, "companies")).has_value());
  const std::string jobs = JobLines(complete);
  // Without this check the comparison after the failed run could pass on two empty strings.
  ASSERT_NE(jobs, "");

  // Every page answered 500: nothing listed, nothing lost.
  ASSERT_TRUE(Sim()
                  .AddFault({.path = "organizations/companies",
                             .times = sim::Fault::kForever,
                             .kind = sim::FaultKind::kStatus,
                             .status = 500})
                  .has_value());
  // The fault never runs out, so asking a page again gets the same 500, and kNoPause keeps those
  // repeats from slowing the test.
  RefreshInventory(store, veeam::Inventory::kCompanies, kNoPause);
  const std::string failed = Scrape(store);
  EXPECT_EQ(Value(failed, Runs("companies", "failed")), "1");
  EXPECT_EQ(Value(failed, Runs("companies", "complete")), "1");
  EXPECT_EQ(Value(failed, Of(kRecords, "companies")), "250");
  // Compared as text, so a failed run may not shift the time of the last success by even a
  // fraction of a second.
  EXPECT_EQ(Value(failed, Of(kLastSuccess, "companies")), first_success);
  EXPECT_EQ(JobLines(failed), jobs);

  // The second of three pages fails: the others are stored, the run is partial.
  Sim().ClearFaults();
  // Offset 100 is the page with records 100 to 199. The pages at 0 and 200 still answer and
  // deliver 150 records between them.
  ASSERT_TRUE(Sim()
                  .AddFault({.path = "organizations/companies",
                             .offset = 100,
                             .times = sim::Fault::kForever,
                             .kind = sim::FaultKind::kStatus,
                             .status = 500})
                  .has_value());
  const auto uids = Sim().Uids(sim::Resource::kCompanies);
  // One rename falls on a page that answers and one on the page that fails, so the cached names
  // tell which pages of the partial run were stored.
  ASSERT_TRUE(Sim().Rename(uids[0], "Renamed on a good page").has_value());
  ASSERT_TRUE(Sim().Rename(uids[150], "Renamed on the bad page").has_value());
  RefreshInventory(store, veeam::Inventory::kCompanies, kNoPause);
  const std::string partial = Scrape(store);
  EXPECT_EQ(Value(partial, Runs("companies", "partial")), "1");
  EXPECT_EQ(Value(partial, Of(kLastSuccess, "companies")), first_success);
  EXPECT_EQ(store.VBROrganizations.Lookup(uids[0])->Name, "Renamed on a good page");
  // The lookup still has to find this record: a company missing from a partial run keeps its old
  // data and is not dropped.
  EXPECT_NE(store.VBROrganizations.Lookup(uids[150])->Name, "Renamed on the bad page");
  EXPECT_EQ(Value(partial, Of("tallisk_inventory_failed_pages", "companies")), "1");
  // The figure stays at 250 although only 150 records arrived in this run.
  EXPECT_EQ(Value(partial, Of("tallisk_inventory_listed_records", "companies")), "250");

  Sim().ClearFaults();
  RefreshInventory(store, veeam::Inventory::kCompanies, kNoPause);
  const std::string again = Scrape(store);
  EXPECT_EQ(Value(again, Runs("companies", "complete")), "2");
  // If the series were missing, the fallback "0" would fail the comparison instead of throwing
  // from an empty optional.
  EXPECT_GT(std::stod(Value(again, Of(kLastSuccess, "companies")).value_or("0")),
            std::stod(*first_success));
  // Inventories that never ran still have no success and no duration.
  EXPECT_EQ(Value(again, Of(kLastSuccess, "vbo_organizations")), std::nullopt);
  EXPECT_EQ(Value(again, Of(kDuration, "vbo_jobs")), std::nullopt);
}

// The sum of a family's samples in a scrape.
double Sum(const std::string& text, const std::string& family) {
  std::istringstream lines(text);
  double sum = 0;
  for (std::string line; std::getline(lines, line);) {
    // The brace keeps out families whose names merely begin with this one. The value is taken
    // after the last space because label values can hold spaces themselves. A family with no
    // samples sums to 0.
    if (line.starts_with(family + "{")) sum += std::stod(line.substr(line.rfind(' ') + 1));
  }
  return sum;
}

// Calls the handler directly, with no HTTP server in between, so the status depends on the store
// that is passed in.
int Readiness(const store::Store& store) {
  http::Request request;
  request.method = "GET";
  request.target = request.path = "/-/ready";
  return app::ReadyHandler(store, request).status;
}

constexpr veeam::Inventory kAll[] = {veeam::Inventory::kVBRJobs, veeam::Inventory::kVBOJobs,
                                     veeam::Inventory::kCompanies,
                                     veeam::Inventory::kVBOOrganizations};
// One path for each inventory in kAll. An inventory without its path here would be answered
// normally in the refused phase below, and its failed count would not rise.
constexpr const char* kPaths[] = {
    "infrastructure/backupServers/jobs", "infrastructure/vb365Servers/organizations/jobs",
    "organizations/companies", "infrastructure/vb365Servers/organizations"};

// An answer above 399 is a failed page whatever its body: a run of them is never complete, moves
// no last success and makes nothing ready.
TEST_F(Freshness, ErrorAnswersNeverMakeACompleteRun) {
  ASSERT_TRUE(Start(
      {.inventory = {
           .seed = 7, .companies = 250, .vbo_organizations = 3, .vbr_jobs = 150, .vbo_jobs = 20}}));
  ASSERT_TRUE(veeam::Login(false).has_value());
  testing::LogCapture quiet;
  // The same statuses are tried with a JSON error and with an HTML page, so a result that depended
  // on being able to parse the body would show up.
  const std::string json = tallisk::testing::console::ErrorBody(
      "Authorization has been denied for this request.", "security", 401);
  const std::string html = "<html><body><h1>Forbidden</h1></body></html>";
  using R = veeam::ListingResult;
  // Reads the counter from the store without a scrape; the numeric value of the ListingResult is
  // the index into the array.
  const auto runs = [this](veeam::Inventory i, R r) {
    return store.refresh_results.Status(i).runs[static_cast<int>(r)];
  };

  // Every request of every inventory refused with a JSON error, as a revoked token is.
  for (const char* path : kPaths) {
    // Added after the login, so it is the listings that are refused. The renew callback in
    // kNoPause does nothing, which leaves each 401 standing.
    ASSERT_TRUE(Sim()
                    .AddFault({.path = path,
                               .times = sim::Fault::kForever,
                               .kind = sim::FaultKind::kStatus,
                               .status = 401,
                               .body = json})
                    .has_value());
  }
  for (const veeam::Inventory inventory : kAll) {
    SCOPED_TRACE(veeam::InventoryName(inventory));
    const store::RefreshStatus before = store.refresh_results.Status(inventory);
    RefreshInventory(store, inventory, kNoPause);
    EXPECT_EQ(runs(inventory, R::kFailed), before.runs[static_cast<int>(R::kFailed)] + 1);
    EXPECT_EQ(store.refresh_results.Status(inventory).last_success, before.last_success);
  }
  // Four failed runs have ended by now, yet none of them listed anything, so ended runs alone do
  // not make the exporter ready.
  EXPECT_EQ(Readiness(store), 503);

  Sim().ClearFaults();
  // One good run of each inventory gives the cases below their starting point: 250 cached
  // companies, a last success to preserve and a ready state.
  for (const veeam::Inventory inventory : kAll) RefreshInventory(store, inventory, kNoPause);
  EXPECT_EQ(Readiness(store), 200);
  ASSERT_EQ(store.CachedRecords(veeam::Inventory::kCompanies), 250u);

  struct Case {
    int status;
    // Points at json or html above, which outlive the list of cases.
    const std::string* body;
    const char* type;
    std::optional<std::int64_t> offset;  // the page answered so; empty: the first
    R result;
  };
  std::vector<Case> cases;
  // Four statuses with two bodies and two positions make 16 cases. A fault on the first page alone
  // fails the whole run, while one at offset 100 leaves the other two pages to be stored and the
  // run partial.
  for (const int status : {401, 403, 429, 500}) {
    cases.push_back({status, &json, "application/json", std::nullopt, R::kFailed});
    cases.push_back({status, &html, "text/html", std::nullopt, R::kFailed});
    cases.push_back({status, &json, "application/json", 100, R::kPartial});
    cases.push_back({status, &html, "text/html", 100, R::kPartial});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.status << " " << c.type << " on offset " << c.offset.value_or(0));
    // The faults never expire, so the one from the previous case has to go before the next is
    // added.
    Sim().ClearFaults();
    ASSERT_TRUE(Sim()
                    .AddFault({.path = "organizations/companies",
                               .offset = c.offset.value_or(0),
                               .times = sim::Fault::kForever,
                               .kind = sim::FaultKind::kStatus,
                               .status = c.status,
                               .body = *c.body,
                               .content_type = c.type})
                    .has_value());
    // A copy taken before the run. The counters keep growing from case to case, so what is checked
    // is the change and not the total.
    const store::RefreshStatus before = store.refresh_results.Status(veeam::Inventory::kCompanies);
    RefreshInventory(store, veeam::Inventory::kCompanies, kNoPause);
    const store::RefreshStatus after = store.refresh_results.Status(veeam::Inventory::kCompanies);
    for (const R r : {R::kComplete, R::kPartial, R::kFailed}) {
      const int n = static_cast<int>(r);
      // Exactly one counter may rise, and by one. For a 500 at offset 100, partial goes up and
      // complete and failed stay where they were.
      EXPECT_EQ(after.runs[n], before.runs[n] + (r == c.result ? 1 : 0)) << n;
    }
    EXPECT_EQ(after.last_success, before.last_success);
    EXPECT_EQ(store.CachedRecords(veeam::Inventory::kCompanies),
              250u);                   // a run that is not complete removes nothing
    EXPECT_EQ(Readiness(store), 200);  // listed before: still ready
  }
}

// Jobs and organisations deleted in the console leave the counts once complete runs agree.
TEST_F(Freshness, RecordsThatLeftTheConsoleLeaveTheCounts) {
  ASSERT_TRUE(Start(
      {.inventory = {
           .seed = 11, .companies = 120, .vbo_organizations = 2, .vbr_jobs = 130, .vbo_jobs = 0}}));
  ASSERT_TRUE(veeam::Login(false).has_value());
  RefreshInventory(store, veeam::Inventory::kCompanies, kNoPause);
  RefreshInventory(store, veeam::Inventory::kVBRJobs, kNoPause);
  ASSERT_EQ(store.CachedRecords(veeam::Inventory::kVBRJobs), 130u);
  // There must be samples to begin with, or the later drop in the sum would prove nothing.
  ASSERT_GT(Sum(Scrape(store), "veeam_vbr_jobs"), 0);

  // The new jobs need a company that is in the cache, because a job whose company is not found
  // yields no sample.
  const std::string company = Sim().Uids(sim::Resource::kCompanies)[0];
  // Two of the company's own jobs, whole records as the console writes them, enabled.
  namespace console = tallisk::testing::console;
  // Builds a record by replacing pieces of JSON text in a stored one. The arguments are therefore
  // fragments and not bare values: uid brings its own quotes, and status is the whole member with
  // its key.
  auto kept = [&](std::string_view uid, std::string_view status) {
    std::string job = console::Replaced(console::kVBRJobNeverRan,
                                        R"("5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d")", uid);
    job = console::Replaced(job, console::kCompanyUid, company);
    job = console::Replaced(job, R"("isEnabled": false)", R"("isEnabled": true)");
    return console::Replaced(job, R"("status": "None")", status);
  };
  const std::string two =
      "[" + kept(R"("0b3c1d2e-0000-4000-8000-000000000001")", R"("status": "Success")") + "," +
      kept(R"("0b3c1d2e-0000-4000-8000-000000000002")", R"("status": "Failed")") + "]";
  ASSERT_TRUE(Sim().ReplaceRecords(sim::Resource::kVBRJobs, two).has_value());
  // All 130 gone, two new ones: more than a fifth, so three runs must agree.
  for (int run = 1; run <= 2; ++run) {
    // New records are stored at once while missing ones wait, so both runs leave 130 + 2 = 132 in
    // the cache.
    RefreshInventory(store, veeam::Inventory::kVBRJobs, kNoPause);
    EXPECT_EQ(store.CachedRecords(veeam::Inventory::kVBRJobs), 132u) << run;
  }
  // The third run in agreement removes the 130 old jobs, which leaves 2 and puts the eviction
  // counter at 130.
  RefreshInventory(store, veeam::Inventory::kVBRJobs, kNoPause);
  EXPECT_EQ(store.CachedRecords(veeam::Inventory::kVBRJobs), 2u);
  const std::string after = Scrape(store);
  // One job succeeded and one failed, and the sum over the family's series takes in both.
  EXPECT_EQ(Sum(after, "veeam_vbr_jobs"), 2);
  EXPECT_EQ(Value(after, Of("tallisk_inventory_evictions_total", "vbr_jobs")), "130");
  EXPECT_EQ(Value(after, Of("tallisk_inventory_listed_records", "vbr_jobs")), "2");

  // The company goes: its jobs are no longer joined, although they are still listed.
  ASSERT_TRUE(Sim().ReplaceRecords(sim::Resource::kCompanies, "[]").has_value());
  // An empty list is a complete listing too. It empties the whole cache, so it also has to be seen
  // three times.
  for (int run = 0; run < 3; ++run) RefreshInventory(store, veeam::Inventory::kCompanies, kNoPause);
  EXPECT_EQ(store.CachedRecords(veeam::Inventory::kCompanies), 0u);
  EXPECT_EQ(store.CachedRecords(veeam::Inventory::kVBRJobs), 2u);
  // The two jobs are still cached, but with their company gone no series is written for them.
  EXPECT_EQ(JobLines(Scrape(store)).find("veeam_vbr_jobs{"), std::string::npos);
}

// A job family is absent, not partial, until its jobs and its organisations inventories have each
// ended a first run, whatever its result; the self-metrics of every inventory are there from the
// start.
TEST(FamilyPresence, AbsentUntilBothInventoriesRanOnce) {
  store::Store store;
  veeam::VBROrganization company;
  company.InstanceUID = "c1";
  company.Name = "Tenant";
  store.VBROrganizations.Store("c1", company);
  veeam::VBRJob job;
  job.InstanceUID = "j1";
  // Matches the key the company is stored under, so once the family is let through this job gives
  // it a sample.
  job.OrganizationUID = "c1";
  job.Status = "Success";
  job.IsEnabled = true;
  store.VBRJobs.Store("j1", job);
  const auto families = [&store] {
    const std::string text = Scrape(store);
    // The brace makes this a search for samples, since the HELP and TYPE lines have no brace right
    // after the name.
    return std::make_pair(text.find("veeam_vbr_jobs{") != std::string::npos,
                          text.find("veeam_vbo_jobs{") != std::string::npos);
  };
  const std::string start = Scrape(store);
  for (const char* inventory : {"vbr_jobs", "vbo_jobs", "companies", "vbo_organizations"}) {
    for (const char* family :
         {"tallisk_inventory_listed_records", "tallisk_inventory_failed_pages",
          "tallisk_inventory_run_started_timestamp_seconds", "tallisk_inventory_evictions_total"}) {
      EXPECT_EQ(Value(start, Of(family, inventory)), "0") << family << " " << inventory;
    }
  }
  EXPECT_EQ(families(), std::make_pair(false, false));

  const auto now = std::chrono::system_clock::now();
  // The start time is non-zero only while a run is under way: RecordRunStart sets it, and
  // RecordRefresh puts it back to 0.
  store.refresh_results.RecordRunStart(veeam::Inventory::kVBRJobs, now);
  EXPECT_NE(Value(Scrape(store), Of("tallisk_inventory_run_started_timestamp_seconds", "vbr_jobs")),
            "0");
  // The jobs inventory has now ended a run, but that is half of the condition; its organisations
  // have not.
  store.refresh_results.RecordRefresh(veeam::Inventory::kVBRJobs, veeam::ListingResult::kComplete,
                                      now, {});
  EXPECT_EQ(Value(Scrape(store), Of("tallisk_inventory_run_started_timestamp_seconds", "vbr_jobs")),
            "0");
  EXPECT_EQ(families(), std::make_pair(false, false)) << "the companies have not run yet";
  store.refresh_results.RecordRefresh(veeam::Inventory::kCompanies, veeam::ListingResult::kFailed,
                                      now, {});
  EXPECT_EQ(families(), std::make_pair(true, false)) << "a failed first run counts";
  // Partial is the one result not yet tried as a first run. With the organisations recorded next,
  // both halves of the second family's condition are met.
  store.refresh_results.RecordRefresh(veeam::Inventory::kVBOJobs, veeam::ListingResult::kPartial,
                                      now, {});
  store.refresh_results.RecordRefresh(veeam::Inventory::kVBOOrganizations,
                                      veeam::ListingResult::kComplete, now, {});
  // No VBO job is cached: the family has no sample, but nothing keeps it out any more.
  EXPECT_EQ(families(), std::make_pair(true, false));
}

}  // namespace
}  // namespace tallisk::refresh
