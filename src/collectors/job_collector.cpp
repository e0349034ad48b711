#include "collectors/job_collector.h"

#include "collectors/job_join.h"

namespace tallisk {
namespace {

// Missing, null, or the year-1 instant some consoles write for "never": no timestamp sample.
constexpr std::int64_t kYearOne = -62135596800;
bool isZero(const veeam::Time& t) { return !t.IsSet || (t.Seconds == kYearOne && t.Nanos == 0); }

double unixSeconds(const veeam::Time& t) {
  return static_cast<double>(t.Seconds) + static_cast<double>(t.Nanos) / 1e9;
}

}  // namespace

std::shared_ptr<jobCollector> newJobCollector() {
  auto c = std::make_shared<jobCollector>();
  const std::vector<std::string> status = {"tenant", "job_name", "job_uid", "type", "status"};
  const std::vector<std::string> job = {"tenant", "job_name", "job_uid"};
  c->vbrStatus = metrics::MustNewDesc(
      "veeam_vbr_job_status", "Status of a Veeam Backup & Replication job (always 1)", status);
  c->vbrLastRun =
      metrics::MustNewDesc("veeam_vbr_job_last_run_timestamp_seconds",
                           "Last run of a Veeam Backup & Replication job, as Unix time", job);
  c->vbrLastDuration =
      metrics::MustNewDesc("veeam_vbr_job_last_duration_seconds",
                           "Duration of the last run of a Veeam Backup & Replication job", job);
  c->vbrTransferred = metrics::MustNewDesc(
      "veeam_vbr_job_transferred_bytes",
      "Data transferred by the last run of a Veeam Backup & Replication job", job);
  c->vboStatus =
      metrics::MustNewDesc("veeam_vbo_job_status",
                           "Last status of a Veeam Backup for Office 365 job (always 1)", status);
  c->vboLastRun =
      metrics::MustNewDesc("veeam_vbo_job_last_run_timestamp_seconds",
                           "Last run of a Veeam Backup for Office 365 job, as Unix time", job);
  c->vboNextRun = metrics::MustNewDesc(
      "veeam_vbo_job_next_run_timestamp_seconds",
      "Next scheduled run of a Veeam Backup for Office 365 job, as Unix time", job);
  return c;
}

void jobCollector::Describe(metrics::DescSink& sink) const {
  for (const auto* d : {&vbrStatus, &vbrLastRun, &vbrLastDuration, &vbrTransferred, &vboStatus,
                        &vboLastRun, &vboNextRun}) {
    sink.Send(*d);
  }
}

std::optional<std::uint64_t> jobCollector::Generation() const { return inventoryGeneration(); }

void jobCollector::Collect(metrics::MetricSink& sink) const {
  using metrics::ValueType;
  char uid[store::CompactUid::kCanonicalSize];

  const Tenants vbo = takeTenants(VBOOrganizations, VBORefs);
  forEachCountedJob(VBOJobs, vbo, [&](const auto& view, const auto& entry, std::int32_t tenant) {
    const CompactVBOJob& job = entry.record;
    const std::string_view labels[] = {vbo.names[static_cast<std::size_t>(tenant)], job.Name(),
                                       view.KeyText(entry, uid), view.Text(job.jobType),
                                       view.Text(job.lastStatus)};
    const std::span<const std::string_view> three(labels, 3);
    sink.Send(*vboStatus, ValueType::Gauge, 1, labels);
    if (!isZero(job.lastRun))
      sink.Send(*vboLastRun, ValueType::Gauge, unixSeconds(job.lastRun), three);
    if (!isZero(job.nextRun))
      sink.Send(*vboNextRun, ValueType::Gauge, unixSeconds(job.nextRun), three);
  });

  const Tenants vbr = takeTenants(VBROrganizations, VBRRefs);
  forEachCountedJob(VBRJobs, vbr, [&](const auto& view, const auto& entry, std::int32_t tenant) {
    const CompactVBRJob& job = entry.record;
    const std::string_view labels[] = {vbr.names[static_cast<std::size_t>(tenant)], job.Name(),
                                       view.KeyText(entry, uid), view.Text(job.type),
                                       view.Text(job.status)};
    const std::span<const std::string_view> three(labels, 3);
    sink.Send(*vbrStatus, ValueType::Gauge, 1, labels);
    if (!isZero(job.lastRun))
      sink.Send(*vbrLastRun, ValueType::Gauge, unixSeconds(job.lastRun), three);
    sink.Send(*vbrLastDuration, ValueType::Gauge, static_cast<double>(job.lastDuration), three);
    sink.Send(*vbrTransferred, ValueType::Gauge, static_cast<double>(job.transferredData), three);
  });
}

}  // namespace tallisk
