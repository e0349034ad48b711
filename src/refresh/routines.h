#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "store/refresh_results.h"
#include "store/store.h"
#include "util/ticker.h"
#include "veeam/decode.h"
#include "veeam/inventory.h"
#include "veeam/listing.h"
#include "veeam/request_options.h"

// The five background tasks that keep the four inventory caches of the store (store/store.h) and
// the access token fresh, each on a thread of its own; the data sets' lists run the same refresh
// (data_set_routines.h).
namespace tallisk::refresh {

inline constexpr std::chrono::minutes kLoginPeriod{30};  // the lists' periods are in their rows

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
void GiveBackFreedMemory();

// process() from `list` into `cache`, the thread's parser buffers and the freed memory given back,
// and the outcome recorded under `inventory` in `results` for the freshness metrics and the
// readiness check; the listing's summary in `summary` when given. True when the cache is still
// empty after a run that did not read the whole list.
template <class List, class Cache>
bool RefreshRun(store::RefreshResults& results, veeam::Inventory inventory, const List& list,
                Cache& cache, veeam::ListingSummary* summary = nullptr) {
  const auto started = std::chrono::steady_clock::now();
  results.RecordRunStart(inventory, std::chrono::system_clock::now());
  const RunOutcome outcome = process(list, cache);
  veeam::ReleaseDecodeBuffers();  // the next run is minutes away
  GiveBackFreedMemory();
  results.RecordRefresh(inventory, outcome.summary, outcome.evicted,
                        std::chrono::system_clock::now(),
                        std::chrono::steady_clock::now() - started);
  if (summary != nullptr) *summary = outcome.summary;
  return cache.Size() == 0 && outcome.summary.result != veeam::ListingResult::kComplete;
}

// One refresh run of that list (an inventory or a data set's list): RefreshRun() from its listing
// into its cache of `store`, each record under the key its list makes (veeam/list_types.h), and a
// list that answers 403 or 404 warned about once (data_set_routines.h WarnUnavailableList). What
// the list's task runs at start and on every tick. True when the cache is still empty after a run
// that did not read the whole list: worth trying again before the period is over. `options`: how
// its requests wait and renew the token; tests pass options that do not pause.
bool RefreshInventory(store::Store& store, veeam::Inventory inventory,
                      const veeam::RequestOptions& options = {});

// Runs `first` at once, then `each` on every tick of a ticker created once `first` has returned.
// When `first` returns true (a run that should be tried again soon: an inventory still empty
// after a failed run), it runs again after 1, 2, 4 … minutes while such a wait is shorter than the
// period, and the ticker starts after the last of those runs.
template <class First, class Each>
[[noreturn]] void RunPeriodically(First first, Each each, std::chrono::nanoseconds period,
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

// The listing task of `inventory`: waits for the first accepted login, then refreshes it into
// `store` at once and on every tick of its row's period.
[[noreturn]] void RunInventoryTask(store::Store& store, veeam::Inventory inventory);

// The same as a task of one shape for every list, for start-up's table (app/start.h).
template <veeam::Inventory kList>
[[noreturn]] void InventoryRoutine(store::Store& store) {
  RunInventoryTask(store, kList);
}

// The five tasks; each runs forever on a thread of its own. The login task is the one that can
// end the process (login_task.h); the four listing tasks start once the first login is accepted.
[[noreturn]] void loginRoutine();
[[noreturn]] void vboOrganizationsRoutine(store::Store& store);
[[noreturn]] void vbrOrganizationsRoutine(store::Store& store);
[[noreturn]] void vboJobsRoutine(store::Store& store);
[[noreturn]] void vbrJobsRoutine(store::Store& store);

}  // namespace tallisk::refresh
