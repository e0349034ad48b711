#include "collector.h"

#include <algorithm>

#include "job_join.h"

namespace tallisk {
namespace {

// The positions of `texts` in byte order.
std::vector<std::uint32_t> byteOrder(const std::vector<std::string_view>& texts) {
  std::vector<std::uint32_t> order(texts.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::sort(order, {}, [&](std::uint32_t i) { return texts[i]; });
  return order;
}

// One family's counts by tenant and status, both as small dense numbers: a flat table with a row
// of tenants per status seen. Labels are texts of the pools, looked at only for counted cells.
struct DenseCounts {
  std::vector<std::string_view> tenants;
  std::vector<std::string_view> statuses;
  std::vector<std::int64_t> cells;  // [status * tenants.size() + tenant]

  // Cells in the order of their labels (status, then tenant, byte by byte), which is the order
  // the exposition sorts samples into: handed over sorted, they are not sorted again.
  template <class Fn>
  void ForEach(const Fn& fn) const {
    const std::vector<std::uint32_t> tenantOrder = byteOrder(tenants);
    for (const std::uint32_t s : byteOrder(statuses)) {
      for (const std::uint32_t t : tenantOrder) {
        if (const std::int64_t n = cells[s * tenants.size() + t]; n > 0) {
          fn(tenants[t], statuses[s], n);
        }
      }
    }
  }
};

template <class Job>
DenseCounts count(const RecordCache<Job>& jobs, Tenants tenants) {
  DenseCounts out;
  const std::size_t width = tenants.names.size();
  std::vector<std::int32_t> statusIndex;  // by pool id; -1: not seen yet
  forEachCountedJob(jobs, tenants, [&](const auto& view, const auto& entry, std::int32_t tenant) {
    const std::uint32_t status = statusOf(entry.record);
    if (statusIndex.size() < view.TextCount()) statusIndex.resize(view.TextCount(), -1);
    std::int32_t& s = statusIndex[status];
    if (s < 0) {
      s = static_cast<std::int32_t>(out.statuses.size());
      out.statuses.push_back(view.Text(status));
      out.cells.resize(out.cells.size() + width);
    }
    ++out.cells[static_cast<std::size_t>(s) * width + static_cast<std::size_t>(tenant)];
  });
  out.tenants = std::move(tenants.names);
  return out;
}

DenseCounts countVBO() { return count(VBOJobs, takeTenants(VBOOrganizations, VBORefs)); }
DenseCounts countVBR() { return count(VBRJobs, takeTenants(VBROrganizations, VBRRefs)); }

JobCounts keyed(const DenseCounts& dense) {
  JobCounts counts;
  std::string key;
  dense.ForEach([&](std::string_view tenant, std::string_view status, std::int64_t n) {
    key.assign(tenant).append(kKeySeparator).append(status);
    counts[key] += n;  // names holding the separator can make two cells one key
  });
  return counts;
}

void sendCounts(metrics::MetricSink& sink, const metrics::Desc& desc, const DenseCounts& dense) {
  bool plain = true;
  for (std::string_view name : dense.tenants) plain = plain && !name.contains(kKeySeparator);
  if (plain) {
    // Tenant and status are the labels as they are: every cell is its own series.
    dense.ForEach([&](std::string_view tenant, std::string_view status, std::int64_t n) {
      sink.Send(desc, metrics::ValueType::Gauge, static_cast<double>(n), {tenant, status});
    });
    return;
  }
  // A name holds the separator: the labels come from splitting the composite key at its first
  // separator, and keys that coincide are one series.
  for (const auto& [key, value] : keyed(dense)) {
    const std::string_view k = key;
    const std::size_t cut = k.find(kKeySeparator);
    sink.Send(desc, metrics::ValueType::Gauge, static_cast<double>(value),
              {k.substr(0, cut), k.substr(cut + kKeySeparator.size())});
  }
}

}  // namespace

CollectedCounts collectMapProcess() {
  CollectedCounts out;
  out.vboJobs = keyed(countVBO());
  out.vbrJobs = keyed(countVBR());
  return out;
}

std::shared_ptr<veeamCollector> newVeeamCollector() {
  auto c = std::make_shared<veeamCollector>();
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

void veeamCollector::Collect(metrics::MetricSink& sink) const {
  sendCounts(sink, *veeamVBOJobs, countVBO());
  sendCounts(sink, *veeamVBRJobs, countVBR());
}

}  // namespace tallisk
