/*
 * Turns wide job and organisation records into compact ones and back. Pack keeps what scrapes read
 * inline, as numbers and interned ids, and sends the remaining members through ColdOf, which lists
 * them once per record type; Packing, Expanding and Measuring walk that list in the same order.
 * The block carries no tags and no length, so its meaning lies wholly in that order. Pack leaves
 * the block in the context's writer, where SamePacked can compare it with a stored one before the
 * next Pack clears it. Expand first rebuilds the members in the block, then fills in the inline
 * ones.
 */
#include "store/compact_records.h"

#include <string>
#include <vector>

namespace tallisk::store {
namespace {

// Each record's packed members are listed once, in ColdOf, and walked by both directions, so
// packing and expanding cannot disagree on the order. `Own` is a text of the record's own (kept
// in the block), `Shared` one that other records repeat (kept in the pool).
class Packing {
 public:
  // The writer is shared by successive records: without the clear, bytes of the previous record
  // would stand at the front of this block.
  explicit Packing(PackContext& c) : c_(c) { c_.writer.Clear(); }
  void Own(const std::string& s) { c_.writer.Text(s); }
  void Own(const veeam::RawJSON& r) { Own(r.Text); }
  void Shared(const std::string& s) { c_.writer.Unsigned(c_.texts.Intern(s)); }
  void Shared(const veeam::RawJSON& r) { Shared(r.Text); }
  template <class T>
  void Shared(const std::vector<T>& list) {
    // The count goes first because nothing marks the end of a list: three items make four numbers,
    // the 3 and then three ids.
    c_.writer.Unsigned(list.size());
    for (const T& item : list) Shared(item);
  }
  void Number(std::int64_t v) { c_.writer.Signed(v); }
  void Number(double v) { c_.writer.Real(v); }
  void Flag(bool v) { c_.writer.Unsigned(v ? 1 : 0); }
  // The pointer stays null, as the bytes are still in the writer and get their address when the
  // cache places them.
  ColdMembers Done() const { return {}; }

 private:
  PackContext& c_;
};

// Reads the members back in the order Packing wrote them. Its overloads mirror Packing's: reading
// a member as another kind than it was written would leave the reader at the wrong place for the
// members after it.
class Expanding {
 public:
  Expanding(const ColdMembers& cold, const ExpandContext& c) : r_(cold.block), c_(c) {}
  void Own(std::string& s) { s = r_.Text(); }
  void Own(veeam::RawJSON& r) { Own(r.Text); }
  // The number came from Intern, whose ids fit 32 bits, so the cast loses nothing.
  void Shared(std::string& s) { s = c_.texts.Text(static_cast<std::uint32_t>(r_.Unsigned())); }
  void Shared(veeam::RawJSON& r) { Shared(r.Text); }
  template <class T>
  void Shared(std::vector<T>& list) {
    list.resize(r_.Unsigned());
    for (T& item : list) Shared(item);
  }
  void Number(std::int64_t& v) { v = r_.Signed(); }
  void Number(double& v) { v = r_.Real(); }
  void Flag(bool& v) { v = r_.Unsigned() != 0; }

 private:
  store::PackedReader r_;
  const ExpandContext& c_;
};

// Walks a block without keeping anything, to learn its length.
class Measuring {
 public:
  explicit Measuring(const ColdMembers& cold) : start_(cold.block), r_(cold.block) {}
  template <class T>
  void Own(const T&) {
    // The argument serves for its type alone; the text is stepped over in the block, where a
    // string and a RawJSON are stored alike.
    r_.Text();
  }
  // Chosen for vectors over the general overload below, which would read the count as a lone id
  // and leave the list's ids to be taken for the next members.
  template <class T>
  void Shared(const std::vector<T>&) {
    for (std::uint64_t n = r_.Unsigned(); n > 0; --n) r_.Unsigned();
  }
  template <class T>
  void Shared(const T&) {
    r_.Unsigned();
  }
  void Number(std::int64_t) { r_.Signed(); }
  void Number(double) { r_.Real(); }
  void Flag(bool) { r_.Unsigned(); }
  // The distance walked so far, so it is the block's length only once ColdOf has gone through its
  // whole list.
  std::size_t Size() const { return static_cast<std::size_t>(r_.At() - start_); }

 private:
  const char* start_;
  store::PackedReader r_;
};

// R is const when packing or measuring and mutable when expanding, hence the remove_const_t in the
// constraint that picks the overload by record type. A member added here is packed, expanded and
// measured at once. Reordering changes the layout of the block.
template <class Io, class R>
void ColdOf(Io& io, R& r)
  requires std::is_same_v<std::remove_const_t<R>, veeam::VBRJob>
{
  // Must stay first: CompactVBRJob::Name reads the first text of the block without walking the
  // rest.
  io.Own(r.Name);
  io.Shared(r.BackupServerUID);
  io.Shared(r.LocationUID);
  io.Shared(r.SiteUID);
  io.Own(r.LastEndTime);
  io.Number(r.ProcessingRate);
  io.Number(r.AvgDuration);
  io.Shared(r.Bottleneck);
  io.Shared(r.ScheduleType);
  io.Own(r.FailureMessage);  // messages change from run to run: a pool would keep every one
  io.Shared(r.TargetType);
  io.Shared(r.Destination);
  io.Number(r.RetentionLimit);
  io.Shared(r.RetentionLimitType);
  io.Flag(r.IsGfsOptionEnabled);
}

template <class Io, class R>
void ColdOf(Io& io, R& r)
  requires std::is_same_v<std::remove_const_t<R>, veeam::VBOJob>
{
  // First here too, for CompactVBOJob::Name.
  io.Own(r.Name);
  io.Shared(r.RepositoryUID);
  io.Shared(r.RepositoryName);
  io.Shared(r.VspcOrganizationUID);
  io.Shared(r.VspcOrganizationName);
  io.Shared(r.Vb365ServerUID);
  io.Shared(r.Vb365ServerName);
  io.Flag(r.IsCopyJobAvailable);
  io.Own(r.LastStatusDetails);  // the same
}

template <class Io, class R>
void ColdOf(Io& io, R& r)
  requires std::is_same_v<std::remove_const_t<R>, veeam::VBROrganization>
{
  // The organisation's name is not in this list: it is an inline id, set by Pack and turned back
  // by Expand.
  io.Shared(r.Status);
  io.Shared(r.ResellerUID);
  io.Shared(r.SubscriptionPlanUID);
  io.Shared(r.Permissions);
  io.Flag(r.IsAlarmDetectEnabled);
  io.Flag(r.CompanyServices.IsBackupAgentManagementEnabled);
  io.Flag(r.CompanyServices.IsFileLevelRestoreEnabled);
  io.Flag(r.CompanyServices.IsBackupServerManagementEnabled);
  io.Flag(r.CompanyServices.IsVBPublicCloudManagementEnabled);
  io.Shared(r.LoginURL);
  io.Own(r.Embedded.Organization);
}

template <class Io, class R>
void ColdOf(Io& io, R& r)
  requires std::is_same_v<std::remove_const_t<R>, veeam::VBOOrganization>
{
  io.Shared(r.Type);
  io.Shared(r.Region);
  io.Shared(r.CloudAuthenticatedMethod);
  io.Shared(r.ProtectedServices);
  io.Shared(r.Vb365ServerUID);
  io.Shared(r.Vb365ServerName);
  io.Shared(r.LocationUID);
  io.Shared(r.LocationName);
  io.Own(r.FirstBackupTime);
  io.Own(r.LastBackupTime);
  io.Shared(r.RegisteredBy);
  io.Own(r.RegistrationDate);
  io.Own(r.Embedded.OrganizationDetails);
  io.Shared(r.Embedded.Vb365Server);
  io.Flag(r.IsBackedUp);
  io.Flag(r.IsRemoving);
}

template <class Record>
ColdMembers PackCold(const Record& record, PackContext& context) {
  Packing io(context);
  ColdOf(io, record);
  return io.Done();
}

template <class Record, class Compact>
Record ExpandCold(const Compact& compact, const ExpandContext& context) {
  Record record;
  Expanding io(compact.cold, context);
  ColdOf(io, record);
  return record;
}

template <class Record, class Compact>
std::size_t MeasureCold(const Compact& compact) {
  // Measuring uses the members' types and not their values, so one empty record serves as the
  // shape for all records of its type.
  static const Record kShape{};
  Measuring io(compact.cold);
  ColdOf(io, kShape);
  return io.Size();
}

// Compared byte by byte from the front: the members delimit themselves in an order both blocks
// share, so two blocks that agree up to the end of one are the same block, and a difference shows
// before the end of either. The walk never reads past the end of `a`, whose length is not kept.
bool SameCold(const ColdMembers& a, std::string_view packed) {
  for (std::size_t i = 0; i < packed.size(); ++i) {
    if (a.block[i] != packed[i]) return false;
  }
  return true;
}

}  // namespace

// Equal ids mean equal texts as long as both records were packed against the same pool and refs.
// The new record's `cold` is still empty, so its block comes in as `packed`. The inline members
// are compared first, which spares the walk through the block when one of them differs.
bool SamePacked(const CompactVBRJob& a, const CompactVBRJob& b, std::string_view packed) {
  return a.last_run == b.last_run && a.last_duration == b.last_duration &&
         a.transferred_data == b.transferred_data && a.organization == b.organization &&
         a.mapped_organization == b.mapped_organization && a.status == b.status &&
         a.type == b.type && a.is_enabled == b.is_enabled && SameCold(a.cold, packed);
}

bool SamePacked(const CompactVBOJob& a, const CompactVBOJob& b, std::string_view packed) {
  return a.last_run == b.last_run && a.next_run == b.next_run && a.organization == b.organization &&
         a.last_status == b.last_status && a.job_type == b.job_type &&
         a.is_enabled == b.is_enabled && SameCold(a.cold, packed);
}

bool SamePacked(const CompactVBROrganization& a, const CompactVBROrganization& b,
                std::string_view packed) {
  return a.ref == b.ref && a.name == b.name && SameCold(a.cold, packed);
}

bool SamePacked(const CompactVBOOrganization& a, const CompactVBOOrganization& b,
                std::string_view packed) {
  return a.ref == b.ref && a.name == b.name && SameCold(a.cold, packed);
}

std::size_t PackedSize(const CompactVBRJob& c) { return MeasureCold<veeam::VBRJob>(c); }
std::size_t PackedSize(const CompactVBOJob& c) { return MeasureCold<veeam::VBOJob>(c); }
std::size_t PackedSize(const CompactVBROrganization& c) {
  return MeasureCold<veeam::VBROrganization>(c);
}
std::size_t PackedSize(const CompactVBOOrganization& c) {
  return MeasureCold<veeam::VBOOrganization>(c);
}

CompactVBRJob Pack(const veeam::VBRJob& r, std::string_view, PackContext& c) {
  // Initialisers run in the order written: PackCold clears and fills the writer, and those after
  // it produce inline values. An empty mapped uid becomes kNoOrganizationRef instead of an
  // interned empty text.
  return {.cold = PackCold(r, c),
          .last_run = r.LastRun,
          .last_duration = r.LastDuration,
          .transferred_data = r.TransferredData,
          .organization = c.refs.Intern(r.OrganizationUID),
          .mapped_organization = r.MappedOrganizationUID.empty()
                                     ? kNoOrganizationRef
                                     : c.refs.Intern(r.MappedOrganizationUID),
          .status = c.texts.Intern(r.Status),
          .type = c.texts.Intern(r.Type),
          .is_enabled = r.IsEnabled};
}

CompactVBOJob Pack(const veeam::VBOJob& r, std::string_view, PackContext& c) {
  return {.cold = PackCold(r, c),
          .last_run = r.LastRun,
          .next_run = r.NextRun,
          .organization = c.refs.Intern(r.Vb365OrganizationUID),
          .last_status = c.texts.Intern(r.LastStatus),
          .job_type = c.texts.Intern(r.JobType),
          .is_enabled = r.IsEnabled};
}

// The key is interned in the refs that the family's jobs use for their organisation uids, so a job
// belonging to this organisation carries the same number as `ref`, and the two can be matched
// without comparing texts.
CompactVBROrganization Pack(const veeam::VBROrganization& r, std::string_view key, PackContext& c) {
  return {.cold = PackCold(r, c), .ref = c.refs.Intern(key), .name = c.texts.Intern(r.Name)};
}

CompactVBOOrganization Pack(const veeam::VBOOrganization& r, std::string_view key, PackContext& c) {
  return {.cold = PackCold(r, c), .ref = c.refs.Intern(key), .name = c.texts.Intern(r.Name)};
}

veeam::VBRJob Expand(const CompactVBRJob& p, const ExpandContext& c) {
  // Comes first because it creates the whole record; the inline members are not in the block and
  // are set below.
  auto r = ExpandCold<veeam::VBRJob>(p, c);
  r.LastRun = p.last_run;
  r.LastDuration = p.last_duration;
  r.TransferredData = p.transferred_data;
  r.OrganizationUID = c.refs.Text(p.organization);
  // The marker is not an id and must not be looked up; the member then stays empty, as it was when
  // packed.
  if (p.mapped_organization != kNoOrganizationRef) {
    r.MappedOrganizationUID = c.refs.Text(p.mapped_organization);
  }
  r.Status = c.texts.Text(p.status);
  r.Type = c.texts.Text(p.type);
  r.IsEnabled = p.is_enabled;
  return r;
}

veeam::VBOJob Expand(const CompactVBOJob& p, const ExpandContext& c) {
  auto r = ExpandCold<veeam::VBOJob>(p, c);
  r.LastRun = p.last_run;
  r.NextRun = p.next_run;
  r.Vb365OrganizationUID = c.refs.Text(p.organization);
  r.LastStatus = c.texts.Text(p.last_status);
  r.JobType = c.texts.Text(p.job_type);
  r.IsEnabled = p.is_enabled;
  return r;
}

// `ref` is not turned back into a text here: it stands for the key, which the cache restores.
veeam::VBROrganization Expand(const CompactVBROrganization& p, const ExpandContext& c) {
  auto r = ExpandCold<veeam::VBROrganization>(p, c);
  r.Name = c.texts.Text(p.name);
  return r;
}

veeam::VBOOrganization Expand(const CompactVBOOrganization& p, const ExpandContext& c) {
  auto r = ExpandCold<veeam::VBOOrganization>(p, c);
  r.Name = c.texts.Text(p.name);
  return r;
}

}  // namespace tallisk::store
