#include "collectors/veeam_collector.h"

#include <algorithm>

#include "collectors/count_table.h"
#include "collectors/job_join.h"

namespace tallisk::collectors {
namespace {

// The positions of `texts` in byte order.
std::vector<std::uint32_t> ByteOrder(const std::vector<std::string_view>& texts) {
  std::vector<std::uint32_t> order(texts.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::sort(order, {}, [&](std::uint32_t i) { return texts[i]; });
  return order;
}

// One family's counts with the texts of its tenants and statuses (pool texts, looked at only for
// counted pairs).
struct FamilyCounts {
  std::vector<std::string_view> tenants;
  std::vector<std::string_view> statuses;  // by status number of the table
  CountTable table{0, 0};

  // Pairs in the order of their labels (status, then tenant, byte by byte), which is the order
  // the exposition sorts samples into: handed over sorted, they are not sorted again.
  template <class Fn>
  void ForEach(const Fn& fn) const {
    table.ForEach(
        ByteOrder(statuses), ByteOrder(tenants),
        [&](std::uint32_t s, std::uint32_t t, std::int64_t n) { fn(tenants[t], statuses[s], n); });
  }
};

template <class Job>
FamilyCounts Count(const store::RecordCache<Job>& jobs, Tenants tenants) {
  FamilyCounts out;
  std::vector<std::int32_t> status_index;  // by pool id; -1: not seen yet
  bool sized = false;
  ForEachCountedJob(jobs, tenants, [&](const auto& view, const auto& entry, std::int32_t tenant) {
    if (!sized) {
      out.table = CountTable(tenants.names.size(), view.Entries().size());
      sized = true;
    }
    const std::uint32_t status = StatusOf(entry.record);
    if (status_index.size() < view.TextCount()) status_index.resize(view.TextCount(), -1);
    std::int32_t& s = status_index[status];
    if (s < 0) {
      s = static_cast<std::int32_t>(out.table.AddStatus());
      out.statuses.push_back(view.Text(status));
    }
    out.table.Add(static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(tenant));
  });
  out.tenants = std::move(tenants.names);
  return out;
}

FamilyCounts CountVbo(const store::Store& store) {
  return Count(store.VBOJobs, TakeTenants(store.VBOOrganizations, store.VBORefs));
}
FamilyCounts CountVbr(const store::Store& store) {
  return Count(store.VBRJobs, TakeTenants(store.VBROrganizations, store.VBRRefs));
}

JobCounts Keyed(const FamilyCounts& family) {
  JobCounts counts;
  std::string key;
  family.ForEach([&](std::string_view tenant, std::string_view status, std::int64_t n) {
    key.assign(tenant).append(kKeySeparator).append(status);
    counts[key] += n;  // names holding the separator can make two cells one key
  });
  return counts;
}

void SendCounts(metrics::MetricSink& sink, const metrics::Desc& desc, const FamilyCounts& counts) {
  bool plain = true;
  for (std::string_view name : counts.tenants) plain = plain && !name.contains(kKeySeparator);
  if (plain) {
    // Tenant and status are the labels as they are: every cell is its own series.
    counts.ForEach([&](std::string_view tenant, std::string_view status, std::int64_t n) {
      sink.Send(desc, metrics::ValueType::kGauge, static_cast<double>(n), {tenant, status});
    });
    return;
  }
  // A name holds the separator: the labels come from splitting the composite key at its first
  // separator, and keys that coincide are one series.
  for (const auto& [key, value] : Keyed(counts)) {
    const std::string_view k = key;
    const std::size_t cut = k.find(kKeySeparator);
    sink.Send(desc, metrics::ValueType::kGauge, static_cast<double>(value),
              {k.substr(0, cut), k.substr(cut + kKeySeparator.size())});
  }
}

}  // namespace

CollectedCounts collectMapProcess(const store::Store& store) {
  CollectedCounts out;
  out.vboJobs = Keyed(CountVbo(store));
  out.vbrJobs = Keyed(CountVbr(store));
  return out;
}

std::shared_ptr<veeamCollector> newVeeamCollector(const store::Store& store) {
  auto c = std::make_shared<veeamCollector>(store);
  c->veeamVBRJobs = metrics::MustNewDesc(
      "veeam_vbr_jobs", "Number of Veeam Backup & Replication jobs", {"tenant", "status"});
  c->veeamVBOJobs = metrics::MustNewDesc(
      "veeam_vbo_jobs", "Number of Veeam Backup for Office 365 jobs", {"tenant", "status"});
  return c;
}

void veeamCollector::Describe(metrics::DescSink& sink) const {
  sink.Send(veeamVBRJobs);
  sink.Send(veeamVBOJobs);
}

bool VbrFamilyReady(const store::Store& store) {
  return store.refresh_results.Status(veeam::Inventory::kVBRJobs).Ran() &&
         store.refresh_results.Status(veeam::Inventory::kCompanies).Ran();
}

bool VboFamilyReady(const store::Store& store) {
  return store.refresh_results.Status(veeam::Inventory::kVBOJobs).Ran() &&
         store.refresh_results.Status(veeam::Inventory::kVBOOrganizations).Ran();
}

// A family appears once and stays: adding the families present keeps the sum growing.
std::optional<std::uint64_t> veeamCollector::Generation() const {
  return InventoryGeneration(store_) + (VbrFamilyReady(store_) ? 1 : 0) +
         (VboFamilyReady(store_) ? 1 : 0);
}

void veeamCollector::Collect(metrics::MetricSink& sink) const {
  if (VboFamilyReady(store_)) SendCounts(sink, *veeamVBOJobs, CountVbo(store_));
  if (VbrFamilyReady(store_)) SendCounts(sink, *veeamVBRJobs, CountVbr(store_));
}

}  // namespace tallisk::collectors
