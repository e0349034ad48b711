#pragma once

#include <malloc.h>

#include <chrono>
#include <string>
#include <vector>

#include "inventory.h"
#include "refresh_status.h"
#include "util/concurrent_map.h"
#include "util/ticker.h"
#include "veeam/listing.h"
#include "veeam/records.h"

// The four inventory caches and the five background tasks that keep them and the access token
// fresh. Each cache has one writer, its task; the scrapes read it (see ConcurrentMap's rule).
// Entries are added or replaced whole, never removed.
namespace tallisk {

extern util::ConcurrentMap<veeam::VBOJob> VBOJobs;
extern util::ConcurrentMap<veeam::VBRJob> VBRJobs;
extern util::ConcurrentMap<veeam::VBOOrganization> VBOOrganizations;
extern util::ConcurrentMap<veeam::VBROrganization> VBROrganizations;

inline constexpr std::chrono::minutes kLoginPeriod{30};
inline constexpr std::chrono::minutes kOrganizationsPeriod{60};
inline constexpr std::chrono::minutes kJobsPeriod{20};

// One refresh run: hands `listing` a sink that stores each page's records under their
// instanceUid as the page arrives, later duplicates winning, then records the run's outcome and
// duration for the freshness metrics and the readiness check. A listing that reads nothing leaves
// the cache as it was.
template <class Record, class Listing>
void process(Inventory inventory, const Listing& listing, util::ConcurrentMap<Record>& cache) {
  const auto started = std::chrono::steady_clock::now();
  const veeam::PageSink<Record> store = [&cache](std::vector<Record>& records) {
    for (auto& record : records) {
      std::string key = record.InstanceUID;
      cache.Store(std::move(key), std::move(record));
    }
  };
  const veeam::ListingSummary summary = listing(store);
  recordRefresh(inventory, summary.result, std::chrono::system_clock::now(),
                std::chrono::steady_clock::now() - started);
  // Decoding pages churns the heap; give that memory back instead of keeping the process at its
  // peak for the twenty or sixty minutes until the next run.
  malloc_trim(0);
}

// One refresh run of that inventory's cache from its listing: what its routine runs at start and
// on every tick.
void refreshInventory(Inventory inventory);

// Runs `first` at once, then `each` on every tick of a ticker created once `first` has returned.
template <class First, class Each>
[[noreturn]] void runPeriodically(First first, Each each, std::chrono::nanoseconds period,
                                  const util::TickerClock& clock) {
  first();
  util::Ticker ticker(period, clock);
  for (;;) {
    ticker.Wait();
    each();
  }
}

// The five tasks; each runs forever on a thread of its own.
[[noreturn]] void loginRoutine();
[[noreturn]] void vboOrganizationsRoutine();
[[noreturn]] void vbrOrganizationsRoutine();
[[noreturn]] void vboJobsRoutine();
[[noreturn]] void vbrJobsRoutine();

// Login with the given grant; a failure is a fatal line, which ends the process unless the log
// level is disable.
void loginOrDie(bool refresh);

}  // namespace tallisk
