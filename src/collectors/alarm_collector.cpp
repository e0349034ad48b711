#include "collectors/alarm_collector.h"

#include <array>
#include <map>
#include <string>
#include <tuple>

#include "collectors/tenant_names.h"
#include "store/data_set_caches.h"

namespace tallisk {
namespace {

class AlarmCollector final : public metrics::Collector {
 public:
  void Describe(metrics::DescSink& sink) const override { sink.Send(alarms_); }

  void Collect(metrics::MetricSink& sink) const override {
    const NamesByUid tenants = TakeTenantNames();
    NamesByUid names;
    NamesByUid categories;
    AlarmTemplates.Read([&](const auto& view) {
      char buffer[store::CompactUid::kCanonicalSize];
      for (const auto& e : view.Entries()) {
        const std::string_view uid = UidText(view, e, buffer);
        names.Add(uid, view.Text(e.record.name));
        categories.Add(uid, view.Text(e.record.category));
      }
    });
    // By tenant, alarm, category and status: the label values in the descriptor's order.
    std::map<std::array<std::string, 4>, std::int64_t> counts;
    ActiveAlarms.Read([&](const auto& view) {
      for (const auto& e : view.Entries()) {
        const auto& r = e.record;
        const std::string_view alarm = view.Text(r.template_uid);
        ++counts[{std::string(tenants.Of(view.Text(r.organization))), std::string(names.Of(alarm)),
                  std::string(categories.Of(alarm)), std::string(view.Text(r.status))}];
      }
    });
    for (const auto& [labels, count] : counts) {
      sink.Send(*alarms_, metrics::ValueType::Gauge, static_cast<double>(count),
                {labels[0], labels[1], labels[2], labels[3]});
    }
  }

  std::optional<std::uint64_t> Generation() const override {
    return Organizations.Generation() + ActiveAlarms.Generation() + AlarmTemplates.Generation();
  }

 private:
  const std::shared_ptr<const metrics::Desc> alarms_ = metrics::MustNewDesc(
      "veeam_alarms",
      "Number of the console's active alarms by the organisation they are for (tenant), their "
      "template's name (alarm) and category, and their latest status (Error, Warning, Info, "
      "Acknowledged, Resolved, ...).",
      {"tenant", "alarm", "category", "status"});
};

}  // namespace

std::shared_ptr<metrics::Collector> newAlarmCollector() {
  return std::make_shared<AlarmCollector>();
}

}  // namespace tallisk
