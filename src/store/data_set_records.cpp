/*
 * Packs the data sets' records into compact ones and expands them again. Texts become ids in the
 * cache's TextPool, and optional figures become plain numbers with a bit or flag saying whether
 * they were given. Most of these records fit inline and have no packed block, so their Pack just
 * clears the writer and their PackedSize is 0. License usage is the exception: its workloads are
 * summed into rows and written to the writer, with the row count kept in the record. Expand leaves
 * InstanceUID empty throughout.
 */
#include "store/data_set_records.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <optional>
#include <string>

namespace tallisk::store {
namespace {

// Makes a copy, so the expanded record does not depend on the pool.
std::string Text(const ExpandContext& context, std::uint32_t id) {
  return std::string(context.texts.Text(id));
}

// A figure and the flag saying it is given.
void PackFigure(const std::optional<std::int64_t>& figure, std::int64_t& value,
                CompactBackupRepository::Flag flag, std::uint8_t& flags) {
  // An absent figure leaves both the value and the bit as they were. A figure given as 0 stores 0
  // and sets its bit, which is what tells the two apart later.
  if (!figure) return;
  value = *figure;
  flags |= flag;
}

// The flag decides and not the value: a stored 0 with its flag set comes back as a given 0,
// without it as no figure.
std::optional<std::int64_t> ExpandFigure(const CompactBackupRepository& compact, std::int64_t value,
                                         CompactBackupRepository::Flag flag) {
  if (!compact.Has(flag)) return std::nullopt;
  return value;
}

}  // namespace

CompactOrganization Pack(const veeam::Organization& record, std::string_view,
                         PackContext& context) {
  // There is no block to write, but the writer still has to be emptied: it may hold the block of
  // an earlier record, which would then pass for this one's.
  context.writer.Clear();
  return {.cold = {},
          .name = context.texts.Intern(record.Name),
          .type = context.texts.Intern(record.Type)};
}

CompactBackupServer Pack(const veeam::BackupServer& record, std::string_view,
                         PackContext& context) {
  // Emptied for the same reason as above. The organisation's uid goes into the text pool here, as
  // these records do not use the organisation refs.
  context.writer.Clear();
  store::TextPool& t = context.texts;
  return {.cold = {},
          .name = t.Intern(record.Name),
          .organization = t.Intern(record.OrganizationUID),
          .version = t.Intern(record.Version),
          .role = t.Intern(record.BackupServerRoleType),
          .status = t.Intern(record.Status)};
}

CompactVb365Server Pack(const veeam::Vb365Server& record, std::string_view, PackContext& context) {
  context.writer.Clear();
  store::TextPool& t = context.texts;
  // Both uids are kept as pool texts. The agent's uid is a member of its own, apart from the key,
  // so it survives expansion whatever the record is stored under.
  return {.cold = {},
          .management_agent = t.Intern(record.ManagementAgentUID),
          .organization = t.Intern(record.OrganizationUID),
          .name = t.Intern(record.Name),
          .version = t.Intern(record.Version),
          .status = t.Intern(record.Status),
          .agent_status = t.Intern(record.ManagementAgentStatus)};
}

CompactBackupRepository Pack(const veeam::BackupRepository& record, std::string_view,
                             PackContext& context) {
  context.writer.Clear();
  store::TextPool& t = context.texts;
  const veeam::BackupRepositoryInfo& info = record.Embedded;
  using C = CompactBackupRepository;
  // Built before the figures are added, because PackFigure writes a value and its bit into the
  // finished object. The uids of the server and of the parent repository are pool texts like the
  // rest.
  C compact{.cold = {},
            .name = t.Intern(record.Name),
            .server = t.Intern(record.BackupServerUID),
            .type = t.Intern(info.Type),
            .status = t.Intern(info.Status),
            .parent = t.Intern(info.ParentRepositoryUID)};
  PackFigure(info.Capacity, compact.capacity, C::kCapacity, compact.flags);
  PackFigure(info.FreeSpace, compact.free_space, C::kFreeSpace, compact.flags);
  PackFigure(info.UsedSpace, compact.used_space, C::kUsedSpace, compact.flags);
  PackFigure(info.BackupSize, compact.backup_size, C::kBackupSize, compact.flags);
  // These bits repeat what the console says about a figure being available. They are separate from
  // the bits set above, which say whether the figure itself was present, so a record can have one
  // without the other.
  if (info.IsCapacityAvailable) compact.flags |= C::kCapacityAvailable;
  if (info.IsFreeSpaceAvailable) compact.flags |= C::kFreeSpaceAvailable;
  if (info.IsUsedSpaceAvailable) compact.flags |= C::kUsedSpaceAvailable;
  return compact;
}

// The block is ignored, since Pack leaves it empty for this type. Comparing ids is enough as long
// as both records were packed against the same pool. A member added to the compact form must be
// added here too, or a change in it would count as nothing new.
bool SamePacked(const CompactOrganization& a, const CompactOrganization& b, std::string_view) {
  return a.name == b.name && a.type == b.type;
}

bool SamePacked(const CompactBackupServer& a, const CompactBackupServer& b, std::string_view) {
  return a.name == b.name && a.organization == b.organization && a.version == b.version &&
         a.role == b.role && a.status == b.status;
}

bool SamePacked(const CompactVb365Server& a, const CompactVb365Server& b, std::string_view) {
  return a.management_agent == b.management_agent && a.organization == b.organization &&
         a.name == b.name && a.version == b.version && a.status == b.status &&
         a.agent_status == b.agent_status;
}

// The flags have to be compared along with the values: a capacity that goes from absent to a given
// 0 may leave the number unchanged and differ in its bit alone.
bool SamePacked(const CompactBackupRepository& a, const CompactBackupRepository& b,
                std::string_view) {
  return a.capacity == b.capacity && a.free_space == b.free_space && a.used_space == b.used_space &&
         a.backup_size == b.backup_size && a.name == b.name && a.server == b.server &&
         a.type == b.type && a.status == b.status && a.parent == b.parent && a.flags == b.flags;
}

// Nothing is packed for these four types, so the length is 0 without looking at `cold`, whose
// pointer Pack leaves null.
std::size_t PackedSize(const CompactOrganization&) { return 0; }
std::size_t PackedSize(const CompactBackupServer&) { return 0; }
std::size_t PackedSize(const CompactVb365Server&) { return 0; }
std::size_t PackedSize(const CompactBackupRepository&) { return 0; }

veeam::Organization Expand(const CompactOrganization& c, const ExpandContext& context) {
  return {.InstanceUID = {}, .Name = Text(context, c.name), .Type = Text(context, c.type)};
}

veeam::BackupServer Expand(const CompactBackupServer& c, const ExpandContext& context) {
  return {.InstanceUID = {},
          .Name = Text(context, c.name),
          .OrganizationUID = Text(context, c.organization),
          .Version = Text(context, c.version),
          .BackupServerRoleType = Text(context, c.role),
          .Status = Text(context, c.status)};
}

veeam::Vb365Server Expand(const CompactVb365Server& c, const ExpandContext& context) {
  return {.InstanceUID = {},
          .ManagementAgentUID = Text(context, c.management_agent),
          .OrganizationUID = Text(context, c.organization),
          .Name = Text(context, c.name),
          .Version = Text(context, c.version),
          .Status = Text(context, c.status),
          .ManagementAgentStatus = Text(context, c.agent_status)};
}

veeam::BackupRepository Expand(const CompactBackupRepository& c, const ExpandContext& context) {
  using C = CompactBackupRepository;
  // The Has calls for the three availability members read their own bits, not those that
  // ExpandFigure tests for the figures.
  return {.InstanceUID = {},
          .Name = Text(context, c.name),
          .BackupServerUID = Text(context, c.server),
          .Embedded = {.Capacity = ExpandFigure(c, c.capacity, C::kCapacity),
                       .FreeSpace = ExpandFigure(c, c.free_space, C::kFreeSpace),
                       .UsedSpace = ExpandFigure(c, c.used_space, C::kUsedSpace),
                       .BackupSize = ExpandFigure(c, c.backup_size, C::kBackupSize),
                       .Type = Text(context, c.type),
                       .Status = Text(context, c.status),
                       .ParentRepositoryUID = Text(context, c.parent),
                       .IsCapacityAvailable = c.Has(C::kCapacityAvailable),
                       .IsFreeSpaceAvailable = c.Has(C::kFreeSpaceAvailable),
                       .IsUsedSpaceAvailable = c.Has(C::kUsedSpaceAvailable)}};
}

namespace {

// The usage row's figures, in CompactCloudUsage::Figure order.
template <class Row>
auto UsageFigures(Row& row) {
  // Returns pointers to the row's optionals, to const ones when Pack passes its record and to
  // mutable ones when Expand passes the row it is filling. A position in this list is both the
  // index into `figures` and the number of the bit in `given`, so a change of order here has to be
  // made in CompactCloudUsage::Figure as well.
  return std::array{&row.StorageQuota,      &row.UsedStorageQuota,  &row.PerformanceTierUsage,
                    &row.CapacityTierUsage, &row.ArchiveTierUsage,  &row.VmBackups,
                    &row.ServerBackups,     &row.WorkstationBackups};
}

}  // namespace

CompactCloudUsage Pack(const veeam::TenantBackupResourceUsage& record, std::string_view,
                       PackContext& context) {
  context.writer.Clear();
  store::TextPool& t = context.texts;
  CompactCloudUsage compact{.cold = {},
                            .tenant_uid = t.Intern(record.TenantUID),
                            .resource_uid = t.Intern(record.BackupResourceUID),
                            .company = t.Intern(record.CompanyUID)};
  const auto figures = UsageFigures(record);
  // Bit i says that figure i was given. With just StorageQuota and VmBackups present, positions 0
  // and 5, `given` becomes 1 + 32 = 33. The eight figures use up the eight bits of the cast; the
  // bit of a ninth would be cut off.
  for (std::size_t i = 0; i < figures.size(); ++i) {
    const auto& figure = *figures[i];
    // Skipped figures keep the value the compact record starts with and a clear bit, so Expand
    // will leave them absent.
    if (!figure.has_value()) continue;
    compact.figures[i] = *figure;
    compact.given |= static_cast<std::uint8_t>(1U << i);
  }
  return compact;
}

bool SamePacked(const CompactCloudUsage& a, const CompactCloudUsage& b, std::string_view) {
  // `given` is part of the comparison because a figure that was left out and one given as 0 can
  // have the same stored number.
  return std::equal(std::begin(a.figures), std::end(a.figures), std::begin(b.figures)) &&
         a.tenant_uid == b.tenant_uid && a.resource_uid == b.resource_uid &&
         a.company == b.company && a.given == b.given;
}

std::size_t PackedSize(const CompactCloudUsage&) { return 0; }

veeam::TenantBackupResourceUsage Expand(const CompactCloudUsage& c, const ExpandContext& context) {
  veeam::TenantBackupResourceUsage row{.InstanceUID = {},
                                       .TenantUID = Text(context, c.tenant_uid),
                                       .BackupResourceUID = Text(context, c.resource_uid),
                                       .CompanyUID = Text(context, c.company)};
  const auto figures = UsageFigures(row);
  for (std::size_t i = 0; i < figures.size(); ++i) {
    // Figures without their bit stay empty optionals, as in the record that was packed. The index
    // converts to a Figure because both follow the same order.
    if (c.Has(static_cast<CompactCloudUsage::Figure>(i))) *figures[i] = c.figures[i];
  }
  return row;
}

CompactActiveAlarm Pack(const veeam::ActiveAlarm& record, std::string_view, PackContext& context) {
  context.writer.Clear();
  store::TextPool& t = context.texts;
  // The status is that of the last activation, and the template's uid is what links an alarm to
  // its template; the template's name is kept with the template and not repeated here.
  return {.cold = {},
          .template_uid = t.Intern(record.AlarmTemplateUID),
          .organization = t.Intern(record.Object.OrganizationUID),
          .status = t.Intern(record.LastActivation.Status)};
}

CompactAlarmTemplate Pack(const veeam::AlarmTemplate& record, std::string_view,
                          PackContext& context) {
  context.writer.Clear();
  return {.cold = {},
          .name = context.texts.Intern(record.Name),
          .category = context.texts.Intern(record.Category)};
}

// An alarm whose status changes gets another id in `status`, so it no longer counts as the same.
bool SamePacked(const CompactActiveAlarm& a, const CompactActiveAlarm& b, std::string_view) {
  return a.template_uid == b.template_uid && a.organization == b.organization &&
         a.status == b.status;
}

bool SamePacked(const CompactAlarmTemplate& a, const CompactAlarmTemplate& b, std::string_view) {
  return a.name == b.name && a.category == b.category;
}

// No block for alarms and templates either.
std::size_t PackedSize(const CompactActiveAlarm&) { return 0; }
std::size_t PackedSize(const CompactAlarmTemplate&) { return 0; }

veeam::ActiveAlarm Expand(const CompactActiveAlarm& c, const ExpandContext& context) {
  // The nested Object and LastActivation are rebuilt around the one member of each that was kept.
  return {.InstanceUID = {},
          .AlarmTemplateUID = Text(context, c.template_uid),
          .Object = {.OrganizationUID = Text(context, c.organization)},
          .LastActivation = {.Status = Text(context, c.status)}};
}

veeam::AlarmTemplate Expand(const CompactAlarmTemplate& c, const ExpandContext& context) {
  return {.InstanceUID = {}, .Name = Text(context, c.name), .Category = Text(context, c.category)};
}

// A figure the console left out adds nothing. (Written out rather than value_or: clang-tidy 16's
// optional-access analysis crashes on value_or of a double inside this loop.)
namespace {
// Used for the sums below, where an absent figure and a 0 have the same effect. The difference
// between them is not kept, unlike in the repositories and the cloud usage.
template <class T>
T OrZero(const std::optional<T>& figure) {
  return figure.has_value() ? *figure : T{};
}
}  // namespace

CompactLicenseUsage Pack(const veeam::OrganizationLicenseUsage& record, std::string_view,
                         PackContext& context) {
  context.writer.Clear();
  store::TextPool& t = context.texts;
  // Keyed by the ids of product, workload and unit, and ordered by them. The order matters twice:
  // the rows are written in the same sequence however the console lists its servers, so the blocks
  // can be compared byte by byte, and the rows of one product stand together, which Expand needs
  // to group them.
  std::map<std::array<std::uint32_t, 3>, LicenseRow> rows;
  // Servers are merged by their type. If two servers of one type both report the same workload and
  // unit, with 3 and 4 used units, a single row with 7 is kept and the servers can no longer be
  // told apart.
  for (const veeam::LicenseServer& server : record.Servers) {
    for (const veeam::LicenseWorkload& w : server.Workloads) {
      const std::array key{t.Intern(server.ServerType), t.Intern(w.Description),
                           t.Intern(w.UnitType)};
      // A key seen for the first time gets a value-initialised row, to which the figures are then
      // added. The ids are set again on later visits, to the same values.
      LicenseRow& row = rows[key];
      row.product = key[0];
      row.workload = key[1];
      row.unit = key[2];
      row.units[0] += OrZero(w.UsedUnits);
      row.units[1] += OrZero(w.NewUnits);
      row.units[2] += OrZero(w.RentalUnits);
      row.objects[0] += OrZero(w.UsedCount);
      row.objects[1] += OrZero(w.NewCount);
      row.objects[2] += OrZero(w.RentalCount);
    }
  }
  // A row is nine values: three ids, three reals, three signed counts. PackedSize steps over them
  // in this order and ForEachLicenseRow has to read them likewise, so a change here must be made
  // in both.
  for (const auto& [key, row] : rows) {
    context.writer.Unsigned(row.product);
    context.writer.Unsigned(row.workload);
    context.writer.Unsigned(row.unit);
    for (const double u : row.units) context.writer.Real(u);
    for (const std::int64_t o : row.objects) context.writer.Signed(o);
  }
  // The block says nothing about how many rows it holds, so the count is kept in the record;
  // without it neither PackedSize nor Expand could tell where to stop. A record without workloads
  // has 0 rows and an empty block.
  return {.cold = {},
          .organization = t.Intern(record.OrganizationUID),
          .rows = static_cast<std::uint32_t>(rows.size())};
}

// Walks the stored block row by row and returns the distance covered. With 0 rows nothing is read
// and the result is 0.
std::size_t PackedSize(const CompactLicenseUsage& compact) {
  store::PackedReader r(compact.cold.block);
  // The rows delimit themselves: walked for the block's end.
  for (std::uint32_t n = 0; n < compact.rows; ++n) {
    // The calls follow the kinds of value Pack wrote, as the reader cannot tell them apart by
    // itself.
    for (int i = 0; i < 3; ++i) r.Unsigned();
    for (int i = 0; i < 3; ++i) r.Real();
    for (int i = 0; i < 3; ++i) r.Signed();
  }
  return static_cast<std::size_t>(r.At() - compact.cold.block);
}

bool SamePacked(const CompactLicenseUsage& a, const CompactLicenseUsage& b,
                std::string_view packed) {
  // The order of the tests matters. Equal row counts come first, then equal lengths, and only then
  // are the bytes compared: std::equal reads packed.size() bytes from the stored block, so that
  // block must be known to be as long.
  return a.organization == b.organization && a.rows == b.rows && PackedSize(a) == packed.size() &&
         std::equal(packed.begin(), packed.end(), a.cold.block);
}

// The result has one server per product and not the servers the console listed, as Pack merged
// those of one type. The figures come back as given numbers, with 0 where none was reported.
veeam::OrganizationLicenseUsage Expand(const CompactLicenseUsage& c, const ExpandContext& context) {
  veeam::OrganizationLicenseUsage usage{
      .InstanceUID = {}, .OrganizationUID = Text(context, c.organization), .Servers = {}};
  ForEachLicenseRow(c, [&](const LicenseRow& row) {
    const std::string product = Text(context, row.product);
    // A new server starts when the product differs from that of the last one. This relies on the
    // rows being sorted by product id: rows of products A, A, B give two servers, with two
    // workloads and one. Unsorted rows A, B, A would give three.
    if (usage.Servers.empty() || usage.Servers.back().ServerType != product) {
      usage.Servers.push_back({.ServerType = product, .Workloads = {}});
    }
    usage.Servers.back().Workloads.push_back({.Description = Text(context, row.workload),
                                              .UnitType = Text(context, row.unit),
                                              .UsedUnits = row.units[0],
                                              .NewUnits = row.units[1],
                                              .RentalUnits = row.units[2],
                                              .UsedCount = row.objects[0],
                                              .NewCount = row.objects[1],
                                              .RentalCount = row.objects[2]});
  });
  return usage;
}

CompactConsoleLicense Pack(const veeam::ConsoleLicense& record, std::string_view,
                           PackContext& context) {
  context.writer.Clear();
  // A missing instance count is stored as 0, with has_instances false to set it apart from a
  // licence that reports 0 instances.
  return {.cold = {},
          .expiration = record.ExpirationDate,
          .instances = record.Instances.value_or(0),
          .status = context.texts.Intern(record.Status),
          .type = context.texts.Intern(record.Type),
          .has_instances = record.Instances.has_value()};
}

// has_instances is compared as well, because a count that goes from missing to 0 changes nothing
// else.
bool SamePacked(const CompactConsoleLicense& a, const CompactConsoleLicense& b, std::string_view) {
  return a.expiration == b.expiration && a.instances == b.instances && a.status == b.status &&
         a.type == b.type && a.has_instances == b.has_instances;
}

// The licence sits wholly inline, so there is no block to measure.
std::size_t PackedSize(const CompactConsoleLicense&) { return 0; }

veeam::ConsoleLicense Expand(const CompactConsoleLicense& c, const ExpandContext& context) {
  veeam::ConsoleLicense license{.InstanceUID = {},
                                .Instances = std::nullopt,
                                .Status = Text(context, c.status),
                                .Type = Text(context, c.type),
                                .ExpirationDate = c.expiration};
  // The stored number is used only when the flag says it was given; otherwise the 0 put in by Pack
  // would turn into a real count.
  if (c.has_instances) license.Instances = c.instances;
  return license;
}

}  // namespace tallisk::store
