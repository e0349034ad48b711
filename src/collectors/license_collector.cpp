/*
 * Turns the cached licence usage and the console's licences into gauge samples at each scrape.
 * Tenant names are copied into a table first; then, inside the read of the usage cache, the rows
 * are flattened with their four labels, sorted by them and summed in one pass over neighbouring
 * runs. The console's licences follow in a separate read of their own cache. No sums are kept
 * between scrapes, and the store is held by reference, so it must outlive the collector.
 */
#include "collectors/license_collector.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>
#include <vector>

#include "collectors/tenant_names.h"
#include "store/store.h"

namespace tallisk::collectors {
namespace {

// Position k here names position k of a row's units and objects, so reordering this list alone
// would publish sums under the wrong kind.
constexpr std::array<std::string_view, 3> kKinds = {"used", "new", "rental"};

// One summed row of a stored usage under its label values: tenant, product, workload, unit.
struct Usage {
  std::array<std::string_view, 4> labels;
  store::LicenseRow row;
};

// Leaves out the fourth label, the unit, so rows of one workload counted in different unit types
// still belong to one objects series.
bool SameObject(const Usage& a, const Usage& b) {
  return std::equal(a.labels.begin(), a.labels.begin() + 3, b.labels.begin());
}

class LicenseCollector final : public metrics::Collector {
 public:
  explicit LicenseCollector(const store::Store& store) : store_(store) {}

  void Describe(metrics::DescSink& sink) const override {
    for (const auto& desc : {units_, objects_, info_, expiration_, instances_}) sink.Send(desc);
  }

  void Collect(metrics::MetricSink& sink) const override {
    using metrics::ValueType;
    // Must live until the samples are sent, since the rows below hold views into its text. An
    // organisation uid it does not know gives an empty tenant, and the usage of such organisations
    // adds up under that one label.
    const NamesByUid tenants = TakeTenantNames(store_);
    store_.license_usage.Read([&](const auto& view) {
      // Every row under its labels, viewing the tenant table and the cache, in the order stored.
      std::vector<Usage> usage;
      std::size_t rows = 0;
      for (const auto& e : view.Entries()) rows += e.record.rows;
      usage.reserve(rows);
      for (const auto& e : view.Entries()) {
        const std::string_view tenant = tenants.Of(view.Text(e.record.organization));
        store::ForEachLicenseRow(e.record, [&](const store::LicenseRow& row) {
          usage.push_back(
              {{tenant, view.Text(row.product), view.Text(row.workload), view.Text(row.unit)},
               row});
        });
      }
      // Stable, so the units of one series are added in the order stored, as a running sum over
      // the cache would: the same double to the last bit.
      std::stable_sort(usage.begin(), usage.end(),
                       [](const Usage& a, const Usage& b) { return a.labels < b.labels; });
      SendSums(sink, usage);
    });
    store_.console_licenses.Read([&](const auto& view) {
      for (const auto& e : view.Entries()) {
        const auto& r = e.record;
        sink.Send(*info_, ValueType::kGauge, 1, {view.Text(r.status), view.Text(r.type)});
        // An unset expiry gives no series, where a 0 would read as 1970. Nanoseconds become the
        // fraction: 1700000000 s and 500000000 ns are sent as 1700000000.5.
        if (r.expiration.IsSet) {
          sink.Send(*expiration_, ValueType::kGauge,
                    static_cast<double>(r.expiration.Seconds) + r.expiration.Nanos / 1e9);
        }
        // Unlike the summed units and objects, a figure of 0 is sent here: the flag, not the
        // value, tells whether there is one.
        if (r.has_instances) sink.Send(*instances_, ValueType::kGauge, r.instances);
      }
    });
  }

  std::optional<std::uint64_t> Generation() const override {
    // Organisations count too, because a renamed one changes the tenant label. A cache newly read
    // by Collect must be added here, or a reused gathering would miss its changes.
    return store_.organizations.Generation() + store_.license_usage.Generation() +
           store_.console_licenses.Generation();
  }

 private:
  const store::Store& store_;
  // The units by tenant, product, workload and unit, and the objects by the same summed over
  // units, from rows sorted by those labels; a sum of zero is no series.
  void SendSums(metrics::MetricSink& sink, const std::vector<Usage>& usage) const {
    using metrics::ValueType;
    // If one tenant, product and workload has 2.5 units and 5 objects in one unit type, 1 unit and
    // 3 objects in another, this sends two units series, 2.5 and 1, and one objects series, 8.
    // Each run holds at least its first row, which matches itself, so both loops advance.
    for (auto object = usage.begin(); object != usage.end();) {
      const auto object_end = std::find_if(object, usage.end(),
                                           [&](const Usage& u) { return !SameObject(u, *object); });
      // Lives across the unit runs below, which is what sums objects over unit types; whole
      // numbers add exactly and become doubles when sent.
      std::array<std::int64_t, kKinds.size()> objects{};
      for (auto unit = object; unit != object_end;) {
        const auto unit_end = std::find_if(
            unit, object_end, [&](const Usage& u) { return u.labels != unit->labels; });
        std::array<double, kKinds.size()> units{};
        for (auto it = unit; it != unit_end; ++it) {
          for (std::size_t k = 0; k < kKinds.size(); ++k) {
            units[k] += it->row.units[k];
            objects[k] += it->row.objects[k];
          }
        }
        const auto& l = unit->labels;
        for (std::size_t k = 0; k < kKinds.size(); ++k) {
          if (units[k] != 0) {
            sink.Send(*units_, ValueType::kGauge, units[k], {l[0], l[1], l[2], l[3], kKinds[k]});
          }
        }
        unit = unit_end;
      }
      const auto& l = object->labels;
      for (std::size_t k = 0; k < kKinds.size(); ++k) {
        if (objects[k] != 0) {
          sink.Send(*objects_, ValueType::kGauge, static_cast<double>(objects[k]),
                    {l[0], l[1], l[2], kKinds[k]});
        }
      }
      object = object_end;
    }
  }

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

std::shared_ptr<metrics::Collector> NewLicenseCollector(const store::Store& store) {
  return std::make_shared<LicenseCollector>(store);
}

}  // namespace tallisk::collectors
