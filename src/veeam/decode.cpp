/*
 * Turns the console's JSON answers into records by way of constant tables that pair each JSON key
 * with the member it fills. A decode call hands the body to the strict JSON layer, which asks
 * FieldsOf for the table of the record at hand and does so again for nested records, so a page
 * leads to its meta and data, and those to their own tables. The public functions differ mainly in
 * what they can promise about the bytes after the text, which decides whether it may be parsed in
 * place. Parser and buffer are kept per thread between calls, until ReleaseDecodeBuffers drops
 * them.
 */
#include "veeam/decode.h"

#include <simdjson.h>

#include <array>
#include <cstddef>
#include <span>
#include <string>

#include "veeam/strict_json.h"

// The records' member tables: which JSON key fills which member, on the strict JSON of
// strict_json.h.
namespace tallisk::veeam {

// Found by detail::DecodeFields through the records' namespace.
std::span<const detail::Field<Meta>> FieldsOf(const Meta&);
// The argument serves to pick the overload by type: the definitions leave it unnamed and never
// read it. They return a view of a table with static storage, so the span stays valid after the
// call.
std::span<const detail::Field<PagingInfo>> FieldsOf(const PagingInfo&);
std::span<const detail::Field<VBRJob>> FieldsOf(const VBRJob&);
std::span<const detail::Field<VBOJob>> FieldsOf(const VBOJob&);
std::span<const detail::Field<CompanyServices>> FieldsOf(const CompanyServices&);
std::span<const detail::Field<VBROrganizationEmbedded>> FieldsOf(const VBROrganizationEmbedded&);
std::span<const detail::Field<VBROrganization>> FieldsOf(const VBROrganization&);
std::span<const detail::Field<VBOOrganizationEmbedded>> FieldsOf(const VBOOrganizationEmbedded&);
std::span<const detail::Field<VBOOrganization>> FieldsOf(const VBOOrganization&);
std::span<const detail::Field<loginResult>> FieldsOf(const loginResult&);
// One template covers the pages of every record type; the element's own table is found through the
// overload for E.
template <class E>
std::span<const detail::Field<Page<E>>> FieldsOf(const Page<E>&);

namespace {

using detail::Context;
using detail::F;
using detail::Field;
using simdjson::error_code;
namespace od = simdjson::ondemand;

// clang-format off
constexpr std::array kPagingInfoFields{
    F<&PagingInfo::Total>("total"),
    F<&PagingInfo::Count>("count"),
    F<&PagingInfo::Offset>("offset"),
};

// Stands in for a plain F entry because the record must also remember whether paging info was
// given. Null and missing members both stay empty, so the decoded figures alone could not tell
// `"pagingInfo": null` (flag false) from an object whose total is 0 (flag true).
bool DecodePagingInfo(Context& c, od::value& v, Meta& meta) {
  od::json_type type;
  // Asking for the type peeks at the value without consuming it, so the same value can still be
  // decoded below. This has to come first, as an on-demand value can be read just once.
  if (const error_code e = v.type().get(type)) return Fail(c, e);
  meta.HasPagingInfo = type == od::json_type::object;
  // A wrong kind, such as an array, has set the flag to false by now and is left to this call to
  // judge by the usual strict rules.
  return DecodeMember(c, v, meta.PagingInfo);
}

// Built by hand from a key and a function, since F binds a key straight to a member and could not
// set the flag as well.
constexpr std::array kMetaFields{Field<Meta>{"pagingInfo", &DecodePagingInfo}};

// A variable template, so each element type gets its own constant table under the same two keys.
template <class E>
constexpr std::array kPageFields{F<&Page<E>::Meta>("meta"), F<&Page<E>::Data>("data")};

// The array's length and element type are deduced from the rows, so a new row needs no count
// changed, and a row naming another record's member does not compile.
constexpr std::array kVBRJobFields{
    F<&VBRJob::InstanceUID>("instanceUid"),
    F<&VBRJob::Name>("name"),
    F<&VBRJob::BackupServerUID>("backupServerUid"),
    F<&VBRJob::LocationUID>("locationUid"),
    F<&VBRJob::SiteUID>("siteUid"),
    F<&VBRJob::OrganizationUID>("organizationUid"),
    F<&VBRJob::Status>("status"),
    F<&VBRJob::Type>("type"),
    F<&VBRJob::LastRun>("lastRun"),
    F<&VBRJob::LastEndTime>("lastEndTime"),
    F<&VBRJob::LastDuration>("lastDuration"),
    F<&VBRJob::ProcessingRate>("processingRate"),
    F<&VBRJob::AvgDuration>("avgDuration"),
    F<&VBRJob::TransferredData>("transferredData"),
    F<&VBRJob::Bottleneck>("bottleneck"),
    F<&VBRJob::IsEnabled>("isEnabled"),
    F<&VBRJob::ScheduleType>("scheduleType"),
    F<&VBRJob::FailureMessage>("failureMessage"),
    F<&VBRJob::TargetType>("targetType"),
    F<&VBRJob::Destination>("destination"),
    F<&VBRJob::RetentionLimit>("retentionLimit"),
    F<&VBRJob::RetentionLimitType>("retentionLimitType"),
    F<&VBRJob::IsGfsOptionEnabled>("isGfsOptionEnabled"),
    F<&VBRJob::MappedOrganizationUID>("mappedOrganizationUid"),
};

// Nothing ties a key's text to the member's name: a mistyped key compiles and then leaves its
// member empty, because the real key is skipped as unknown. Take care with near twins such as
// vb365OrganizationUid and vspcOrganizationUid.
constexpr std::array kVBOJobFields{
    F<&VBOJob::InstanceUID>("instanceUid"),
    F<&VBOJob::Name>("name"),
    F<&VBOJob::JobType>("jobType"),
    F<&VBOJob::RepositoryUID>("repositoryUid"),
    F<&VBOJob::RepositoryName>("repositoryName"),
    F<&VBOJob::Vb365OrganizationUID>("vb365OrganizationUid"),
    F<&VBOJob::VspcOrganizationUID>("vspcOrganizationUid"),
    F<&VBOJob::VspcOrganizationName>("vspcOrganizationName"),
    F<&VBOJob::Vb365ServerUID>("vb365ServerUid"),
    F<&VBOJob::Vb365ServerName>("vb365ServerName"),
    F<&VBOJob::LastRun>("lastRun"),
    F<&VBOJob::NextRun>("nextRun"),
    F<&VBOJob::IsEnabled>("isEnabled"),
    F<&VBOJob::IsCopyJobAvailable>("isCopyJobAvailable"),
    F<&VBOJob::LastStatus>("lastStatus"),
    F<&VBOJob::LastStatusDetails>("lastStatusDetails"),
};

constexpr std::array kCompanyServicesFields{
    F<&CompanyServices::IsBackupAgentManagementEnabled>("isBackupAgentManagementEnabled"),
    F<&CompanyServices::IsFileLevelRestoreEnabled>("isFileLevelRestoreEnabled"),
    F<&CompanyServices::IsBackupServerManagementEnabled>("isBackupServerManagementEnabled"),
    F<&CompanyServices::IsVBPublicCloudManagementEnabled>("isVBPublicCloudManagementEnabled"),
};

constexpr std::array kVBROrganizationEmbeddedFields{
    F<&VBROrganizationEmbedded::Organization>("organization"),
};

// `companyServices` and `_embedded` are nested records, decoded through the two tables above.
constexpr std::array kVBROrganizationFields{
    F<&VBROrganization::InstanceUID>("instanceUid"),
    F<&VBROrganization::Name>("name"),
    F<&VBROrganization::Status>("status"),
    F<&VBROrganization::ResellerUID>("resellerUid"),
    F<&VBROrganization::SubscriptionPlanUID>("subscriptionPlanUid"),
    F<&VBROrganization::Permissions>("permissions"),
    F<&VBROrganization::IsAlarmDetectEnabled>("isAlarmDetectEnabled"),
    F<&VBROrganization::CompanyServices>("companyServices"),
    F<&VBROrganization::LoginURL>("loginUrl"),
    F<&VBROrganization::Embedded>("_embedded"),
};

constexpr std::array kVBOOrganizationEmbeddedFields{
    F<&VBOOrganizationEmbedded::OrganizationDetails>("organizationDetails"),
    F<&VBOOrganizationEmbedded::Vb365Server>("vb365Server"),
};

constexpr std::array kVBOOrganizationFields{
    F<&VBOOrganization::InstanceUID>("instanceUid"),
    F<&VBOOrganization::Name>("name"),
    F<&VBOOrganization::Type>("type"),
    F<&VBOOrganization::Region>("region"),
    F<&VBOOrganization::CloudAuthenticatedMethod>("cloudAuthenticatedMethod"),
    F<&VBOOrganization::ProtectedServices>("protectedServices"),
    F<&VBOOrganization::Vb365ServerUID>("vb365ServerUid"),
    F<&VBOOrganization::Vb365ServerName>("vb365ServerName"),
    F<&VBOOrganization::LocationUID>("locationUid"),
    F<&VBOOrganization::LocationName>("locationName"),
    F<&VBOOrganization::IsBackedUp>("isBackedUp"),
    F<&VBOOrganization::FirstBackupTime>("firstBackupTime"),
    F<&VBOOrganization::LastBackupTime>("lastBackupTime"),
    F<&VBOOrganization::RegisteredBy>("registeredBy"),
    F<&VBOOrganization::RegistrationDate>("registrationDate"),
    F<&VBOOrganization::IsRemoving>("isRemoving"),
    F<&VBOOrganization::Embedded>("_embedded"),
};

// These keys are spelled with underscores. The fallback that ignores letter case does not bridge
// that: `accessToken` would not match `access_token` and would be skipped without an error, so a
// successful decode does not prove that a token was present.
constexpr std::array kLoginResultFields{
    F<&loginResult::AccessToken>("access_token"),
    F<&loginResult::TokenType>("token_type"),
    F<&loginResult::RefreshToken>("refresh_token"),
    F<&loginResult::MfaToken>("mfa_token"),
    F<&loginResult::EncryptedCode>("encrypted_code"),
    F<&loginResult::ExpiresIn>("expires_in"),
};
// clang-format on

}  // namespace

// Defined outside the unnamed namespace, beside the records, so that argument-dependent lookup
// from the detail templates reaches them; the tables themselves stay private.
std::span<const detail::Field<PagingInfo>> FieldsOf(const PagingInfo&) { return kPagingInfoFields; }
std::span<const detail::Field<Meta>> FieldsOf(const Meta&) { return kMetaFields; }
std::span<const detail::Field<VBRJob>> FieldsOf(const VBRJob&) { return kVBRJobFields; }
std::span<const detail::Field<VBOJob>> FieldsOf(const VBOJob&) { return kVBOJobFields; }
std::span<const detail::Field<CompanyServices>> FieldsOf(const CompanyServices&) {
  return kCompanyServicesFields;
}
std::span<const detail::Field<VBROrganizationEmbedded>> FieldsOf(const VBROrganizationEmbedded&) {
  return kVBROrganizationEmbeddedFields;
}
std::span<const detail::Field<VBROrganization>> FieldsOf(const VBROrganization&) {
  return kVBROrganizationFields;
}
std::span<const detail::Field<VBOOrganizationEmbedded>> FieldsOf(const VBOOrganizationEmbedded&) {
  return kVBOOrganizationEmbeddedFields;
}
std::span<const detail::Field<VBOOrganization>> FieldsOf(const VBOOrganization&) {
  return kVBOOrganizationFields;
}
std::span<const detail::Field<loginResult>> FieldsOf(const loginResult&) {
  return kLoginResultFields;
}
template <class E>
std::span<const detail::Field<Page<E>>> FieldsOf(const Page<E>&) {
  return kPageFields<E>;
}

// The header states the padding as a plain number and so needs no simdjson include. If the
// library's figure ever differs, the build stops here; too small a value would let the parser read
// beyond a string's allocation.
static_assert(kBodyPadding == simdjson::SIMDJSON_PADDING);

using detail::DecodeBody;
using detail::DecodeRecord;

// A view says nothing about the memory past its end, so its own size is passed as the room
// available: no spare padding, hence a copy.
Result<VBRJobs> DecodeVBRJobs(std::string_view body) {
  return DecodeRecord<VBRJobs>(body, body.size());
}
Result<VBOJobs> DecodeVBOJobs(std::string_view body) {
  return DecodeRecord<VBOJobs>(body, body.size());
}
Result<VBROrganizations> DecodeVBROrganizations(std::string_view body) {
  return DecodeRecord<VBROrganizations>(body, body.size());
}
Result<VBOOrganizations> DecodeVBOOrganizations(std::string_view body) {
  return DecodeRecord<VBOOrganizations>(body, body.size());
}

// For a std::string argument this is an exact match and beats the conversion to string_view. A
// text literal deduces a char array, fails the constraint and takes the view overload.
template <std::same_as<std::string> S>
Result<VBRJobs> DecodeVBRJobs(const S& body) {
  return DecodeBody<VBRJobs>(body);
}
template <std::same_as<std::string> S>
Result<VBOJobs> DecodeVBOJobs(const S& body) {
  return DecodeBody<VBOJobs>(body);
}
template <std::same_as<std::string> S>
Result<VBROrganizations> DecodeVBROrganizations(const S& body) {
  return DecodeBody<VBROrganizations>(body);
}
template <std::same_as<std::string> S>
Result<VBOOrganizations> DecodeVBOOrganizations(const S& body) {
  return DecodeBody<VBOOrganizations>(body);
}
// The template bodies live in this file, so callers elsewhere link against these instantiations. A
// further list needs its own line here.
template Result<VBRJobs> DecodeVBRJobs(const std::string&);
template Result<VBOJobs> DecodeVBOJobs(const std::string&);
template Result<VBROrganizations> DecodeVBROrganizations(const std::string&);
template Result<VBOOrganizations> DecodeVBOOrganizations(const std::string&);

// Always copied: only the first value is decoded, and the bytes after it are not ours to read as
// padding (nor is the token answer large).
Result<loginResult> DecodeLoginResult(std::string_view body) {
  // With `{"access_token":"a"}` followed by other text, the view is cut to the 20 characters of
  // the object. Starting at 0 and clamping the length, substr cannot throw, even for an empty
  // body.
  const std::string_view first = body.substr(0, detail::FirstValueLength(body));
  return DecodeRecord<loginResult>(first, first.size());
}

// Affects the calling thread's scratch alone; other threads keep theirs. The next decode on this
// thread has to allocate again.
void ReleaseDecodeBuffers() {
  detail::Scratch& scratch = detail::ThreadScratch();
  // Moving a fresh parser in frees the memory held by the old one.
  scratch.parser = detail::od::parser{};
  std::string().swap(scratch.buffer);  // assigning an empty one would keep the allocation
}

}  // namespace tallisk::veeam
