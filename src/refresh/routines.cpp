#include "refresh/routines.h"

#include <malloc.h>

#include <algorithm>

#include "log/logger.h"
#include "refresh/data_set_routines.h"
#include "refresh/login_task.h"
#include "refresh/refresh_status.h"
#include "store/caches.h"
#include "veeam/client.h"
#include "veeam/inventory.h"
#include "veeam/token.h"

namespace tallisk {

void giveBackFreedMemory() { malloc_trim(0); }

void loginRoutine() {
  // Whenever the task waits, it renews the pair early for listings the console refused with 401
  // (one attempt, its failure logged; the scheduled renewals keep their own rules), looking for
  // such asks at least once a second of its clock.
  util::TickerClock clock = util::TickerClock::Steady();
  clock.sleep_until = [steady = clock](std::chrono::steady_clock::time_point until) {
    for (;;) {
      veeam::ServePendingRenewal([] {
        if (veeam::LoginStatus renewed = veeam::Login(true); !renewed) {
          logLoginFailure(renewed.error());
        }
      });
      const auto now = steady.now();
      if (now >= until) return;
      steady.sleep_until(std::min(until, now + std::chrono::seconds(1)));
    }
  };
  const veeam::LoginError fatal =
      runLoginTask({[](bool refresh) { return veeam::Login(refresh); }, clock}, kLoginPeriod);
  for (const std::string& line : fatal.context) log::Error("%s", line);
  log::WriteFatal(fatal.message);  // the error's own text, verbatim
}

void runInventoryTask(Inventory inventory, std::chrono::nanoseconds period) {
  // A listing before the first accepted login would only be refused.
  veeam::WaitForBearerToken();
  auto run = [inventory] { return refreshInventory(inventory); };
  runPeriodically(
      run, [run] { run(); }, period, util::TickerClock::Steady());
}

bool refreshInventory(Inventory inventory, const veeam::RequestOptions& options) {
  switch (inventory) {
    case Inventory::vbrJobs:
      return refreshRun(
          inventory, [&options](const auto& sink) { return veeam::ListVBRJobs(sink, options); },
          VBRJobs);
    case Inventory::vboJobs:
      return refreshRun(
          inventory, [&options](const auto& sink) { return veeam::ListVBOJobs(sink, options); },
          VBOJobs);
    case Inventory::companies:
      return refreshRun(
          inventory,
          [&options](const auto& sink) { return veeam::ListVBROrganizations(sink, options); },
          VBROrganizations);
    case Inventory::vboOrganizations:
      return refreshRun(
          inventory,
          [&options](const auto& sink) { return veeam::ListVBOOrganizations(sink, options); },
          VBOOrganizations);
    default:
      return refreshDataSetList(inventory, options);
  }
}

void vboOrganizationsRoutine() {
  runInventoryTask(Inventory::vboOrganizations, kOrganizationsPeriod);
}

void vbrOrganizationsRoutine() { runInventoryTask(Inventory::companies, kOrganizationsPeriod); }

void vboJobsRoutine() { runInventoryTask(Inventory::vboJobs, kJobsPeriod); }

void vbrJobsRoutine() { runInventoryTask(Inventory::vbrJobs, kJobsPeriod); }

}  // namespace tallisk
