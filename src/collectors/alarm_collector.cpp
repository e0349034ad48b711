/*
 * Counts alarms per label set on each collection by joining tables of the store. Lookup tables
 * from uid to tenant name, template name and category are filled first; then each alarm becomes a
 * row of four labels, and the sorted rows are sent as one sample per run of equal rows. No counts
 * are kept between collections.
 */
#include "collectors/alarm_collector.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "collectors/tenant_names.h"
#include "store/store.h"

namespace tallisk::collectors {
namespace {

class AlarmCollector final : public metrics::Collector {
 public:
  explicit AlarmCollector(const store::Store& store) : store_(store) {}

  void Describe(metrics::DescSink& sink) const override { sink.Send(alarms_); }

  void Collect(metrics::MetricSink& sink) const override {
    const NamesByUid tenants = TakeTenantNames(store_);
    NamesByUid names;
    NamesByUid categories;
    store_.alarm_templates.Read([&](const auto& view) {
      // One buffer serves every entry, so uid must not be held past its own turn of the loop.
      char buffer[store::CompactUid::kCanonicalSize];
      names.Reserve(view.Entries().size());
      categories.Reserve(view.Entries().size());
      for (const auto& e : view.Entries()) {
        const std::string_view uid = UidText(view, e, buffer);
        names.Add(uid, view.Text(e.record.name));
        categories.Add(uid, view.Text(e.record.category));
      }
    });
    // Sealed after the last Add and before the first Of below; keep that order.
    names.Seal();
    categories.Seal();
    // By tenant, alarm, category and status: the label values in the descriptor's order, viewing
    // the tables above and, for the status, the cache, so they are counted and sent under its lock.
    using Labels = std::array<std::string_view, 4>;
    store_.active_alarms.Read([&](const auto& view) {
      std::vector<Labels> alarms;
      alarms.reserve(view.Entries().size());
      for (const auto& e : view.Entries()) {
        const auto& r = e.record;
        const std::string_view alarm = view.Text(r.template_uid);
        alarms.push_back({tenants.Of(view.Text(r.organization)), names.Of(alarm),
                          categories.Of(alarm), view.Text(r.status)});
      }
      // Sorting brings equal rows together, so one pass can count them: rows A, A, B give a run of
      // 2 and then a run of 1. A run holds at least its own first row, so the loop moves on each
      // time, and no alarms means no samples.
      std::sort(alarms.begin(), alarms.end());
      for (auto run = alarms.begin(); run != alarms.end();) {
        const auto end =
            std::find_if(run, alarms.end(), [&](const Labels& l) { return l != *run; });
        sink.Send(*alarms_, metrics::ValueType::kGauge, static_cast<double>(end - run), *run);
        run = end;
      }
    });
  }

  std::optional<std::uint64_t> Generation() const override {
    // A step in any one table shows in the sum: 4, 7 and 2 give 13, and one step gives 14. A
    // further table read by Collect must be added here, or its changes would not show.
    return store_.organizations.Generation() + store_.active_alarms.Generation() +
           store_.alarm_templates.Generation();
  }

 private:
  const store::Store& store_;
  const std::shared_ptr<const metrics::Desc> alarms_ = metrics::MustNewDesc(
      "veeam_alarms",
      "Number of the console's active alarms by the organisation they are for (tenant), their "
      "template's name (alarm) and category, and their latest status (Error, Warning, Info, "
      "Acknowledged, Resolved, ...).",
      {"tenant", "alarm", "category", "status"});
};

}  // namespace

std::shared_ptr<metrics::Collector> NewAlarmCollector(const store::Store& store) {
  return std::make_shared<AlarmCollector>(store);
}

}  // namespace tallisk::collectors
