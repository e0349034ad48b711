#pragma once

#include <chrono>
#include <cstdint>

#include "util/ticker.h"
#include "veeam/inventory.h"
#include "veeam/listing.h"

// The five background tasks that keep the four inventory caches (caches.h) and the access token
// fresh, each on a thread of its own.
namespace tallisk {

inline constexpr std::chrono::minutes kLoginPeriod{30};
inline constexpr std::chrono::minutes kOrganizationsPeriod{60};
inline constexpr std::chrono::minutes kJobsPeriod{20};

// One refresh run: lists the inventory page by page and stores every record under its
// instanceUid as its page arrives, later duplicates winning, so the run never holds more than one
// page of wide records. When the listing proves it saw the whole list (complete, every page with
// the same total, and as many distinct records stored as that total), the entries the run did not
// store are removed: they left the console. Any other run removes nothing; an empty listing
// leaves the cache as it was, unless the console said with its paging information that the list
// is empty. `list(sink)` hands each decoded page to sink and returns the run's summary.
template <class List, class Cache>
veeam::ListingSummary process(const List& list, Cache& cache) {
  cache.BeginRun();
  veeam::ListingSummary summary = list([&cache](const auto& records) { cache.StorePage(records); });
  if (summary.listed_total &&
      static_cast<std::int64_t>(cache.StoredThisRun()) == *summary.listed_total) {
    cache.RemoveNotStoredThisRun();
  }
  return summary;
}

// One refresh run of that inventory: process() from its listing into its cache, the freed memory
// given back, and the outcome recorded for the freshness metrics and the readiness check. What the
// inventory's routine runs at start and on every tick.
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

// The five tasks; each runs forever on a thread of its own. The login task is the one that can
// end the process (login_task.h); the four listing tasks start once the first login is accepted.
[[noreturn]] void loginRoutine();
[[noreturn]] void vboOrganizationsRoutine();
[[noreturn]] void vbrOrganizationsRoutine();
[[noreturn]] void vboJobsRoutine();
[[noreturn]] void vbrJobsRoutine();

// The listing task of `inventory`: waits for the first accepted login, then refreshes at once and
// on every tick of `period`.
[[noreturn]] void runInventoryTask(Inventory inventory, std::chrono::nanoseconds period);

}  // namespace tallisk
