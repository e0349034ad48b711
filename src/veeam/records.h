#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The console's answers as plain values, decoded one page at a time; the caches keep compact forms
// of them (store/compact_records.h), so a record lives only until its page is stored. Booleans are
// kept together at the end of a record where the JSON order would leave padding between them.
// The members are named as the console interface names them (`InstanceUID`, `IsEnabled`, …).
// NOLINTBEGIN(readability-identifier-naming)
namespace tallisk::veeam {

// An instant with the UTC offset it was written with. IsSet is false for the zero instant: the
// member was missing or null.
struct Time {
  std::int64_t Seconds = 0;  // since 1970-01-01T00:00:00Z
  std::int32_t Nanos = 0;    // 0..999,999,999
  std::int16_t OffsetMinutes = 0;
  bool IsSet = false;

  bool operator==(const Time&) const = default;
};

// A member of kind "any": the JSON value exactly as the console wrote it, never interpreted.
// Empty when the key was missing or null.
struct RawJSON {
  std::string Text{};

  bool operator==(const RawJSON&) const = default;
};

struct PagingInfo {
  std::int64_t Total = 0;  // records in the whole list
  std::int64_t Count = 0;
  std::int64_t Offset = 0;

  bool operator==(const PagingInfo&) const = default;
};

struct Meta {
  veeam::PagingInfo PagingInfo{};
  // Whether the page carried pagingInfo as an object at all; not part of the page's value.
  bool HasPagingInfo = false;

  bool operator==(const Meta& other) const { return PagingInfo == other.PagingInfo; }
};

// A backup job of a Veeam Backup & Replication server.
struct VBRJob {
  std::string InstanceUID{};
  std::string Name{};
  std::string BackupServerUID{};
  std::string LocationUID{};
  std::string SiteUID{};
  std::string OrganizationUID{};  // the instanceUid of the organisation owning the backup server
  std::string Status{};
  std::string Type{};
  Time LastRun{};
  RawJSON LastEndTime{};
  std::int64_t LastDuration = 0;
  double ProcessingRate = 0;
  std::int64_t AvgDuration = 0;
  std::int64_t TransferredData = 0;
  std::string Bottleneck{};
  std::string ScheduleType{};
  RawJSON FailureMessage{};
  std::string TargetType{};
  std::string Destination{};
  std::int64_t RetentionLimit = 0;
  std::string RetentionLimitType{};
  // The company the job is assigned to, when the provider assigned it (a hosted or Cloud Connect
  // server's jobs all carry the provider's own organizationUid); empty when null or missing.
  std::string MappedOrganizationUID{};
  bool IsEnabled = false;
  bool IsGfsOptionEnabled = false;

  bool operator==(const VBRJob&) const = default;
};

// A backup job of a Veeam Backup for Office 365 server.
struct VBOJob {
  std::string InstanceUID{};
  std::string Name{};
  std::string JobType{};
  std::string RepositoryUID{};
  std::string RepositoryName{};
  std::string Vb365OrganizationUID{};  // the instanceUid of the job's Office 365 organisation
  std::string VspcOrganizationUID{};
  std::string VspcOrganizationName{};
  std::string Vb365ServerUID{};
  std::string Vb365ServerName{};
  Time LastRun{};
  Time NextRun{};
  bool IsEnabled = false;
  bool IsCopyJobAvailable = false;
  std::string LastStatus{};
  std::string LastStatusDetails{};

  bool operator==(const VBOJob&) const = default;
};

struct CompanyServices {
  bool IsBackupAgentManagementEnabled = false;
  bool IsFileLevelRestoreEnabled = false;
  bool IsBackupServerManagementEnabled = false;
  bool IsVBPublicCloudManagementEnabled = false;

  bool operator==(const CompanyServices&) const = default;
};

// `_embedded` of a company.
struct VBROrganizationEmbedded {
  RawJSON Organization{};

  bool operator==(const VBROrganizationEmbedded&) const = default;
};

// A company (tenant) of the console.
struct VBROrganization {
  std::string InstanceUID{};
  std::string Name{};
  std::string Status{};
  RawJSON ResellerUID{};
  RawJSON SubscriptionPlanUID{};
  std::vector<RawJSON> Permissions{};
  bool IsAlarmDetectEnabled = false;
  veeam::CompanyServices CompanyServices{};
  RawJSON LoginURL{};
  VBROrganizationEmbedded Embedded{};

  bool operator==(const VBROrganization&) const = default;
};

// `_embedded` of an Office 365 organisation.
struct VBOOrganizationEmbedded {
  RawJSON OrganizationDetails{};
  RawJSON Vb365Server{};

  bool operator==(const VBOOrganizationEmbedded&) const = default;
};

// An organisation protected by a Veeam Backup for Office 365 server.
struct VBOOrganization {
  std::string InstanceUID{};
  std::string Name{};
  std::string Type{};
  std::string Region{};
  std::string CloudAuthenticatedMethod{};
  std::vector<std::string> ProtectedServices{};
  std::string Vb365ServerUID{};
  std::string Vb365ServerName{};
  std::string LocationUID{};
  std::string LocationName{};
  RawJSON FirstBackupTime{};
  RawJSON LastBackupTime{};
  RawJSON RegisteredBy{};
  RawJSON RegistrationDate{};
  VBOOrganizationEmbedded Embedded{};
  bool IsBackedUp = false;
  bool IsRemoving = false;

  bool operator==(const VBOOrganization&) const = default;
};

// One page of a resource list.
template <class Element>
struct Page {
  veeam::Meta Meta{};
  std::vector<Element> Data{};

  bool operator==(const Page&) const = default;
};

using VBRJobs = Page<VBRJob>;
using VBOJobs = Page<VBOJob>;
using VBROrganizations = Page<VBROrganization>;
using VBOOrganizations = Page<VBOOrganization>;

// The token endpoint's answer. AccessToken and RefreshToken are secrets.
struct loginResult {
  std::string AccessToken{};
  std::string TokenType{};
  std::string RefreshToken{};
  RawJSON MfaToken{};
  RawJSON EncryptedCode{};
  std::int64_t ExpiresIn = 0;

  bool operator==(const loginResult&) const = default;
};

}  // namespace tallisk::veeam
// NOLINTEND(readability-identifier-naming)
