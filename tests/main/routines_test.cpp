#include "routines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "record_cache.h"

namespace tallisk {
namespace {

using veeam::VBRJob;

VBRJob Job(std::string uid, std::string status, bool enabled = true) {
  VBRJob j;
  j.InstanceUID = std::move(uid);
  j.Status = std::move(status);
  j.IsEnabled = enabled;
  return j;
}

// A listing that hands over the given pages one by one, as the console client does.
auto Listing(std::vector<std::vector<VBRJob>> pages) {
  return [pages = std::move(pages)](const veeam::PageSink<VBRJob>& sink) {
    veeam::ListingSummary summary;
    for (auto page : pages) {
      sink(page);
      ++summary.pages;
    }
    return summary;
  };
}

TEST(Process, StoresByInstanceUidWithLaterDuplicatesWinningAndNeverRemoves) {
  OrganizationRefs refs;
  RecordCache<VBRJob> cache(refs);
  auto summary = process(
      Listing({{Job("a", "Success"), Job("b", "Failed")}, {Job("a", "Warning"), Job("", "None")}}),
      cache);
  EXPECT_EQ(summary.pages, 2);
  EXPECT_EQ(cache.Size(), 3u);
  EXPECT_EQ(cache.Lookup("a")->Status, "Warning");
  EXPECT_EQ(cache.Lookup("")->Status, "None");

  process(Listing({{Job("b", "Success", false)}}), cache);  // "a" vanished from the console: kept
  EXPECT_EQ(cache.Size(), 3u);
  EXPECT_EQ(cache.Lookup("a")->Status, "Warning");
  EXPECT_FALSE(cache.Lookup("b")->IsEnabled);

  process(Listing({}), cache);  // an empty listing changes nothing
  process(Listing({{}}), cache);
  EXPECT_EQ(cache.Size(), 3u);
  EXPECT_EQ(cache.Lookup("b")->Status, "Success");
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
