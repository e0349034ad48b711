#include "refresh/routines.h"

#include <malloc.h>

#include "log/logger.h"
#include "refresh/refresh_status.h"
#include "store/caches.h"
#include "veeam/client.h"
#include "veeam/inventory.h"

namespace tallisk {
namespace {

// The freed pages of a run (its decoded pages, replaced records) go back to the system instead of
// keeping the process at its peak until the next run, twenty or sixty minutes later. glibc-wide:
// it trims every arena, not only the task's own.
void giveBackFreedMemory() { malloc_trim(0); }

template <class List, class Cache>
void refreshRun(Inventory inventory, const List& list, Cache& cache) {
  const auto started = std::chrono::steady_clock::now();
  const veeam::ListingSummary summary = process(list, cache);
  giveBackFreedMemory();
  recordRefresh(inventory, summary.result, std::chrono::system_clock::now(),
                std::chrono::steady_clock::now() - started);
}

}  // namespace

void loginOrDie(bool refresh) {
  if (auto status = veeam::Login(refresh); !status) {
    log::Write(log::Level::Fatal, status.error().message);  // the error's own text, verbatim
  }
}

void loginRoutine() {
  runPeriodically([] { loginOrDie(false); }, [] { loginOrDie(true); }, kLoginPeriod,
                  util::TickerClock::Steady());
}

void refreshInventory(Inventory inventory) {
  switch (inventory) {
    case Inventory::vbrJobs:
      return refreshRun(
          inventory, [](const auto& sink) { return veeam::ListVBRJobs(sink); }, VBRJobs);
    case Inventory::vboJobs:
      return refreshRun(
          inventory, [](const auto& sink) { return veeam::ListVBOJobs(sink); }, VBOJobs);
    case Inventory::companies:
      return refreshRun(
          inventory, [](const auto& sink) { return veeam::ListVBROrganizations(sink); },
          VBROrganizations);
    case Inventory::vboOrganizations:
      return refreshRun(
          inventory, [](const auto& sink) { return veeam::ListVBOOrganizations(sink); },
          VBOOrganizations);
  }
}

void vboOrganizationsRoutine() {
  auto run = [] { refreshInventory(Inventory::vboOrganizations); };
  runPeriodically(run, run, kOrganizationsPeriod, util::TickerClock::Steady());
}

void vbrOrganizationsRoutine() {
  auto run = [] { refreshInventory(Inventory::companies); };
  runPeriodically(run, run, kOrganizationsPeriod, util::TickerClock::Steady());
}

void vboJobsRoutine() {
  auto run = [] { refreshInventory(Inventory::vboJobs); };
  runPeriodically(run, run, kJobsPeriod, util::TickerClock::Steady());
}

void vbrJobsRoutine() {
  auto run = [] { refreshInventory(Inventory::vbrJobs); };
  runPeriodically(run, run, kJobsPeriod, util::TickerClock::Steady());
}

}  // namespace tallisk
