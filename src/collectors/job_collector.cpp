/*
 * Gathers the per-job samples in pieces, each covering one range of entries in one jobs cache.
 * Pieces first refreshes a ready family's tenant table, then lists its ranges, each with a
 * generation made of the range's stamp and the table's version. CollectPiece decodes the family
 * and range from the id, takes the table last stored and sends the samples of the jobs in that
 * range. The tables are shared between the two through taken_, guarded by mutex_, and are replaced
 * whole, not changed in place.
 */
#include "collectors/job_collector.h"

#include <algorithm>

#include "collectors/veeam_collector.h"

namespace tallisk::collectors {
namespace {

// Missing, null, or the year-1 instant some consoles write for "never": no timestamp sample.
constexpr std::int64_t kYearOne = -62135596800;
// Only the exact instant counts as unset: one nanosecond past the start of year 1 is already a
// time and would be sent.
bool IsZero(const veeam::Time& t) { return !t.IsSet || (t.Seconds == kYearOne && t.Nanos == 0); }

// 5 seconds and 500000000 nanoseconds give 5.5.
double UnixSeconds(const veeam::Time& t) {
  return static_cast<double>(t.Seconds) + static_cast<double>(t.Nanos) / 1e9;
}

// Whether every organisation ref resolves to the same tenant name (or to none) in both.
bool SameMeaning(const Tenants& a, const Tenants& b) {
  // The tables may differ in length: with 3 and 5 refs, refs 0 to 4 are compared, so Of is also
  // asked for refs past the shorter table's end.
  const std::size_t refs = std::max(a.of_ref.size(), b.of_ref.size());
  for (std::size_t r = 0; r < refs; ++r) {
    const std::int32_t x = a.Of(static_cast<std::uint32_t>(r));
    const std::int32_t y = b.Of(static_cast<std::uint32_t>(r));
    if ((x < 0) != (y < 0)) return false;
    // Names are compared, not tenant numbers, since a tenant may be numbered 0 in one table and 2
    // in the other and still give the same label.
    if (x >= 0 && a.names[static_cast<std::size_t>(x)] != b.names[static_cast<std::size_t>(y)]) {
      return false;
    }
  }
  return true;
}

template <class Job>
std::vector<std::uint64_t> RangeStamps(const store::RecordCache<Job>& jobs) {
  // The stamps are copied out, so the caller can go on using them once the read has ended.
  return jobs.Read([](const typename store::RecordCache<Job>::View& view) {
    return std::vector<std::uint64_t>(view.RangeStamps().begin(), view.RangeStamps().end());
  });
}

template <class Job>
std::span<const typename store::RecordCache<Job>::Entry> RangeOf(
    const typename store::RecordCache<Job>::View& view, std::uint32_t range) {
  const auto entries = view.Entries();
  // With ranges of 100 and 250 entries, range 2 starts at 200 and holds the last 50, and range 3
  // would start at 300. A range past the end gives an empty span, so an id from a longer list
  // collects nothing.
  const std::size_t first = std::size_t{range} * store::RecordCache<Job>::kRangeEntries;
  if (first >= entries.size()) return {};
  return entries.subspan(first,
                         std::min(store::RecordCache<Job>::kRangeEntries, entries.size() - first));
}

}  // namespace

// The constructor leaves the seven descriptors null and they are private, so this friend fills
// them in; a collector made any other way could not describe itself.
std::shared_ptr<JobCollector> NewJobCollector(const store::Store& store) {
  auto c = std::make_shared<JobCollector>(store);
  // The order fixes that of the label values in CollectPiece. The first three names equal those of
  // the shorter list, which lets one array of values serve both.
  const std::vector<std::string> status = {"tenant", "job_name", "job_uid", "type", "status"};
  const std::vector<std::string> job = {"tenant", "job_name", "job_uid"};
  c->vbr_status_ = metrics::MustNewDesc(
      "veeam_vbr_job_status", "Status of a Veeam Backup & Replication job (always 1)", status);
  c->vbr_last_run_ =
      metrics::MustNewDesc("veeam_vbr_job_last_run_timestamp_seconds",
                           "Last run of a Veeam Backup & Replication job, as Unix time", job);
  c->vbr_last_duration_ =
      metrics::MustNewDesc("veeam_vbr_job_last_duration_seconds",
                           "Duration of the last run of a Veeam Backup & Replication job", job);
  c->vbr_transferred_ = metrics::MustNewDesc(
      "veeam_vbr_job_transferred_bytes",
      "Data transferred by the last run of a Veeam Backup & Replication job", job);
  c->vbo_status_ =
      metrics::MustNewDesc("veeam_vbo_job_status",
                           "Last status of a Veeam Backup for Office 365 job (always 1)", status);
  c->vbo_last_run_ =
      metrics::MustNewDesc("veeam_vbo_job_last_run_timestamp_seconds",
                           "Last run of a Veeam Backup for Office 365 job, as Unix time", job);
  c->vbo_next_run_ = metrics::MustNewDesc(
      "veeam_vbo_job_next_run_timestamp_seconds",
      "Next scheduled run of a Veeam Backup for Office 365 job, as Unix time", job);
  return c;
}

void JobCollector::Describe(metrics::DescSink& sink) const {
  for (const auto* d : {&vbr_status_, &vbr_last_run_, &vbr_last_duration_, &vbr_transferred_,
                        &vbo_status_, &vbo_last_run_, &vbo_next_run_}) {
    sink.Send(*d);
  }
}

std::uint64_t JobCollector::RefreshTenants(JobFamily family) const {
  // Built before the lock is taken, so other gatherings do not wait on mutex_ while the
  // organisations are read.
  auto now = std::make_shared<const Tenants>(
      family == kVBO ? TakeTenants(store_.VBOOrganizations, store_.VBORefs)
                     : TakeTenants(store_.VBROrganizations, store_.VBRRefs));
  // Comparison, replacement and version change share one lock, so no other gathering can slip in a
  // table between them.
  std::lock_guard lock(mutex_);
  TakenTenants& taken = taken_[family];
  const bool same = SameMeaning(*taken.tenants, *now);
  // The new table even when it means the same: its views are as valid and it knows newer refs.
  taken.tenants = std::move(now);
  // A renamed or newly resolved organisation raises the version, which changes the generation of
  // every piece of the family. The first table is compared with an empty one, so the version stays
  // 0 if no ref resolves to a tenant.
  if (!same) ++taken.version;
  return taken.version;
}

// The caller gets a share of the table, which keeps it alive if a later gathering replaces it.
std::shared_ptr<const Tenants> JobCollector::TenantsOf(JobFamily family) const {
  std::lock_guard lock(mutex_);
  return taken_[family].tenants;
}

std::vector<metrics::PiecedCollector::Piece> JobCollector::Pieces() const {
  std::vector<Piece> pieces;
  // The family goes in the upper 32 bits of the id and the range in the lower: VBR range 3 is 1 <<
  // 32 | 3, or 4294967299. With stamp 7 and tenant version 2 its generation is 9. The family is
  // widened first, as a 32-bit value cannot be shifted by 32.
  auto add = [&](JobFamily family, std::uint64_t tenants, std::vector<std::uint64_t> stamps) {
    for (std::size_t r = 0; r < stamps.size(); ++r) {
      // Both parts only grow, so their sum moves whenever either does and never comes back.
      pieces.push_back({std::uint64_t{family} << 32 | r, stamps[r] + tenants});
    }
  };
  // The tenants before the jobs: a job stored meanwhile moves its range's stamp.
  // A family shows once both its inventories ended a first run, as veeam_*_jobs does.
  if (VboFamilyReady(store_)) {
    const std::uint64_t vbo = RefreshTenants(kVBO);
    add(kVBO, vbo, RangeStamps(store_.VBOJobs));
  }
  if (VbrFamilyReady(store_)) {
    const std::uint64_t vbr = RefreshTenants(kVBR);
    add(kVBR, vbr, RangeStamps(store_.VBRJobs));
  }
  return pieces;
}

void JobCollector::CollectPiece(std::uint64_t id, metrics::MetricSink& sink) const {
  using metrics::ValueType;
  // The same buffer is passed to KeyText for each entry, so a job's samples are sent before the
  // next entry is handled.
  char uid[store::CompactUid::kCanonicalSize];
  const auto range = static_cast<std::uint32_t>(id & 0xffffffffu);

  if (id >> 32 == kVBO) {
    // Uses the table Pieces stored last, which is empty until Pieces has taken one. This pointer
    // must outlive the read below, because the tenant label points into the table's names.
    const std::shared_ptr<const Tenants> vbo = TenantsOf(kVBO);
    store_.VBOJobs.Read([&](const store::RecordCache<veeam::VBOJob>::View& view) {
      ForEachCountedEntry(
          RangeOf<veeam::VBOJob>(view, range), *vbo, [&](const auto& entry, std::int32_t tenant) {
            const store::CompactVBOJob& job = entry.record;
            const std::string_view labels[] = {vbo->names[static_cast<std::size_t>(tenant)],
                                               job.Name(), view.KeyText(entry, uid),
                                               view.Text(job.job_type), view.Text(job.last_status)};
            // Tenant, job name and job uid, the labels of the families that carry a value; type
            // and status belong to the status family alone.
            const std::span<const std::string_view> three(labels, 3);
            sink.Send(*vbo_status_, ValueType::kGauge, 1, labels);
            if (!IsZero(job.last_run))
              sink.Send(*vbo_last_run_, ValueType::kGauge, UnixSeconds(job.last_run), three);
            if (!IsZero(job.next_run))
              sink.Send(*vbo_next_run_, ValueType::kGauge, UnixSeconds(job.next_run), three);
          });
    });
    return;
  }

  // Any family other than kVBO ends up here, so a third one would need its own branch above.
  const std::shared_ptr<const Tenants> vbr = TenantsOf(kVBR);
  store_.VBRJobs.Read([&](const store::RecordCache<veeam::VBRJob>::View& view) {
    ForEachCountedEntry(
        RangeOf<veeam::VBRJob>(view, range), *vbr, [&](const auto& entry, std::int32_t tenant) {
          const store::CompactVBRJob& job = entry.record;
          const std::string_view labels[] = {vbr->names[static_cast<std::size_t>(tenant)],
                                             job.Name(), view.KeyText(entry, uid),
                                             view.Text(job.type), view.Text(job.status)};
          const std::span<const std::string_view> three(labels, 3);
          sink.Send(*vbr_status_, ValueType::kGauge, 1, labels);
          if (!IsZero(job.last_run))
            sink.Send(*vbr_last_run_, ValueType::kGauge, UnixSeconds(job.last_run), three);
          // Duration and bytes have no unset check, so they are sent for each counted job, even
          // one whose last run time was just left out.
          sink.Send(*vbr_last_duration_, ValueType::kGauge, static_cast<double>(job.last_duration),
                    three);
          sink.Send(*vbr_transferred_, ValueType::kGauge, static_cast<double>(job.transferred_data),
                    three);
        });
  });
}

}  // namespace tallisk::collectors
