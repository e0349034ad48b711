#include "refresh/routines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "store/record_cache.h"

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

TEST(Process, StoresByInstanceUidWithLaterDuplicatesWinningAndRemovesNothingUnvouched) {
  OrganizationRefs refs;
  RecordCache<VBRJob> cache(refs);
  auto summary = process(
      Listing({{Job("a", "Success"), Job("b", "Failed")}, {Job("a", "Warning"), Job("", "None")}}),
      cache);
  EXPECT_EQ(summary.pages, 2);
  EXPECT_EQ(cache.Size(), 3u);
  EXPECT_EQ(cache.Lookup("a")->Status, "Warning");
  EXPECT_EQ(cache.Lookup("")->Status, "None");

  // "a" vanished from the console, but nothing vouches for the whole list: kept.
  process(Listing({{Job("b", "Success", false)}}), cache);
  EXPECT_EQ(cache.Size(), 3u);
  EXPECT_EQ(cache.Lookup("a")->Status, "Warning");
  EXPECT_FALSE(cache.Lookup("b")->IsEnabled);

  process(Listing({}), cache);  // an empty listing changes nothing
  process(Listing({{}}), cache);
  EXPECT_EQ(cache.Size(), 3u);
  EXPECT_EQ(cache.Lookup("b")->Status, "Success");
}

// A listing of the given pages whose summary says `result` and vouches for `listedTotal`.
auto Vouched(std::vector<std::vector<VBRJob>> pages, std::optional<std::int64_t> listedTotal,
             veeam::ListingResult result = veeam::ListingResult::Complete) {
  return [pages = std::move(pages), listedTotal, result](const veeam::PageSink<VBRJob>& sink) {
    veeam::ListingSummary summary{.result = result, .listed_total = listedTotal};
    for (auto page : pages) {
      sink(page);
      ++summary.pages;
    }
    return summary;
  };
}

std::vector<std::string> Keys(const RecordCache<VBRJob>& cache) {
  std::vector<std::string> keys;
  cache.Read([&](const RecordCache<VBRJob>::View& view) {
    for (const auto& entry : view.Entries()) keys.push_back(view.Expand(entry).InstanceUID);
  });
  std::ranges::sort(keys);
  return keys;
}

// Entries leave only after a run that received exactly the records the console said it holds.
TEST(Process, RemovesWhatARunOverTheWholeListDidNotStore) {
  using R = veeam::ListingResult;
  struct Case {
    std::string_view name;
    std::vector<std::vector<VBRJob>> pages;
    std::optional<std::int64_t> listed_total;
    R result;
    std::vector<std::string> left;
  };
  const auto j = [](const char* uid) { return Job(uid, "Success"); };
  const Case cases[] = {
      {"the whole list, in two pages", {{j("b")}, {j("d")}}, 2, R::Complete, {"b", "d"}},
      {"a console that holds nothing", {}, 0, R::Complete, {}},
      {"pages without paging information", {{j("b")}}, std::nullopt, R::Complete, {"a", "b", "c"}},
      {"a duplicate: fewer distinct records than the total",
       {{j("b"), j("b")}},
       2,
       R::Complete,
       {"a", "b", "c"}},
      {"more records than the total", {{j("b"), j("d")}}, 1, R::Complete, {"a", "b", "c", "d"}},
      {"partial", {{j("b")}}, std::nullopt, R::Partial, {"a", "b", "c"}},
      {"failed", {}, std::nullopt, R::Failed, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrganizationRefs refs;
    RecordCache<VBRJob> cache(refs);
    process(Listing({{j("a"), j("b"), j("c")}}), cache);
    const std::uint64_t generation = cache.Generation();
    process(Vouched(c.pages, c.listed_total, c.result), cache);
    EXPECT_EQ(Keys(cache), c.left);
    EXPECT_EQ(cache.Size(), c.left.size());
    if (std::ranges::find(c.left, "a") == c.left.end()) {
      EXPECT_GT(cache.Generation(), generation);  // a removal alone changes what scrapes see
      EXPECT_FALSE(cache.Lookup("a").has_value());
    }
  }
}

// Run after run the console replaces its records by new ones: the cache holds only the latest,
// each found under its key, however often the places of removed entries are reused.
TEST(Process, ChurnKeepsOnlyTheLatestRecordsFindable) {
  OrganizationRefs refs;
  RecordCache<VBRJob> cache(refs);
  constexpr int kRecords = 150;
  for (int run = 0; run < 40; ++run) {
    std::vector<VBRJob> page;
    // A third of the records stay from run to run, the rest are new each time.
    for (int i = 0; i < kRecords; ++i) {
      const bool stays = i % 3 == 0;
      page.push_back(Job((stays ? "keep-" : "run" + std::to_string(run) + "-") + std::to_string(i),
                         "Status " + std::to_string(run)));
    }
    process(Vouched({page}, kRecords), cache);
    ASSERT_EQ(cache.Size(), static_cast<std::size_t>(kRecords)) << run;
    for (const VBRJob& job : page) {
      const auto found = cache.Lookup(job.InstanceUID);
      ASSERT_TRUE(found.has_value()) << run << " " << job.InstanceUID;
      EXPECT_EQ(found->Status, job.Status);
    }
    if (run > 0) {
      EXPECT_FALSE(cache.Lookup("run" + std::to_string(run - 1) + "-1").has_value()) << run;
    }
  }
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
