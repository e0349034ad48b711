#include "collector.h"

#include "routines.h"

namespace tallisk {
namespace {

// Most jobs share their key with many others: the key is built in a reused buffer and only
// copied when it is new.
void count(JobCounts& counts, std::string& key, const std::string& tenant,
           const std::string& status) {
  key.clear();
  key += tenant;
  key += kKeySeparator;
  key += status;
  if (auto it = counts.find(std::string_view(key)); it != counts.end()) {
    ++it->second;
  } else {
    counts.emplace(key, 1);
  }
}

void sendCounts(metrics::MetricSink& sink, const metrics::Desc& desc, const JobCounts& counts) {
  for (const auto& [key, value] : counts) {
    const std::string_view k = key;
    const std::size_t cut = k.find(kKeySeparator);  // every key holds the separator
    const std::string_view labels[] = {k.substr(0, cut), k.substr(cut + kKeySeparator.size())};
    sink.Send(desc, metrics::ValueType::Gauge, static_cast<double>(value), labels);
  }
}

}  // namespace

CollectedCounts collectMapProcess() {
  CollectedCounts out;
  std::string scratch;
  VBOJobs.ForEach([&](const std::string& key, const veeam::VBOJob& job) {
    if (key != job.InstanceUID || !job.IsEnabled) return true;
    auto org = VBOOrganizations.Lookup(job.Vb365OrganizationUID);
    if (org) count(out.vboJobs, scratch, org->Name, job.LastStatus);
    return true;
  });
  VBRJobs.ForEach([&](const std::string& key, const veeam::VBRJob& job) {
    if (key != job.InstanceUID || !job.IsEnabled) return true;
    auto org = VBROrganizations.Lookup(job.OrganizationUID);
    if (org) count(out.vbrJobs, scratch, org->Name, job.Status);
    return true;
  });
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
  const CollectedCounts counts = collectMapProcess();
  sendCounts(sink, *veeamVBOJobs, counts.vboJobs);
  sendCounts(sink, *veeamVBRJobs, counts.vbrJobs);
}

}  // namespace tallisk
