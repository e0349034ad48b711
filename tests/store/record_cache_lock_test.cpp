#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "store/record_cache.h"

namespace tallisk {
namespace {

using namespace std::chrono_literals;

// Scrapes that overlap so that some reader always holds the cache must not keep a store out: a
// store waits only for the readers already inside, and readers that come after it wait for it.
TEST(RecordCacheLock, StoresFinishWhileOverlappingReadersLoopOverTheCache) {
  store::OrganizationRefs refs;
  store::RecordCache<veeam::VBRJob> cache(refs);
  std::vector<veeam::VBRJob> page(100);
  for (std::size_t i = 0; i < page.size(); ++i) page[i].InstanceUID = "job-" + std::to_string(i);
  cache.StorePage(page);

  constexpr int kReaders = 4;
  const auto deadline = std::chrono::steady_clock::now() + 20s;  // so a starved store ends the test
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> walks{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      while (!done && std::chrono::steady_clock::now() < deadline) {
        cache.Read([&](const store::RecordCache<veeam::VBRJob>::View& view) {
          std::size_t enabled = 0;
          for (const auto& entry : view.Entries()) enabled += entry.record.is_enabled ? 1 : 0;
          std::this_thread::sleep_for(2ms);  // a gathering that takes a while under the lock
          return enabled;
        });
        walks.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  while (walks < std::size_t{4} * kReaders)
    std::this_thread::yield();  // the readers are well under way

  std::chrono::steady_clock::duration longest{0};
  for (int store = 0; store < 20; ++store) {
    page[0].Status = "Run " + std::to_string(store);
    const auto started = std::chrono::steady_clock::now();
    cache.StorePage(page);
    longest = std::max(longest, std::chrono::steady_clock::now() - started);
  }
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_LT(longest, 3s);
  EXPECT_EQ(cache.Lookup("job-0")->Status, "Run 19");
}

}  // namespace
}  // namespace tallisk
