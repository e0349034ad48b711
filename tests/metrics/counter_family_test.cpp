/*
 * Checks a CounterFamily by its scraped text: Expose puts the family behind a fake collector, and
 * each Scrape gathers the registry and so reads the counters as they stand then. One test covers
 * how label values select a counter, the other increments that race with scrapes.
 */
#include "metrics/counter_family.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "metrics/registry.h"
#include "support/scrape_text.h"
#include "test_collector.h"

namespace tallisk::metrics {
namespace {

using testing::FakeCollector;

// Registers a collector that exposes `family` alone.
std::shared_ptr<FakeCollector> Expose(Registry& registry, const CounterFamily& family) {
  auto collector = std::make_shared<FakeCollector>();
  collector->descs = {family.Descriptor()};
  // The family is captured by reference, so it must outlive every scrape of the registry; both
  // tests declare it first.
  collector->collect = [&family](MetricSink& sink) { family.Collect(sink); };
  EXPECT_TRUE(registry.Register(collector).has_value());
  return collector;
}

std::string Scrape(Registry& registry) { return tallisk::testing::ScrapeText(registry); }

TEST(CounterFamily, CountsEachSetOfLabelValuesApartAndShowsPrecreatedOnesAtZero) {
  CounterFamily family(MustNewDesc("t_total", "Things.", {"a", "b"}));
  Registry registry;
  Expose(registry, family);
  EXPECT_EQ(Scrape(registry), "") << "no counter before one is made";

  family.Precreate({"x", "200"});
  family.Precreate({"x", "200"});  // already there: stays one counter
  family.Increment({"a", "bc"});
  family.Increment({"ab", "c"});  // the same text when joined, another set of values
  family.Increment({"a", "bc"});
  family.Increment({"", ""});
  // Series come out ordered by label values, not by creation: the pair "x", "200" was made first
  // but is printed last, still at 0.
  EXPECT_EQ(Scrape(registry),
            "# HELP t_total Things.\n# TYPE t_total counter\n"
            "t_total{a=\"\",b=\"\"} 1\n"
            "t_total{a=\"a\",b=\"bc\"} 2\n"
            "t_total{a=\"ab\",b=\"c\"} 1\n"
            "t_total{a=\"x\",b=\"200\"} 0\n");

  family.Increment({"x", "200"});
  family.Precreate({"x", "200"});  // does not reset what was counted
  EXPECT_NE(Scrape(registry).find("t_total{a=\"x\",b=\"200\"} 1\n"), std::string::npos);
}

// Writers increment made and new counters while a scraper gathers: every increment is counted
// once and every gathering succeeds.
TEST(CounterFamily, IncrementsFromManyThreadsWhileGathering) {
  CounterFamily family(MustNewDesc("t_total", "Things.", {"code"}));
  family.Precreate({"200"});
  Registry registry;
  Expose(registry, family);
  constexpr int kThreads = 4, kIncrements = 2000;
  std::atomic<bool> running{true};
  std::thread scraper([&] {
    while (running.load()) static_cast<void>(Scrape(registry));
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&family, t] {
      // Each writer has a code of its own, 500 to 503, so new counters appear while scrapes run,
      // and all four also compete for "200".
      const std::string own = std::to_string(500 + t);
      for (int n = 0; n < kIncrements; ++n) {
        family.Increment({"200"});
        family.Increment({own});
      }
    });
  }
  for (auto& w : writers) w.join();
  // Cleared only after the writers are joined, so that the scraper keeps gathering for as long as
  // they increment.
  running = false;
  scraper.join();
  std::string expected = "# HELP t_total Things.\n# TYPE t_total counter\n";
  // 4 threads times 2000 increments give 8000 here, while each thread's own code ends at 2000.
  expected += "t_total{code=\"200\"} " + std::to_string(kThreads * kIncrements) + "\n";
  for (int t = 0; t < kThreads; ++t) {
    expected +=
        "t_total{code=\"" + std::to_string(500 + t) + "\"} " + std::to_string(kIncrements) + "\n";
  }
  EXPECT_EQ(Scrape(registry), expected);
}

}  // namespace
}  // namespace tallisk::metrics
