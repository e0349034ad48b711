#include "collectors/license_collector.h"

#include <array>
#include <chrono>
#include <map>
#include <string>

#include "collectors/tenant_names.h"
#include "store/data_set_caches.h"

namespace tallisk {
namespace {

constexpr std::array<std::string_view, 3> kKinds = {"used", "new", "rental"};

class LicenseCollector final : public metrics::Collector {
 public:
  void Describe(metrics::DescSink& sink) const override {
    for (const auto& desc : {units_, objects_, info_, expiration_, instances_}) sink.Send(desc);
  }

  void Collect(metrics::MetricSink& sink) const override {
    using metrics::ValueType;
    const NamesByUid tenants = TakeTenantNames();
    // tenant, product, workload, unit, kind / tenant, product, workload, kind
    std::map<std::array<std::string, 5>, double> units;
    std::map<std::array<std::string, 4>, std::int64_t> objects;
    LicenseUsage.Read([&](const auto& view) {
      for (const auto& e : view.Entries()) {
        const std::string tenant(tenants.Of(view.Text(e.record.organization)));
        ForEachLicenseRow(e.record, [&](const LicenseRow& row) {
          const std::string product(view.Text(row.product));
          const std::string workload(view.Text(row.workload));
          const std::string unit(view.Text(row.unit));
          for (std::size_t k = 0; k < kKinds.size(); ++k) {
            const std::string kind(kKinds[k]);
            units[{tenant, product, workload, unit, kind}] += row.units[k];
            objects[{tenant, product, workload, kind}] += row.objects[k];
          }
        });
      }
    });
    for (const auto& [l, value] : units) {
      if (value != 0) sink.Send(*units_, ValueType::Gauge, value, {l[0], l[1], l[2], l[3], l[4]});
    }
    for (const auto& [l, count] : objects) {
      if (count != 0) {
        sink.Send(*objects_, ValueType::Gauge, static_cast<double>(count),
                  {l[0], l[1], l[2], l[3]});
      }
    }
    ConsoleLicenses.Read([&](const auto& view) {
      for (const auto& e : view.Entries()) {
        const auto& r = e.record;
        sink.Send(*info_, ValueType::Gauge, 1, {view.Text(r.status), view.Text(r.type)});
        if (r.expiration.IsSet) {
          sink.Send(*expiration_, ValueType::Gauge,
                    static_cast<double>(r.expiration.Seconds) + r.expiration.Nanos / 1e9);
        }
        if (r.has_instances) sink.Send(*instances_, ValueType::Gauge, r.instances);
      }
    });
  }

  std::optional<std::uint64_t> Generation() const override {
    return Organizations.Generation() + LicenseUsage.Generation() + ConsoleLicenses.Generation();
  }

 private:
  const std::shared_ptr<const metrics::Desc> units_ = metrics::MustNewDesc(
      "veeam_license_units",
      "Licence units an organisation uses (kind used), activated this month (new) or under a "
      "rental licence (rental), summed over its servers of one type (product), by workload and "
      "unit type.",
      {"tenant", "product", "workload", "unit", "kind"});
  const std::shared_ptr<const metrics::Desc> objects_ = metrics::MustNewDesc(
      "veeam_license_objects",
      "Objects an organisation has under licence (kind used, new this month, rental), summed over "
      "its servers of one type (product) and the unit types, by workload.",
      {"tenant", "product", "workload", "kind"});
  const std::shared_ptr<const metrics::Desc> info_ = metrics::MustNewDesc(
      "veeam_console_license_info", "The console's licence, always 1, with its status and type.",
      {"status", "type"});
  const std::shared_ptr<const metrics::Desc> expiration_ =
      metrics::MustNewDesc("veeam_console_license_expiration_timestamp_seconds",
                           "Unix time at which the console's licence expires.", {});
  const std::shared_ptr<const metrics::Desc> instances_ = metrics::MustNewDesc(
      "veeam_console_license_instances", "Instances the console's licence makes available.", {});
};

}  // namespace

std::shared_ptr<metrics::Collector> newLicenseCollector() {
  return std::make_shared<LicenseCollector>();
}

}  // namespace tallisk
