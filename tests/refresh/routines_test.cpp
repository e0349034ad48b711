#include "refresh/routines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "store/record_cache.h"

namespace tallisk::refresh {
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
  store::OrganizationRefs refs;
  store::RecordCache<VBRJob> cache(refs);
  auto summary = process(
      Listing({{Job("a", "Success"), Job("b", "Failed")}, {Job("a", "Warning"), Job("", "None")}}),
      cache);
  EXPECT_EQ(summary.summary.pages, 2);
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

// A listing of the given pages whose summary says `result` and whether it read the whole list.
auto Vouched(std::vector<std::vector<VBRJob>> pages, bool verified = true,
             veeam::ListingResult result = veeam::ListingResult::kComplete) {
  return [pages = std::move(pages), verified, result](const veeam::PageSink<VBRJob>& sink) {
    veeam::ListingSummary summary{.result = result, .verified = verified};
    for (auto page : pages) {
      sink(page);
      ++summary.pages;
    }
    return summary;
  };
}

std::vector<std::string> Keys(const store::RecordCache<VBRJob>& cache) {
  std::vector<std::string> keys;
  cache.Read([&](const store::RecordCache<VBRJob>::View& view) {
    for (const auto& entry : view.Entries()) keys.push_back(view.Expand(entry).InstanceUID);
  });
  std::ranges::sort(keys);
  return keys;
}

// Entries leave only when runs that read the whole list agree: two verified runs in a row, a
// third one to remove more than a fifth of the cache. Ten jobs a0..a9 are cached first.
TEST(Process, EvictsWhatVerifiedRunsAgreeIsGone) {
  struct Run {
    std::vector<std::string> listed;  // "all" stands for a0..a9
    bool verified = true;
    veeam::ListingResult result = veeam::ListingResult::kComplete;
  };
  struct Case {
    std::string_view name;
    std::vector<Run> runs;
    std::vector<std::string> gone;
  };
  using R = veeam::ListingResult;
  std::vector<std::string> all;
  for (int i = 0; i < 10; ++i) all.push_back("a" + std::to_string(i));
  const auto without = [&](std::initializer_list<std::string> out,
                           std::initializer_list<std::string> in = {}) {
    std::vector<std::string> listed;
    for (const auto& uid : all) {
      if (std::ranges::find(out, uid) == out.end()) listed.push_back(uid);
    }
    listed.insert(listed.end(), in.begin(), in.end());
    return listed;
  };
  const Case cases[] = {
      {"one verified run missing a0", {{without({"a0"})}}, {}},
      {"two verified runs missing a0", {{without({"a0"})}, {without({"a0"})}}, {"a0"}},
      {"a partial run between them breaks the pair",
       {{without({"a0"})}, {without({"a0"}), false, R::kPartial}, {without({"a0"})}},
       {}},
      {"a failed run between them breaks the pair",
       {{without({"a0"})}, {{}, false, R::kFailed}, {without({"a0"})}},
       {}},
      {"an unverified complete run breaks the pair",
       {{without({"a0"})}, {without({"a0"}), false}, {without({"a0"})}},
       {}},
      // A delete and a create during each run move a live record across a page boundary: each
      // run misses another one, and no two runs in a row miss the same.
      {"each run misses another live record",
       {{without({"a3"})}, {without({"a4"})}, {without({"a3"})}, {without({"a4"})}},
       {}},
      {"two of ten (a fifth) go after two runs",
       {{without({"a0", "a1"})}, {without({"a0", "a1"})}},
       {"a0", "a1"}},
      {"three of ten wait for a third run",
       {{without({"a0", "a1", "a2"})}, {without({"a0", "a1", "a2"})}},
       {}},
      {"three of ten go after a third run",
       {{without({"a0", "a1", "a2"})},
        {without({"a0", "a1", "a2"})},
        {without({"a0", "a1", "a2"})}},
       {"a0", "a1", "a2"}},
      // a1..a3 leave at once, a0 a run later: on the mass removal's third run a0 goes too.
      {"a single removal beside a mass one goes with it",
       {{without({"a1", "a2", "a3"})},
        {without({"a0", "a1", "a2", "a3"})},
        {without({"a0", "a1", "a2", "a3"})}},
       {"a0", "a1", "a2", "a3"}},
      {"a second mass removal beside one waits for its own third run",
       {{without({"a1", "a2", "a3"})},
        {without({"a1", "a2", "a3", "a4", "a5", "a6"})},
        {without({"a1", "a2", "a3", "a4", "a5", "a6"})}},
       {"a1", "a2", "a3"}},
      {"a mass removal broken by an unverified run starts again",
       {{without({"a0", "a1", "a2"})},
        {without({"a0", "a1", "a2"})},
        {without({"a0", "a1", "a2"}), false, R::kPartial},
        {without({"a0", "a1", "a2"})},
        {without({"a0", "a1", "a2"})}},
       {}},
      {"one empty answer removes nothing", {{{}}}, {}},
      {"two empty answers remove nothing", {{{}}, {{}}}, {}},
      {"three empty answers empty the cache", {{{}}, {{}}, {{}}}, all},
      {"records new during the runs stay",
       {{without({"a0"}, {"b"})}, {without({"a0"}, {"b"})}},
       {"a0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store::OrganizationRefs refs;
    store::RecordCache<VBRJob> cache(refs);
    std::vector<VBRJob> first;
    for (const auto& uid : all) first.push_back(Job(uid, "Success"));
    process(Listing({first}), cache);
    std::size_t evicted = 0;
    std::uint64_t generation = cache.Generation();
    for (const Run& run : c.runs) {
      std::vector<VBRJob> page;
      for (const auto& uid : run.listed) page.push_back(Job(uid, "Success"));
      std::vector<std::vector<VBRJob>> pages;
      if (!page.empty()) pages.push_back(page);
      const std::size_t before = cache.Size();
      const RunOutcome outcome = process(Vouched(pages, run.verified, run.result), cache);
      evicted += outcome.evicted;
      if (cache.Size() + outcome.evicted > before) generation = cache.Generation();
    }
    std::vector<std::string> left;
    for (const auto& uid : all) {
      if (std::ranges::find(c.gone, uid) == c.gone.end()) left.push_back(uid);
    }
    if (std::ranges::find(c.runs.back().listed, "b") != c.runs.back().listed.end()) {
      left.push_back("b");
    }
    std::ranges::sort(left);
    EXPECT_EQ(Keys(cache), left);
    EXPECT_EQ(evicted, c.gone.size());
    for (const auto& uid : c.gone) EXPECT_FALSE(cache.Lookup(uid).has_value()) << uid;
    if (!c.gone.empty()) {
      EXPECT_GT(cache.Generation(), generation);  // a removal alone changes what scrapes see
    }
  }
}

// Run after run the console replaces its records by new ones: the cache holds only the latest,
// each found under its key, however often the places of removed entries are reused.
TEST(Process, ChurnKeepsOnlyTheLatestRecordsFindable) {
  store::OrganizationRefs refs;
  store::RecordCache<VBRJob> cache(refs);
  constexpr int kRecords = 150;
  constexpr int kNewEachRun = kRecords / 10;
  for (int run = 0; run < 40; ++run) {
    std::vector<VBRJob> page;
    // A tenth of the records are new each run, the rest stay.
    for (int i = 0; i < kRecords; ++i) {
      const bool stays = i % 10 != 0;
      page.push_back(Job((stays ? "keep-" : "run" + std::to_string(run) + "-") + std::to_string(i),
                         "Status " + std::to_string(run)));
    }
    process(Vouched({page}), cache);
    // The last run's new records wait for a second run to miss them.
    const int waiting = run == 0 ? 0 : kNewEachRun;
    ASSERT_EQ(cache.Size(), static_cast<std::size_t>(kRecords + waiting)) << run;
    for (const VBRJob& job : page) {
      const auto found = cache.Lookup(job.InstanceUID);
      ASSERT_TRUE(found.has_value()) << run << " " << job.InstanceUID;
      EXPECT_EQ(found->Status, job.Status);
    }
    if (run > 1) {
      EXPECT_FALSE(cache.Lookup("run" + std::to_string(run - 2) + "-10").has_value()) << run;
      EXPECT_TRUE(cache.Lookup("run" + std::to_string(run - 1) + "-10").has_value()) << run;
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
    RunPeriodically(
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

// While the first run asks to be tried again sooner (an inventory still empty after a failed
// run), it runs again after 1, 2, 4 … minutes while such a wait is shorter than the period; the
// ticker starts after the last of them.
TEST(RunPeriodically, AFirstRunThatAsksIsRetriedSoonerUpToThePeriod) {
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Case {
    std::string_view name;
    int asking;  // first runs that ask to be tried again
    std::chrono::minutes period;
    std::vector<int> minutes;  // when the runs began, the first tick's run last
  };
  const Case cases[] = {
      {"a good first run", 0, std::chrono::minutes(20), {0, 20}},
      {"one retry", 1, std::chrono::minutes(20), {0, 1, 21}},
      {"two retries", 2, std::chrono::minutes(20), {0, 1, 3, 23}},
      {"always empty: up to the period", 99, std::chrono::minutes(20), {0, 1, 3, 7, 15, 31, 51}},
      {"hourly", 99, std::chrono::minutes(60), {0, 1, 3, 7, 15, 31, 63, 123}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimePoint now{};
    std::vector<int> runs;
    int asked = 0;
    util::TickerClock clock{[&] { return now; },
                            [&](TimePoint t) {
                              if (runs.size() >= c.minutes.size()) throw 0;
                              now = t;
                            }};
    const auto minute = [&] {
      return static_cast<int>(
          std::chrono::duration_cast<std::chrono::minutes>(now - TimePoint{}).count());
    };
    try {
      RunPeriodically(
          [&] {
            runs.push_back(minute());
            return asked++ < c.asking;
          },
          [&] { runs.push_back(minute()); }, c.period, clock);
    } catch (int) {
    }
    EXPECT_EQ(runs, c.minutes);
  }
}

}  // namespace
}  // namespace tallisk::refresh
