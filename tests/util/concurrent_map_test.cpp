/*
 * Checks that the map swaps whole values: a pointer from Lookup keeps the old value after a Store
 * to the same key, and ForEach can run while another thread stores. The threaded test counts
 * faults in an atomic and asserts only after the threads have joined.
 */
#include "util/concurrent_map.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace tallisk::util {
namespace {

struct Record {
  std::string id;
  int version = 0;
};

TEST(ConcurrentMap, StoreReplacesWholeValueAndLookupFindsIt) {
  ConcurrentMap<Record> map;
  EXPECT_EQ(map.Lookup("a"), nullptr);
  map.Store("a", {"a", 1});
  auto held = map.Lookup("a");
  map.Store("a", {"a", 2});
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->version, 1);  // a reader keeps the value it holds
  EXPECT_EQ(map.Lookup("a")->version, 2);
  EXPECT_EQ(map.Size(), 1u);
}

TEST(ConcurrentMap, ForEachStopsWhenTheCallbackSaysSo) {
  ConcurrentMap<Record> map;
  for (int i = 0; i < 10; ++i) map.Store(std::to_string(i), {std::to_string(i), i});
  int visited = 0;
  // The first two calls return true and the third returns false, so the walk ends at 3 of 10.
  map.ForEach([&](const std::string&, const Record&) { return ++visited < 3; });
  EXPECT_EQ(visited, 3);
}

// One writer replacing and adding while readers walk: every walk sees each key once, every key
// present before it began, and only whole records.
TEST(ConcurrentMap, IterationDuringStoresSeesEveryEarlierKeyOnceAndWholeRecords) {
  ConcurrentMap<Record> map;
  constexpr int kInitial = 500;
  for (int i = 0; i < kInitial; ++i) map.Store("k" + std::to_string(i), {"k" + std::to_string(i), 0});

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int round = 1; round < 40; ++round) {
      // The range grows by ten keys a round, from 510 to 890, so stores both replace and insert
      // during the walks.
      for (int i = 0; i < kInitial + round * 10; ++i) {
        const std::string key = "k" + std::to_string(i);
        map.Store(key, {key, round});
      }
    }
    stop = true;
  });

  std::vector<std::thread> readers;
  std::atomic<int> failures{0};
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        std::set<std::string> seen;
        map.ForEach([&](const std::string& key, const Record& rec) {
          if (rec.id != key || !seen.insert(key).second) ++failures;
          return true;
        });
        // Only the initial keys are certain to precede each walk; the writer's later keys may or
        // may not be seen.
        for (int i = 0; i < kInitial; ++i) {
          if (!seen.contains("k" + std::to_string(i))) ++failures;
        }
      }
    });
  }
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace tallisk::util
