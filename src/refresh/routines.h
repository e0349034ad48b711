#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "refresh/refresh_status.h"
#include "util/ticker.h"
#include "veeam/inventory.h"
#include "veeam/listing.h"
#include "veeam/request_options.h"

// The five background tasks that keep the four inventory caches (caches.h) and the access token
// fresh, each on a thread of its own.
namespace tallisk {

inline constexpr std::chrono::minutes kLoginPeriod{30};
inline constexpr std::chrono::minutes kOrganizationsPeriod{60};
inline constexpr std::chrono::minutes kJobsPeriod{20};

// What one refresh run did: the listing's summary and the entries it removed.
struct RunOutcome {
  veeam::ListingSummary summary;
  std::size_t evicted = 0;
};

// One refresh run: lists the inventory page by page and stores every record under its
// instanceUid as its page arrives, later duplicates winning, so the run never holds more than one
// page of wide records. Entries leave only when runs that read every page agree they are gone
// (RecordCache::EndRun): two verified runs in a row, three to remove more than a fifth of the
// cache. Any other run removes nothing. `list(sink)` hands each decoded page to sink and returns
// the run's summary.
template <class List, class Cache>
RunOutcome process(const List& list, Cache& cache) {
  cache.BeginRun();
  RunOutcome outcome{list([&cache](const auto& records) { cache.StorePage(records); })};
  outcome.evicted = cache.EndRun(outcome.summary.verified);
  return outcome;
}

// The freed pages of a run (its decoded pages, replaced records) go back to the system instead of
// keeping the process at its peak until the next run, twenty or sixty minutes later. glibc-wide:
// it trims every arena, not only the task's own.
void giveBackFreedMemory();

// process() from `list` into `cache`, the freed memory given back, and the outcome recorded under
// `inventory` for the freshness metrics and the readiness check; the listing's summary in
// `summary` when given. True when the cache is still empty after a run that did not read the
// whole list.
template <class List, class Cache>
bool refreshRun(Inventory inventory, const List& list, Cache& cache,
                veeam::ListingSummary* summary = nullptr) {
  const auto started = std::chrono::steady_clock::now();
  recordRunStart(inventory, std::chrono::system_clock::now());
  const RunOutcome outcome = process(list, cache);
  giveBackFreedMemory();
  recordRefresh(inventory, outcome.summary, outcome.evicted, std::chrono::system_clock::now(),
                std::chrono::steady_clock::now() - started);
  if (summary != nullptr) *summary = outcome.summary;
  return cache.Size() == 0 && outcome.summary.result != veeam::ListingResult::Complete;
}

// One refresh run of that inventory (a data set's list too): process() from its listing into its
// cache, the freed memory given back, and the outcome recorded for the freshness metrics and the
// readiness check. What the
// inventory's routine runs at start and on every tick. True when the cache is still empty after a
// run that did not read the whole list: worth trying again before the period is over.
// `options`: how its requests wait and renew the token; tests pass options that do not pause.
bool refreshInventory(Inventory inventory, const veeam::RequestOptions& options = {});

// Runs `first` at once, then `each` on every tick of a ticker created once `first` has returned.
// When `first` returns true (a run that should be tried again soon: an inventory still empty
// after a failed run), it runs again after 1, 2, 4 … minutes while such a wait is shorter than the
// period, and the ticker starts after the last of those runs.
template <class First, class Each>
[[noreturn]] void runPeriodically(First first, Each each, std::chrono::nanoseconds period,
                                  const util::TickerClock& clock) {
  if constexpr (std::is_same_v<decltype(first()), bool>) {
    std::chrono::nanoseconds pause = std::chrono::minutes(1);
    while (first() && pause < period) {
      clock.sleep_until(clock.now() + pause);
      pause *= 2;
    }
  } else {
    first();
  }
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
