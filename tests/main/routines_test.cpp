#include "routines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tallisk {
namespace {

using veeam::VBRJob;

// The pages the next listing hands over, and how it says the run went.
std::vector<std::vector<VBRJob>> nextPages;
veeam::ListingResult nextResult = veeam::ListingResult::Complete;

veeam::ListingSummary listing(const veeam::PageSink<VBRJob>& sink) {
  for (auto page : nextPages) sink(page);
  return {.result = nextResult};
}

VBRJob Job(std::string uid, std::string status, bool enabled = true) {
  VBRJob j;
  j.InstanceUID = std::move(uid);
  j.Status = std::move(status);
  j.IsEnabled = enabled;
  return j;
}

TEST(Process, StoresByInstanceUidWithLaterDuplicatesWinningAndNeverRemoves) {
  util::ConcurrentMap<VBRJob> cache;
  nextPages = {{Job("a", "Success"), Job("b", "Failed")}, {Job("a", "Warning"), Job("", "None")}};
  process(Inventory::vbrJobs, listing, cache);
  EXPECT_EQ(cache.Size(), 3u);
  EXPECT_EQ(cache.Lookup("a")->Status, "Warning");
  EXPECT_EQ(cache.Lookup("")->Status, "None");

  nextPages = {{Job("b", "Success", false)}};  // "a" vanished from the console: kept
  nextResult = veeam::ListingResult::Partial;
  process(Inventory::vbrJobs, listing, cache);
  EXPECT_EQ(cache.Size(), 3u);
  EXPECT_EQ(cache.Lookup("a")->Status, "Warning");
  EXPECT_FALSE(cache.Lookup("b")->IsEnabled);

  nextPages.clear();  // a listing that read nothing changes nothing
  nextResult = veeam::ListingResult::Failed;
  process(Inventory::vbrJobs, listing, cache);
  EXPECT_EQ(cache.Size(), 3u);
}

// Every run is recorded against its own inventory with the listing's verdict; only a complete
// run moves the time of the last success.
TEST(Process, RecordsEachRunsOutcomeForItsInventory) {
  using veeam::ListingResult;
  util::ConcurrentMap<VBRJob> cache;
  nextPages = {{Job("x", "Success")}};
  const auto before = std::chrono::system_clock::now();
  nextResult = ListingResult::Complete;
  process(Inventory::vboJobs, listing, cache);
  const auto afterComplete = std::chrono::system_clock::now();
  for (ListingResult result : {ListingResult::Failed, ListingResult::Partial}) {
    nextResult = result;
    process(Inventory::vboJobs, listing, cache);
  }
  const RefreshStatus status = refreshStatus(Inventory::vboJobs);
  EXPECT_EQ(status.runs[static_cast<int>(ListingResult::Complete)], 1u);
  EXPECT_EQ(status.runs[static_cast<int>(ListingResult::Partial)], 1u);
  EXPECT_EQ(status.runs[static_cast<int>(ListingResult::Failed)], 1u);
  ASSERT_TRUE(status.lastSuccess.has_value());
  EXPECT_GE(*status.lastSuccess, before);
  EXPECT_LE(*status.lastSuccess, afterComplete);
  EXPECT_GT(status.lastDuration.count(), 0);
  EXPECT_FALSE(refreshStatus(Inventory::companies).Listed());
}

// The first run happens before the ticker exists, so the period counts from its end.
TEST(RunPeriodically, FirstRunAtOnceThenOneRunPerTickCountedFromItsEnd) {
  using TimePoint = std::chrono::steady_clock::time_point;
  TimePoint now{};
  std::vector<std::pair<char, TimePoint>> runs;
  util::TickerClock clock{[&] { return now; },
                          [&](TimePoint t) {
                            if (runs.size() >= 4) throw 0;  // leave the endless loop
                            now = t;
                          }};
  try {
    runPeriodically(
        [&] {
          runs.emplace_back('F', now);
          now += std::chrono::seconds(7);
        },
        [&] { runs.emplace_back('E', now); }, std::chrono::minutes(20), clock);
  } catch (int) {
  }
  const auto s = [](int secs) { return TimePoint{} + std::chrono::seconds(secs); };
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0], std::make_pair('F', s(0)));
  EXPECT_EQ(runs[1], std::make_pair('E', s(7 + 1200)));
  EXPECT_EQ(runs[2], std::make_pair('E', s(7 + 2400)));
  EXPECT_EQ(runs[3], std::make_pair('E', s(7 + 3600)));
}

}  // namespace
}  // namespace tallisk
