#include "routines.h"

#include <malloc.h>

#include "caches.h"
#include "inventory.h"
#include "log/logger.h"
#include "refresh_status.h"
#include "veeam/client.h"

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

template <class List, class Cache>
[[noreturn]] void refreshForever(Inventory inventory, const List& list, Cache& cache,
                                 std::chrono::nanoseconds period) {
  auto run = [&] { refreshRun(inventory, list, cache); };
  runPeriodically(run, run, period, util::TickerClock::Steady());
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

void vboOrganizationsRoutine() {
  refreshForever(
      Inventory::vboOrganizations,
      [](const auto& sink) { return veeam::ListVBOOrganizations(sink); }, VBOOrganizations,
      kOrganizationsPeriod);
}

void vbrOrganizationsRoutine() {
  refreshForever(
      Inventory::companies, [](const auto& sink) { return veeam::ListVBROrganizations(sink); },
      VBROrganizations, kOrganizationsPeriod);
}

void vboJobsRoutine() {
  refreshForever(
      Inventory::vboJobs, [](const auto& sink) { return veeam::ListVBOJobs(sink); }, VBOJobs,
      kJobsPeriod);
}

void vbrJobsRoutine() {
  refreshForever(
      Inventory::vbrJobs, [](const auto& sink) { return veeam::ListVBRJobs(sink); }, VBRJobs,
      kJobsPeriod);
}

}  // namespace tallisk
