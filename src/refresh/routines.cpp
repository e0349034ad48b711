#include "refresh/routines.h"

#include <malloc.h>

#include <algorithm>

#include "log/logger.h"
#include "refresh/data_set_routines.h"
#include "refresh/login_task.h"
#include "veeam/client.h"
#include "veeam/inventory.h"
#include "veeam/token.h"

namespace tallisk::refresh {

void GiveBackFreedMemory() { malloc_trim(0); }

void loginRoutine() {
  // Whenever the task waits, it renews the pair early for listings the console refused with 401
  // (one attempt, its failure logged; the scheduled renewals keep their own rules), looking for
  // such asks at least once a second of its clock.
  util::TickerClock clock = util::TickerClock::Steady();
  clock.sleep_until = [steady = clock](std::chrono::steady_clock::time_point until) {
    for (;;) {
      veeam::ServePendingRenewal([] {
        if (veeam::LoginStatus renewed = veeam::Login(true); !renewed) {
          LogLoginFailure(renewed.error());
        }
      });
      const auto now = steady.now();
      if (now >= until) return;
      steady.sleep_until(std::min(until, now + std::chrono::seconds(1)));
    }
  };
  const veeam::LoginError fatal =
      RunLoginTask({[](bool refresh) { return veeam::Login(refresh); }, clock}, kLoginPeriod);
  for (const std::string& line : fatal.context) log::Error("%s", line);
  log::WriteFatal(fatal.message);  // the error's own text, verbatim
}

void RunInventoryTask(store::Store& store, veeam::Inventory inventory) {
  // A listing before the first accepted login would only be refused.
  veeam::WaitForBearerToken();
  auto run = [&store, inventory] { return RefreshInventory(store, inventory); };
  RunPeriodically(
      run, [run] { run(); }, veeam::RowOf(inventory).period, util::TickerClock::Steady());
}

namespace {

// One refresh run of kList: its pages stored into its cache, each record under its key.
template <veeam::Inventory kList>
bool RefreshList(store::Store& store, const veeam::RequestOptions& options) {
  using Types = veeam::ListTypes<kList>;
  veeam::ListingSummary summary;
  const bool retry = RefreshRun(
      store.refresh_results, kList,
      [&options](const auto& sink) {
        return veeam::ListInventory<kList>(
            [&sink](std::vector<typename Types::Record>& records) {
              for (typename Types::Record& record : records) Types::MakeKey(record);
              sink(records);
            },
            options);
      },
      store::CacheOf<kList>(store), &summary);
  if constexpr (veeam::RowOf(kList).refusal_is_final) WarnOnRefusal(kList, summary);
  return retry;
}

}  // namespace

bool RefreshInventory(store::Store& store, veeam::Inventory inventory,
                      const veeam::RequestOptions& options) {
  return veeam::VisitInventory(inventory,
                               [&](auto list) { return RefreshList<list.value>(store, options); });
}

void vboOrganizationsRoutine(store::Store& store) {
  InventoryRoutine<veeam::Inventory::kVBOOrganizations>(store);
}

void vbrOrganizationsRoutine(store::Store& store) {
  InventoryRoutine<veeam::Inventory::kCompanies>(store);
}

void vboJobsRoutine(store::Store& store) { InventoryRoutine<veeam::Inventory::kVBOJobs>(store); }

void vbrJobsRoutine(store::Store& store) { InventoryRoutine<veeam::Inventory::kVBRJobs>(store); }

}  // namespace tallisk::refresh
