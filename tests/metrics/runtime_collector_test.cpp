/*
 * Gathers real registries and checks what the runtime collector reports about the running test
 * process. The first test uses a private registry and compares the thread count before and while
 * an extra thread is parked, then checks family names and the rendered build info series. The
 * second counts families by prefix in the shared default registry.
 */
#include "metrics/runtime_collector.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "test_collector.h"

namespace tallisk::metrics {
namespace {

TEST(RuntimeCollector, ReportsThreadsHeapAndBuildInfoUnderItsOwnPrefix) {
  Registry r;
  ASSERT_TRUE(r.Register(NewRuntimeCollector()));
  std::thread extra;
  const auto threads_now = [&] { return testing::ValueOf(*r.Gather(), "tallisk_threads"); };
  const double before = threads_now().value_or(0);
  EXPECT_GE(before, 1);
  bool stop = false;
  std::mutex m;
  std::condition_variable cv;
  extra = std::thread([&] {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return stop; });
  });
  // The parked thread cannot exit until stop is set, so a count of 1 must become 2. A fatal
  // assertion here would return with the thread still joinable, and its destructor would terminate
  // the process.
  EXPECT_EQ(threads_now().value_or(0), before + 1);
  {
    // Setting stop under the mutex keeps the notification from falling between the waiter's
    // predicate check and its sleep.
    std::lock_guard lock(m);
    stop = true;
  }
  cv.notify_all();
  extra.join();

  auto g = r.Gather();
  ASSERT_TRUE(g);
  EXPECT_EQ(testing::FamilyNames(*g),
            (std::vector<std::string>{"tallisk_build_info", "tallisk_heap_free_bytes",
                                      "tallisk_heap_inuse_bytes", "tallisk_heap_mapped_bytes",
                                      "tallisk_threads"}));
  std::string info;
  // Index 0 relies on the family order compared above.
  AppendSeries(*g, g->families[0], g->families[0].samples[0], info);
  EXPECT_TRUE(info.starts_with("tallisk_build_info{compiler=\"")) << info;
  EXPECT_TRUE(info.ends_with(",version=\"0.1.0\"}")) << info;
  // The commit built, as --version names it: hexadecimal in a checkout, "unknown" outside one.
  EXPECT_TRUE(RE2::PartialMatch(info, R"re(,revision="([0-9a-f]{7,40}|unknown)",)re")) << info;
  EXPECT_EQ(g->families[0].samples[0].value, 1);
}

TEST(DefaultRegistry, HoldsTheProcessAndRuntimeCollectors) {
  auto g = DefaultRegistry().Gather();
  ASSERT_TRUE(g) << g.error().message;
  int process = 0, runtime = 0;
  for (const auto& name : testing::FamilyNames(*g)) {
    process += name.starts_with("process_");
    runtime += name.starts_with("tallisk_");
  }
  EXPECT_EQ(process, 7);
  EXPECT_EQ(runtime, 5);
  EXPECT_EQ(&DefaultRegistry(), &DefaultRegistry());
}

}  // namespace
}  // namespace tallisk::metrics
