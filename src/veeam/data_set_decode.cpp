/*
 * Maps the JSON of the opt-in lists onto typed records by table: a table pairs JSON member names
 * with pointers to record members. A decode function names the outermost type and hands the body
 * to DecodeRecord or DecodeBody; the table for that type, and for the records nested in it, is
 * then chosen by overload through FieldsOf. Paged lists start at a table of "meta" and "data", the
 * console licence at one of "data" alone. The tables are constants, so nothing here carries over
 * from one call to the next. A new record type needs its table and both a declaration and a
 * definition of FieldsOf.
 */
#include "veeam/data_set_decode.h"

#include <simdjson.h>

#include <array>
#include <optional>
#include <span>
#include <string>

#include "veeam/strict_json.h"

// The data sets' member tables, on the strict JSON of strict_json.h, as decode.cpp has the
// inventories'.
namespace tallisk::veeam {
namespace detail {

// A nullable figure: set only when the console gives one (null is handled by DecodeMember).
template <class T>
bool Decode(Context& c, od::value& v, std::optional<T>& out) {
  // emplace() puts a fresh T in the optional and returns a reference to it, so the overload for T
  // writes straight into place. The optional is engaged before that decode runs: if it returns
  // false, `out` holds a value all the same, and only the return value tells of the failure. A
  // figure of 0 gives an optional holding 0, which stays distinct from an empty one.
  return Decode(c, v, out.emplace());
}

}  // namespace detail

// Found by detail::DecodeFields through the records' namespace; Meta's is decode.cpp's.
std::span<const detail::Field<Meta>> FieldsOf(const Meta&);
// The parameter only selects the overload by record type; its value is not read. The whole set is
// declared ahead of the tables because records nest: a page leads to its records, and those to the
// records inside them, so the overloads must be visible wherever a nested decoder is instantiated.
std::span<const detail::Field<Organization>> FieldsOf(const Organization&);
std::span<const detail::Field<BackupServer>> FieldsOf(const BackupServer&);
std::span<const detail::Field<Vb365Server>> FieldsOf(const Vb365Server&);
std::span<const detail::Field<BackupRepositoryInfo>> FieldsOf(const BackupRepositoryInfo&);
std::span<const detail::Field<BackupRepository>> FieldsOf(const BackupRepository&);
std::span<const detail::Field<TenantBackupResourceUsage>> FieldsOf(
    const TenantBackupResourceUsage&);
std::span<const detail::Field<AlarmObject>> FieldsOf(const AlarmObject&);
std::span<const detail::Field<AlarmActivation>> FieldsOf(const AlarmActivation&);
std::span<const detail::Field<ActiveAlarm>> FieldsOf(const ActiveAlarm&);
std::span<const detail::Field<AlarmTemplate>> FieldsOf(const AlarmTemplate&);
std::span<const detail::Field<LicenseWorkload>> FieldsOf(const LicenseWorkload&);
std::span<const detail::Field<LicenseServer>> FieldsOf(const LicenseServer&);
std::span<const detail::Field<OrganizationLicenseUsage>> FieldsOf(const OrganizationLicenseUsage&);
std::span<const detail::Field<ConsoleLicense>> FieldsOf(const ConsoleLicense&);
std::span<const detail::Field<ConsoleLicenseAnswer>> FieldsOf(const ConsoleLicenseAnswer&);
std::span<const detail::Field<Organizations>> FieldsOf(const Organizations&);
std::span<const detail::Field<BackupServers>> FieldsOf(const BackupServers&);
std::span<const detail::Field<Vb365Servers>> FieldsOf(const Vb365Servers&);
std::span<const detail::Field<BackupRepositories>> FieldsOf(const BackupRepositories&);
std::span<const detail::Field<TenantBackupResourceUsages>> FieldsOf(
    const TenantBackupResourceUsages&);
std::span<const detail::Field<ActiveAlarms>> FieldsOf(const ActiveAlarms&);
std::span<const detail::Field<AlarmTemplates>> FieldsOf(const AlarmTemplates&);
std::span<const detail::Field<OrganizationLicenseUsages>> FieldsOf(
    const OrganizationLicenseUsages&);

namespace {

using detail::F;

// clang-format off
constexpr std::array kOrganizationFields{
    F<&Organization::InstanceUID>("instanceUid"),
    F<&Organization::Name>("name"),
    F<&Organization::Type>("type"),
};

// std::array deduces one element type for all its entries, Field<BackupServer> here, so a line
// that names another record's member does not compile. The JSON name has no such check: a misspelt
// one still builds.
constexpr std::array kBackupServerFields{
    F<&BackupServer::InstanceUID>("instanceUid"),
    F<&BackupServer::Name>("name"),
    F<&BackupServer::OrganizationUID>("organizationUid"),
    F<&BackupServer::Version>("version"),
    F<&BackupServer::BackupServerRoleType>("backupServerRoleType"),
    F<&BackupServer::Status>("status"),
};

// Both uids are needed: the store keys these records by instanceUid and falls back to the
// management agent's uid.
constexpr std::array kVb365ServerFields{
    F<&Vb365Server::InstanceUID>("instanceUid"),
    F<&Vb365Server::OrganizationUID>("organizationUid"),
    F<&Vb365Server::ManagementAgentUID>("managementAgentUid"),
    F<&Vb365Server::Name>("name"),
    F<&Vb365Server::Version>("version"),
    F<&Vb365Server::Status>("status"),
    F<&Vb365Server::ManagementAgentStatus>("managementAgentStatus"),
};

// Capacity, free space and used space each come with a flag that says whether the figure is
// available; backupSize has none. Figure and flag are stored separately, and nothing in this table
// combines them, so a reader of the record has to look at both.
constexpr std::array kBackupRepositoryInfoFields{
    F<&BackupRepositoryInfo::Capacity>("capacity"),
    F<&BackupRepositoryInfo::IsCapacityAvailable>("isCapacityAvailable"),
    F<&BackupRepositoryInfo::FreeSpace>("freeSpace"),
    F<&BackupRepositoryInfo::IsFreeSpaceAvailable>("isFreeSpaceAvailable"),
    F<&BackupRepositoryInfo::UsedSpace>("usedSpace"),
    F<&BackupRepositoryInfo::IsUsedSpaceAvailable>("isUsedSpaceAvailable"),
    F<&BackupRepositoryInfo::BackupSize>("backupSize"),
    F<&BackupRepositoryInfo::Type>("type"),
    F<&BackupRepositoryInfo::Status>("status"),
    F<&BackupRepositoryInfo::ParentRepositoryUID>("parentRepositoryUid"),
};

// The sizes are not members of the repository itself. They arrive under "_embedded", which the
// console fills because the list is requested with expand=BackupRepositoryInfo.
constexpr std::array kBackupRepositoryFields{
    F<&BackupRepository::InstanceUID>("instanceUid"),
    F<&BackupRepository::Name>("name"),
    F<&BackupRepository::BackupServerUID>("backupServerUid"),
    F<&BackupRepository::Embedded>("_embedded"),
};

// The store keys these rows by tenant and resource together, so the first two members are both
// part of a row's identity: one tenant with two resources gives two rows.
constexpr std::array kTenantBackupResourceUsageFields{
    F<&TenantBackupResourceUsage::TenantUID>("tenantUid"),
    F<&TenantBackupResourceUsage::BackupResourceUID>("backupResourceUid"),
    F<&TenantBackupResourceUsage::CompanyUID>("companyUid"),
    F<&TenantBackupResourceUsage::StorageQuota>("storageQuota"),
    F<&TenantBackupResourceUsage::UsedStorageQuota>("usedStorageQuota"),
    F<&TenantBackupResourceUsage::PerformanceTierUsage>("performanceTierUsage"),
    F<&TenantBackupResourceUsage::CapacityTierUsage>("capacityTierUsage"),
    F<&TenantBackupResourceUsage::ArchiveTierUsage>("archiveTierUsage"),
    F<&TenantBackupResourceUsage::ServerBackups>("serverBackups"),
    F<&TenantBackupResourceUsage::WorkstationBackups>("workstationBackups"),
    F<&TenantBackupResourceUsage::VmBackups>("vmBackups"),
};

// One entry is enough to tie an alarm to its organisation; this is the record under an active
// alarm's "object".
constexpr std::array kAlarmObjectFields{
    F<&AlarmObject::OrganizationUID>("organizationUid"),
};

constexpr std::array kAlarmActivationFields{
    F<&AlarmActivation::Status>("status"),
};

// An alarm carries only the uid of its template. The name and category come from the separate
// template list below, so the two have to be joined by that uid.
constexpr std::array kActiveAlarmFields{
    F<&ActiveAlarm::InstanceUID>("instanceUid"),
    F<&ActiveAlarm::AlarmTemplateUID>("alarmTemplateUid"),
    F<&ActiveAlarm::Object>("object"),
    F<&ActiveAlarm::LastActivation>("lastActivation"),
};

constexpr std::array kAlarmTemplateFields{
    F<&AlarmTemplate::InstanceUID>("instanceUid"),
    F<&AlarmTemplate::Name>("name"),
    F<&AlarmTemplate::Category>("category"),
};

// Units and counts are separate figures, each split into used, new and rental. An entry's type
// names the record but not the member, so swapping two JSON names here would compile and silently
// exchange their figures.
constexpr std::array kLicenseWorkloadFields{
    F<&LicenseWorkload::Description>("description"),
    F<&LicenseWorkload::UnitType>("unitType"),
    F<&LicenseWorkload::UsedUnits>("usedUnits"),
    F<&LicenseWorkload::NewUnits>("newUnits"),
    F<&LicenseWorkload::RentalUnits>("rentalUnits"),
    F<&LicenseWorkload::UsedCount>("usedCount"),
    F<&LicenseWorkload::NewCount>("newCount"),
    F<&LicenseWorkload::RentalCount>("rentalCount"),
};

// The middle level of the licence data: an organisation has servers, and a server has workloads,
// which hold the figures.
constexpr std::array kLicenseServerFields{
    F<&LicenseServer::ServerType>("serverType"),
    F<&LicenseServer::Workloads>("workloads"),
};

// The record has no instanceUid; the organisation's uid identifies it, and the store keys it by
// that.
constexpr std::array kOrganizationLicenseUsageFields{
    F<&OrganizationLicenseUsage::OrganizationUID>("organizationUid"),
    F<&OrganizationLicenseUsage::Servers>("servers"),
};

// No uid is read because there is just one such licence; the store keeps it under a fixed key.
constexpr std::array kConsoleLicenseFields{
    F<&ConsoleLicense::Instances>("instances"),
    F<&ConsoleLicense::Status>("status"),
    F<&ConsoleLicense::Type>("type"),
    F<&ConsoleLicense::ExpirationDate>("expirationDate"),
};

// The answer wraps a single object, not a page, so there is no "meta" to read.
constexpr std::array kConsoleLicenseAnswerFields{
    F<&ConsoleLicenseAnswer::Data>("data"),
};

// The page tables have the same two entries and differ only in the page type. That type decides
// which record's table is used for the elements of "data".
constexpr std::array kOrganizationsPageFields{F<&Organizations::Meta>("meta"), F<&Organizations::Data>("data")};
constexpr std::array kBackupServersPageFields{F<&BackupServers::Meta>("meta"), F<&BackupServers::Data>("data")};
constexpr std::array kVb365ServersPageFields{F<&Vb365Servers::Meta>("meta"), F<&Vb365Servers::Data>("data")};
constexpr std::array kBackupRepositoriesPageFields{F<&BackupRepositories::Meta>("meta"), F<&BackupRepositories::Data>("data")};
constexpr std::array kTenantBackupResourceUsagesPageFields{F<&TenantBackupResourceUsages::Meta>("meta"), F<&TenantBackupResourceUsages::Data>("data")};
constexpr std::array kActiveAlarmsPageFields{F<&ActiveAlarms::Meta>("meta"), F<&ActiveAlarms::Data>("data")};
constexpr std::array kAlarmTemplatesPageFields{F<&AlarmTemplates::Meta>("meta"), F<&AlarmTemplates::Data>("data")};
constexpr std::array kOrganizationLicenseUsagesPageFields{F<&OrganizationLicenseUsages::Meta>("meta"), F<&OrganizationLicenseUsages::Data>("data")};
// clang-format on

}  // namespace

// The span refers to the constant table, not to a copy, and stays valid for the life of the
// program. Its length comes from the array, three here, so a line added to the table needs no
// change in this function.
std::span<const detail::Field<Organization>> FieldsOf(const Organization&) {
  return kOrganizationFields;
}
std::span<const detail::Field<BackupServer>> FieldsOf(const BackupServer&) {
  return kBackupServerFields;
}
std::span<const detail::Field<Vb365Server>> FieldsOf(const Vb365Server&) {
  return kVb365ServerFields;
}
std::span<const detail::Field<BackupRepositoryInfo>> FieldsOf(const BackupRepositoryInfo&) {
  return kBackupRepositoryInfoFields;
}
std::span<const detail::Field<BackupRepository>> FieldsOf(const BackupRepository&) {
  return kBackupRepositoryFields;
}
std::span<const detail::Field<TenantBackupResourceUsage>> FieldsOf(
    const TenantBackupResourceUsage&) {
  return kTenantBackupResourceUsageFields;
}
std::span<const detail::Field<AlarmObject>> FieldsOf(const AlarmObject&) {
  return kAlarmObjectFields;
}
std::span<const detail::Field<AlarmActivation>> FieldsOf(const AlarmActivation&) {
  return kAlarmActivationFields;
}
std::span<const detail::Field<ActiveAlarm>> FieldsOf(const ActiveAlarm&) {
  return kActiveAlarmFields;
}
std::span<const detail::Field<AlarmTemplate>> FieldsOf(const AlarmTemplate&) {
  return kAlarmTemplateFields;
}
std::span<const detail::Field<LicenseWorkload>> FieldsOf(const LicenseWorkload&) {
  return kLicenseWorkloadFields;
}
std::span<const detail::Field<LicenseServer>> FieldsOf(const LicenseServer&) {
  return kLicenseServerFields;
}
std::span<const detail::Field<OrganizationLicenseUsage>> FieldsOf(const OrganizationLicenseUsage&) {
  return kOrganizationLicenseUsageFields;
}
std::span<const detail::Field<ConsoleLicense>> FieldsOf(const ConsoleLicense&) {
  return kConsoleLicenseFields;
}
std::span<const detail::Field<ConsoleLicenseAnswer>> FieldsOf(const ConsoleLicenseAnswer&) {
  return kConsoleLicenseAnswerFields;
}
// From here on the overloads serve the page types, each returning a span of two entries.
std::span<const detail::Field<Organizations>> FieldsOf(const Organizations&) {
  return kOrganizationsPageFields;
}
std::span<const detail::Field<BackupServers>> FieldsOf(const BackupServers&) {
  return kBackupServersPageFields;
}
std::span<const detail::Field<Vb365Servers>> FieldsOf(const Vb365Servers&) {
  return kVb365ServersPageFields;
}
std::span<const detail::Field<BackupRepositories>> FieldsOf(const BackupRepositories&) {
  return kBackupRepositoriesPageFields;
}
std::span<const detail::Field<TenantBackupResourceUsages>> FieldsOf(
    const TenantBackupResourceUsages&) {
  return kTenantBackupResourceUsagesPageFields;
}
std::span<const detail::Field<ActiveAlarms>> FieldsOf(const ActiveAlarms&) {
  return kActiveAlarmsPageFields;
}
std::span<const detail::Field<AlarmTemplates>> FieldsOf(const AlarmTemplates&) {
  return kAlarmTemplatesPageFields;
}
std::span<const detail::Field<OrganizationLicenseUsages>> FieldsOf(
    const OrganizationLicenseUsages&) {
  return kOrganizationLicenseUsagesPageFields;
}

using detail::DecodeBody;
using detail::DecodeRecord;

// Returns either the decoded page or an Error, so the caller must check which before using it. The
// view's own length is passed as the second argument, since a string_view can vouch for no
// readable bytes past its end.
Result<Organizations> DecodeOrganizations(std::string_view body) {
  return DecodeRecord<Organizations>(body, body.size());
}
Result<BackupServers> DecodeBackupServers(std::string_view body) {
  return DecodeRecord<BackupServers>(body, body.size());
}
Result<Vb365Servers> DecodeVb365Servers(std::string_view body) {
  return DecodeRecord<Vb365Servers>(body, body.size());
}
Result<BackupRepositories> DecodeBackupRepositories(std::string_view body) {
  return DecodeRecord<BackupRepositories>(body, body.size());
}
Result<TenantBackupResourceUsages> DecodeTenantBackupResourceUsages(std::string_view body) {
  return DecodeRecord<TenantBackupResourceUsages>(body, body.size());
}
// Gives the same type as the form above and so reads through the same tables; only the entry point
// differs. It takes the std::string itself, which knows its capacity as well as its length, where
// a view knows its length alone.
Result<TenantBackupResourceUsages> DecodeTenantBackupResourceUsagesBody(const std::string& body) {
  return DecodeBody<TenantBackupResourceUsages>(body);
}
Result<ActiveAlarms> DecodeActiveAlarms(std::string_view body) {
  return DecodeRecord<ActiveAlarms>(body, body.size());
}
Result<AlarmTemplates> DecodeAlarmTemplates(std::string_view body) {
  return DecodeRecord<AlarmTemplates>(body, body.size());
}
Result<ActiveAlarms> DecodeActiveAlarmsBody(const std::string& body) {
  return DecodeBody<ActiveAlarms>(body);
}
Result<AlarmTemplates> DecodeAlarmTemplatesBody(const std::string& body) {
  return DecodeBody<AlarmTemplates>(body);
}
Result<OrganizationLicenseUsages> DecodeOrganizationLicenseUsages(std::string_view body) {
  return DecodeRecord<OrganizationLicenseUsages>(body, body.size());
}
// The result is the wrapper, not the licence: the caller takes the licence out of its Data member.
Result<ConsoleLicenseAnswer> DecodeConsoleLicense(std::string_view body) {
  return DecodeRecord<ConsoleLicenseAnswer>(body, body.size());
}
Result<OrganizationLicenseUsages> DecodeOrganizationLicenseUsagesBody(const std::string& body) {
  return DecodeBody<OrganizationLicenseUsages>(body);
}
Result<ConsoleLicenseAnswer> DecodeConsoleLicenseBody(const std::string& body) {
  return DecodeBody<ConsoleLicenseAnswer>(body);
}
// As with the other string forms, the body is taken by const reference and is not modified.
Result<Organizations> DecodeOrganizationsBody(const std::string& body) {
  return DecodeBody<Organizations>(body);
}
Result<BackupServers> DecodeBackupServersBody(const std::string& body) {
  return DecodeBody<BackupServers>(body);
}
Result<Vb365Servers> DecodeVb365ServersBody(const std::string& body) {
  return DecodeBody<Vb365Servers>(body);
}
Result<BackupRepositories> DecodeBackupRepositoriesBody(const std::string& body) {
  return DecodeBody<BackupRepositories>(body);
}

}  // namespace tallisk::veeam
