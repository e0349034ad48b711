/*
 * Turns each stored usage entry into one gauge sample per figure it has. kPlacements ties a figure
 * to a metric family and, where the family is split, to the value of a fourth label, so Collect is
 * one loop over entries and placements with no case per figure. Tenant names are taken first and
 * then looked up by company while the usage list is read. Generation adds the generations of the
 * organizations and of the usage list.
 */
#include "collectors/cloud_collector.h"

#include <array>
#include <string_view>

#include "collectors/tenant_names.h"
#include "store/store.h"

namespace tallisk::collectors {
namespace {

using Figure = store::CompactCloudUsage::Figure;

// Where each figure goes: its family and the value of its extra label (none for the two bytes
// families of their own).
struct Placement {
  Figure figure;
  std::size_t family;
  std::string_view extra;
};

// The enumerators index descs_, so their order must match its initialisers at the end of the
// class; kFamilyCount stays last because it sizes that array.
enum UsageFamily : std::size_t { kQuota, kUsed, kTier, kBackups, kFamilyCount };

// A figure without a row here is not sent. An entry that has all eight figures, with no backup
// count at zero, gives eight samples over the four families.
constexpr std::array<Placement, 8> kPlacements = {{
    {Figure::kQuota, kQuota, {}},
    {Figure::kUsed, kUsed, {}},
    {Figure::kPerformanceTier, kTier, "performance"},
    {Figure::kCapacityTier, kTier, "capacity"},
    {Figure::kArchiveTier, kTier, "archive"},
    {Figure::kVmBackups, kBackups, "vm"},
    {Figure::kServerBackups, kBackups, "server"},
    {Figure::kWorkstationBackups, kBackups, "workstation"},
}};

class CloudCollector final : public metrics::Collector {
 public:
  explicit CloudCollector(const store::Store& store) : store_(store) {}

  void Describe(metrics::DescSink& sink) const override {
    for (const auto& desc : descs_) sink.Send(desc);
  }

  void Collect(metrics::MetricSink& sink) const override {
    using metrics::ValueType;
    const NamesByUid tenants = TakeTenantNames(store_);
    store_.cloud_tenant_usage.Read([&](const auto& view) {
      for (const auto& e : view.Entries()) {
        const auto& r = e.record;
        const std::string_view tenant = tenants.Of(view.Text(r.company));
        // The texts here are views that own no characters, so they are used only inside this
        // callback.
        const std::string_view tenant_uid = view.Text(r.tenant_uid);
        const std::string_view resource_uid = view.Text(r.resource_uid);
        for (const Placement& p : kPlacements) {
          // A figure the entry lacks gives no sample rather than 0, while a quota, use or tier
          // that is present and 0 is still sent.
          if (!r.Has(p.figure)) continue;
          const auto value = static_cast<double>(r.figures[p.figure]);
          // A count of backups that is zero is no series, like the job counts.
          if (p.family == kBackups && value == 0) continue;
          // The number of label values must match the family's descriptor: three for quota and
          // used, four for tier and backups.
          if (p.extra.empty()) {
            sink.Send(*descs_[p.family], ValueType::kGauge, value,
                      {tenant, tenant_uid, resource_uid});
          } else {
            sink.Send(*descs_[p.family], ValueType::kGauge, value,
                      {tenant, tenant_uid, resource_uid, p.extra});
          }
        }
      }
    });
  }

  std::optional<std::uint64_t> Generation() const override {
    // One number can stand for two sources only while neither goes back: 5 + 7 and 6 + 6 are both
    // 12.
    return store_.organizations.Generation() + store_.cloud_tenant_usage.Generation();
  }

 private:
  // Held by reference, so the store must outlive the collector.
  const store::Store& store_;
  const std::array<std::shared_ptr<const metrics::Desc>, kFamilyCount> descs_ = {
      metrics::MustNewDesc("veeam_cloud_tenant_quota_bytes",
                           "Storage quota of a Cloud Connect tenant on one cloud repository, in "
                           "bytes.",
                           {"tenant", "cloud_tenant_uid", "resource_uid"}),
      metrics::MustNewDesc("veeam_cloud_tenant_used_bytes",
                           "Storage a Cloud Connect tenant uses of its quota on one cloud "
                           "repository, in bytes.",
                           {"tenant", "cloud_tenant_uid", "resource_uid"}),
      metrics::MustNewDesc(
          "veeam_cloud_tenant_tier_used_bytes",
          "Storage a Cloud Connect tenant uses on one cloud repository by tier "
          "(performance, capacity, archive), in bytes, where the console gives it.",
          {"tenant", "cloud_tenant_uid", "resource_uid", "tier"}),
      metrics::MustNewDesc("veeam_cloud_tenant_backups",
                           "Backups a Cloud Connect tenant keeps on one cloud repository, by kind "
                           "of source (vm, server, workstation).",
                           {"tenant", "cloud_tenant_uid", "resource_uid", "kind"}),
  };
};

}  // namespace

std::shared_ptr<metrics::Collector> NewCloudCollector(const store::Store& store) {
  return std::make_shared<CloudCollector>(store);
}

}  // namespace tallisk::collectors
