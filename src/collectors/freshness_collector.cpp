/*
 * Reports, for each inventory, what its cache holds and how its refresh runs went. The constructor
 * builds one descriptor per row of kFamilies, and Collect picks them by FreshnessFamily, so the
 * enum and the table must keep the same order. Each scrape walks the fixed inventories and then
 * the lists of the enabled data sets, reading one status per inventory and sending its samples
 * from that. Values that mean nothing before a first run are left out, the others are sent from
 * the start.
 */
#include "collectors/freshness_collector.h"

#include <array>
#include <chrono>
#include <string_view>
#include <vector>

#include "refresh/data_sets.h"
#include "store/store.h"
#include "veeam/inventory.h"

namespace tallisk::collectors {
namespace {

using veeam::ListingResult;

struct FamilySpec {
  // Views of string literals, which last as long as the program. The labels are a vector, which is
  // why kFamilies is const and not constexpr.
  std::string_view name;
  std::string_view help;
  std::vector<std::string> labels;
};

// These values index both kFamilies and descs_; a new family goes before kFamilyCount, with its
// row at the same position.
enum FreshnessFamily {
  kRecords,
  kLastSuccess,
  kDuration,
  kRefreshes,
  kListed,
  kFailedPages,
  kRunStarted,
  kEvictions,
  kFamilyCount
};

// A row too many does not compile, but a missing one does: the array then ends in a spec with an
// empty name.
const std::array<FamilySpec, kFamilyCount> kFamilies = {{
    {"tallisk_inventory_records",
     "Number of records held in the inventory's cache.",
     {"inventory"}},
    {"tallisk_inventory_last_success_timestamp_seconds",
     "Unix time at which the inventory's last complete refresh run ended.",
     {"inventory"}},
    {"tallisk_inventory_refresh_duration_seconds",
     "Duration of the inventory's last refresh run in seconds.",
     {"inventory"}},
    {"tallisk_inventory_refreshes_total",
     "Total number of refresh runs of the inventory by result: complete (every page listed), "
     "partial (some pages failed and were skipped) or failed (nothing listed).",
     {"inventory", "result"}},
    {"tallisk_inventory_listed_records",
     "Number of records the console said the inventory holds, as its last listed page gave it.",
     {"inventory"}},
    {"tallisk_inventory_failed_pages",
     "Pages of the inventory's last refresh run that stayed failed after their retries, short "
     "pages included.",
     {"inventory"}},
    {"tallisk_inventory_run_started_timestamp_seconds",
     "Unix time at which the inventory's refresh run in progress started; 0 while none is.",
     {"inventory"}},
    {"tallisk_inventory_evictions_total",
     "Total number of records removed from the inventory's cache after runs over the whole list "
     "agreed they left the console.",
     {"inventory"}},
}};

// Indexed by ListingResult.
constexpr std::array<std::string_view, 3> kResultNames = {"complete", "partial", "failed"};
// The names above and status.runs are read with the same index in Collect, so renumbering the enum
// would count runs under the wrong result; this stops the build instead.
static_assert(static_cast<int>(ListingResult::kComplete) == 0 &&
              static_cast<int>(ListingResult::kPartial) == 1 &&
              static_cast<int>(ListingResult::kFailed) == 2);

// Keeps the fraction of a second: 1500 ms after the epoch gives 1.5.
double Seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

class FreshnessCollector final : public metrics::Collector {
 public:
  explicit FreshnessCollector(const store::Store& store) : store_(store) {
    for (std::size_t i = 0; i < kFamilyCount; ++i) {
      descs_[i] = metrics::MustNewDesc(std::string(kFamilies[i].name),
                                       std::string(kFamilies[i].help), kFamilies[i].labels);
    }
  }

  void Describe(metrics::DescSink& sink) const override {
    for (const auto& desc : descs_) sink.Send(desc);
  }

  void Collect(metrics::MetricSink& sink) const override {
    using metrics::ValueType;
    std::vector<veeam::Inventory> inventories(veeam::kInventories.begin(),
                                              veeam::kInventories.end());
    // A list whose data set is off is not added, so it has no samples at all instead of zeros.
    for (veeam::Inventory list : refresh::EnabledLists()) inventories.push_back(list);
    for (veeam::Inventory inventory : inventories) {
      const std::string_view name = veeam::InventoryName(inventory);
      // Read once, so all samples below except the record count come from the same status. The
      // cache's size is asked for separately and may already be newer.
      const store::RefreshStatus status = store_.refresh_results.Status(inventory);
      sink.Send(*descs_[kRecords], ValueType::kGauge,
                static_cast<double>(store_.CachedRecords(inventory)), {name});
      // A 0 in its place would read as a success in 1970.
      if (status.last_success) {
        sink.Send(*descs_[kLastSuccess], ValueType::kGauge, Seconds(*status.last_success), {name});
      }
      // Summed over the results to tell whether any run has ended: with 0 complete, 0 partial and
      // 1 failed the sum is 1, so a duration is sent even though no run was complete.
      std::uint64_t runs = 0;
      for (std::size_t r = 0; r < kResultNames.size(); ++r) {
        runs += status.runs[r];
        // Every result from the start, so that rate() and increase() see the first failure.
        sink.Send(*descs_[kRefreshes], ValueType::kCounter, static_cast<double>(status.runs[r]),
                  {name, kResultNames[r]});
      }
      if (runs > 0) {
        sink.Send(*descs_[kDuration], ValueType::kGauge,
                  std::chrono::duration<double>(status.last_duration).count(), {name});
      }
      sink.Send(*descs_[kListed], ValueType::kGauge, static_cast<double>(status.listed_records),
                {name});
      sink.Send(*descs_[kFailedPages], ValueType::kGauge, static_cast<double>(status.failed_pages),
                {name});
      // Sent in either case, unlike the last success: 0 is the documented value for no run in
      // progress.
      sink.Send(*descs_[kRunStarted], ValueType::kGauge,
                status.run_started ? Seconds(*status.run_started) : 0.0, {name});
      sink.Send(*descs_[kEvictions], ValueType::kCounter, static_cast<double>(status.evictions),
                {name});
    }
  }

 private:
  const store::Store& store_;
  std::array<std::shared_ptr<const metrics::Desc>, kFamilyCount> descs_;
};

}  // namespace

std::shared_ptr<metrics::Collector> NewFreshnessCollector(const store::Store& store) {
  return std::make_shared<FreshnessCollector>(store);
}

}  // namespace tallisk::collectors
