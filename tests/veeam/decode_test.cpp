/*
 * Pins down how the page decoders and the login decoder turn JSON text into records, by comparing
 * whole results with expected values or by requiring failure. A page body must be exactly one
 * object or null, and a syntax or kind fault anywhere in it gives an error and no page; a login
 * body is read only to the end of its first value. The sample pages at the top serve the tests of
 * complete records, and some are used again for buffer reuse, large input and threads. The tests
 * share no changing state of their own, so their order does not matter.
 */
#include "veeam/decode.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tallisk::veeam {
namespace {

// The two records complement each other: the first has a lastEndTime and a null failureMessage,
// the second the reverse, with both flags swapped and a negative avgDuration. The total of 250
// need not agree with the two records present, as the paging figures are passed on as read.
constexpr std::string_view kVBRJobsPage = R"({
  "meta": {"pagingInfo": {"total": 250, "count": 2, "offset": 100}},
  "data": [
    {
      "instanceUid": "3f2b6c1e-8a4d-4c2e-9b7a-1d5e6f7a8b9c",
      "name": "SQL Servers - Daily",
      "backupServerUid": "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d",
      "locationUid": "b2c3d4e5-f6a7-4b8c-9d0e-1f2a3b4c5d6e",
      "siteUid": "c3d4e5f6-a7b8-4c9d-8e1f-2a3b4c5d6e7f",
      "organizationUid": "d4e5f6a7-b8c9-4d0e-9f2a-3b4c5d6e7f8a",
      "status": "Success",
      "type": "BackupVm",
      "lastRun": "2024-03-01T01:00:00.0000000+01:00",
      "lastEndTime": "2024-03-01T01:12:34.0000000+01:00",
      "lastDuration": 754,
      "processingRate": 125829120.5,
      "avgDuration": 700,
      "transferredData": 987654321098,
      "bottleneck": "Source",
      "isEnabled": true,
      "scheduleType": "Daily",
      "failureMessage": null,
      "targetType": "Local",
      "destination": "Default Backup Repository",
      "retentionLimit": 14,
      "retentionLimitType": "RestorePoints",
      "isGfsOptionEnabled": false,
      "_embedded": {"backupServer": null}
    },
    {
      "instanceUid": "5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d",
      "name": "Exchange \u00c9t\u00e9",
      "backupServerUid": "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d",
      "locationUid": "b2c3d4e5-f6a7-4b8c-9d0e-1f2a3b4c5d6e",
      "siteUid": "c3d4e5f6-a7b8-4c9d-8e1f-2a3b4c5d6e7f",
      "organizationUid": "e5f6a7b8-c9d0-4e1f-8a3b-4c5d6e7f8a9b",
      "status": "Failed",
      "type": "BackupCopy",
      "lastRun": "2024-03-01T23:00:00Z",
      "lastEndTime": null,
      "lastDuration": 0,
      "processingRate": 0,
      "avgDuration": -1,
      "transferredData": 0,
      "bottleneck": "None",
      "isEnabled": false,
      "scheduleType": "NotScheduled",
      "failureMessage": "Error: \"repository\" is unavailable",
      "targetType": "Cloud",
      "destination": "Cloud Repository 01",
      "retentionLimit": 7,
      "retentionLimitType": "Days",
      "isGfsOptionEnabled": true
    }
  ]
})";

constexpr std::string_view kVBOJobsPage =
    R"({"meta":{"pagingInfo":{"total":1,"count":1,"offset":0}},
 "data":[{"instanceUid":"6b7c8d9e-0f1a-4b2c-9d3e-4f5a6b7c8d9e","name":"Mailboxes",
 "jobType":"BackupJob","repositoryUid":"7c8d9e0f-1a2b-4c3d-8e4f-5a6b7c8d9e0f",
 "repositoryName":"VB365 Repository","vb365OrganizationUid":"8d9e0f1a-2b3c-4d4e-9f5a-6b7c8d9e0f1a",
 "vspcOrganizationUid":"9e0f1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2b","vspcOrganizationName":"Contoso",
 "vb365ServerUid":"0f1a2b3c-4d5e-4f6a-9b7c-8d9e0f1a2b3c","vb365ServerName":"vb365-01",
 "lastRun":"2024-03-01T02:00:00.0000000Z","nextRun":"2024-03-02T02:00:00.0000000Z",
 "isEnabled":true,"isCopyJobAvailable":false,"lastStatus":"Warning",
 "lastStatusDetails":"1 mailbox skipped","_links":{"self":{"href":"/jobs/1"}}}]})";

// The spacing inside organization matters: it must come back unchanged, so a decoder that parsed
// and rewrote the value would fail. permissions mixes a string, an object and null because its
// elements may be of any kind.
constexpr std::string_view kVBROrganizationsPage =
    R"({"meta":{"pagingInfo":{"total":1,"count":1,"offset":0}},
 "data":[{"instanceUid":"d4e5f6a7-b8c9-4d0e-9f2a-3b4c5d6e7f8a","name":"Contoso","status":"Active",
 "resellerUid":null,"subscriptionPlanUid":"1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d",
 "permissions":["REST", {"scope": [1, 2]}, null],"isAlarmDetectEnabled":true,
 "companyServices":{"isBackupAgentManagementEnabled":true,"isFileLevelRestoreEnabled":false,
 "isBackupServerManagementEnabled":true,"isVBPublicCloudManagementEnabled":false},
 "loginUrl":"https://vspc.example.com/login",
 "_embedded":{"organization":{ "name" : "Contoso", "alias": "contoso" }}}]})";

// firstBackupTime is a string and lastBackupTime a number; both are kept as raw text and not read
// as times. Nested values are kept the same way: rewriting 2.50 as 2.5 would break the comparison.
constexpr std::string_view kVBOOrganizationsPage =
    R"({"meta":{"pagingInfo":{"total":1,"count":1,"offset":0}},
 "data":[{"instanceUid":"8d9e0f1a-2b3c-4d4e-9f5a-6b7c8d9e0f1a","name":"contoso.onmicrosoft.com",
 "type":"Office365","region":"Worldwide","cloudAuthenticatedMethod":"ModernAuthentication",
 "protectedServices":["Exchange","SharePoint","Teams"],
 "vb365ServerUid":"0f1a2b3c-4d5e-4f6a-9b7c-8d9e0f1a2b3c","vb365ServerName":"vb365-01",
 "locationUid":"b2c3d4e5-f6a7-4b8c-9d0e-1f2a3b4c5d6e","locationName":"Headquarters",
 "isBackedUp":true,"firstBackupTime":"2023-01-01T00:00:00Z","lastBackupTime":1709255554,
 "registeredBy":{"name":"admin"},"registrationDate":"2022-12-24T10:00:00Z","isRemoving":false,
 "_embedded":{"organizationDetails":[1,2.50,"x"],"vb365Server":true}}]})";

TEST(DecodeVBRJobs, RealisticPageGivesEveryMember) {
  const Result<VBRJobs> page = DecodeVBRJobs(kVBRJobsPage);
  ASSERT_TRUE(page.has_value()) << page.error().message;
  EXPECT_EQ(page->Meta.PagingInfo, (PagingInfo{.Total = 250, .Count = 2, .Offset = 100}));
  ASSERT_EQ(page->Data.size(), 2u);
  // LastRun holds Unix seconds in UTC and keeps the offset apart: 01:00 at +01:00 is midnight UTC
  // on 2024-03-01, so 1709251200 with OffsetMinutes 60. LastEndTime is not parsed, so its expected
  // text includes the JSON quotes and all seven fraction digits.
  const VBRJob want0{
      .InstanceUID = "3f2b6c1e-8a4d-4c2e-9b7a-1d5e6f7a8b9c",
      .Name = "SQL Servers - Daily",
      .BackupServerUID = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d",
      .LocationUID = "b2c3d4e5-f6a7-4b8c-9d0e-1f2a3b4c5d6e",
      .SiteUID = "c3d4e5f6-a7b8-4c9d-8e1f-2a3b4c5d6e7f",
      .OrganizationUID = "d4e5f6a7-b8c9-4d0e-9f2a-3b4c5d6e7f8a",
      .Status = "Success",
      .Type = "BackupVm",
      .LastRun = {.Seconds = 1709251200, .Nanos = 0, .OffsetMinutes = 60, .IsSet = true},
      .LastEndTime = {R"("2024-03-01T01:12:34.0000000+01:00")"},
      .LastDuration = 754,
      .ProcessingRate = 125829120.5,
      .AvgDuration = 700,
      .TransferredData = 987654321098,
      .Bottleneck = "Source",
      .ScheduleType = "Daily",
      .FailureMessage = {},
      .TargetType = "Local",
      .Destination = "Default Backup Repository",
      .RetentionLimit = 14,
      .RetentionLimitType = "RestorePoints",
      .IsEnabled = true,
      .IsGfsOptionEnabled = false,
  };
  EXPECT_EQ(page->Data[0], want0);
  const VBRJob& second = page->Data[1];
  EXPECT_EQ(second.Name, "Exchange \xC3\x89t\xC3\xA9");
  EXPECT_EQ(second.Status, "Failed");
  // 23:00Z is 82800 seconds after midnight: 1709251200 + 82800 = 1709334000.
  EXPECT_EQ(second.LastRun, (Time{1709334000, 0, 0, true}));
  EXPECT_EQ(second.LastEndTime.Text, "");
  EXPECT_EQ(second.AvgDuration, -1);
  EXPECT_FALSE(second.IsEnabled);
  EXPECT_TRUE(second.IsGfsOptionEnabled);
  // Unlike Name, a raw member keeps its quotes and backslashes as they stood in the body.
  EXPECT_EQ(second.FailureMessage.Text, R"("Error: \"repository\" is unavailable")");
}

TEST(DecodeVBOJobs, RealisticPageGivesEveryMember) {
  const Result<VBOJobs> page = DecodeVBOJobs(kVBOJobsPage);
  ASSERT_TRUE(page.has_value()) << page.error().message;
  EXPECT_EQ(page->Meta.PagingInfo.Total, 1);
  ASSERT_EQ(page->Data.size(), 1u);
  // 02:00Z on 2024-03-01 is 1709251200 + 7200 = 1709258400, and NextRun lies 86400 seconds later.
  const VBOJob want{
      .InstanceUID = "6b7c8d9e-0f1a-4b2c-9d3e-4f5a6b7c8d9e",
      .Name = "Mailboxes",
      .JobType = "BackupJob",
      .RepositoryUID = "7c8d9e0f-1a2b-4c3d-8e4f-5a6b7c8d9e0f",
      .RepositoryName = "VB365 Repository",
      .Vb365OrganizationUID = "8d9e0f1a-2b3c-4d4e-9f5a-6b7c8d9e0f1a",
      .VspcOrganizationUID = "9e0f1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2b",
      .VspcOrganizationName = "Contoso",
      .Vb365ServerUID = "0f1a2b3c-4d5e-4f6a-9b7c-8d9e0f1a2b3c",
      .Vb365ServerName = "vb365-01",
      .LastRun = {1709258400, 0, 0, true},
      .NextRun = {1709344800, 0, 0, true},
      .IsEnabled = true,
      .IsCopyJobAvailable = false,
      .LastStatus = "Warning",
      .LastStatusDetails = "1 mailbox skipped",
  };
  EXPECT_EQ(page->Data[0], want);
}

TEST(DecodeVBROrganizations, RealisticPageGivesEveryMember) {
  const Result<VBROrganizations> page = DecodeVBROrganizations(kVBROrganizationsPage);
  ASSERT_TRUE(page.has_value()) << page.error().message;
  ASSERT_EQ(page->Data.size(), 1u);
  // A null gives an empty raw value, both for ResellerUID and as the third permission, which still
  // takes its place in the list. CompanyServices is filled by position, so reordering its members
  // would change what is expected here.
  const VBROrganization want{
      .InstanceUID = "d4e5f6a7-b8c9-4d0e-9f2a-3b4c5d6e7f8a",
      .Name = "Contoso",
      .Status = "Active",
      .ResellerUID = {},
      .SubscriptionPlanUID = {R"("1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d")"},
      .Permissions = {{R"("REST")"}, {R"({"scope": [1, 2]})"}, {}},
      .IsAlarmDetectEnabled = true,
      .CompanyServices = {true, false, true, false},
      .LoginURL = {R"("https://vspc.example.com/login")"},
      .Embedded = {{R"({ "name" : "Contoso", "alias": "contoso" })"}},
  };
  EXPECT_EQ(page->Data[0], want);
}

TEST(DecodeVBOOrganizations, RealisticPageGivesEveryMember) {
  const Result<VBOOrganizations> page = DecodeVBOOrganizations(kVBOOrganizationsPage);
  ASSERT_TRUE(page.has_value()) << page.error().message;
  ASSERT_EQ(page->Data.size(), 1u);
  const VBOOrganization want{
      .InstanceUID = "8d9e0f1a-2b3c-4d4e-9f5a-6b7c8d9e0f1a",
      .Name = "contoso.onmicrosoft.com",
      .Type = "Office365",
      .Region = "Worldwide",
      .CloudAuthenticatedMethod = "ModernAuthentication",
      .ProtectedServices = {"Exchange", "SharePoint", "Teams"},
      .Vb365ServerUID = "0f1a2b3c-4d5e-4f6a-9b7c-8d9e0f1a2b3c",
      .Vb365ServerName = "vb365-01",
      .LocationUID = "b2c3d4e5-f6a7-4b8c-9d0e-1f2a3b4c5d6e",
      .LocationName = "Headquarters",
      .FirstBackupTime = {R"("2023-01-01T00:00:00Z")"},
      .LastBackupTime = {"1709255554"},
      .RegisteredBy = {R"({"name":"admin"})"},
      .RegistrationDate = {R"("2022-12-24T10:00:00Z")"},
      .Embedded = {{R"([1,2.50,"x"])"}, {"true"}},
      .IsBackedUp = true,
      .IsRemoving = false,
  };
  EXPECT_EQ(page->Data[0], want);
}

// Bodies that must fail whole, whatever comes before the fault.
TEST(DecodeVBRJobs, MalformedOrMistypedBodiesFailWhole) {
  // Balanced and valid as JSON, so the nesting depth alone must make this value fail, even under a
  // key that is skipped. Shallow nesting such as [[[]]] is accepted.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  // Integer members reject a number written with a fraction or exponent, even 250.0 or 1E2 whose
  // value is whole, and one outside int64: 9223372036854775808 is one above the maximum.
  // processingRate is a floating-point member, and 1e400 fails as out of range. Times need a real
  // date and a zone, which rules out 30 February and a text without Z or offset. A byte order mark
  // before {} is content outside the value and fails too.
  const std::string cases[] = {
      // not exactly one object or null
      "",
      " \n\t",
      "[]",
      R"("page")",
      "100",
      "true",
      "{} x",
      "{}{}",
      "{} []",
      "null null",
      "null x",
      "nul",
      "nullx",
      "\xEF\xBB\xBF{}",
      R"({"data":[])",
      R"({"data":[]}})",
      // unknown keys are skipped but must still be valid JSON
      R"({"links":[1,,2],"data":[]})",
      R"({"links":[1 2]})",
      R"({"links":{"a" 1}})",
      R"({"links":{"a":1,}})",
      R"({"links":{1:2}})",
      R"({"links":01})",
      R"({"links":-})",
      R"({"links":1.})",
      R"({"links":.5})",
      R"({"links":1e})",
      R"({"links":tru})",
      R"({"links":nul})",
      R"({"links":"\q"})",
      R"({"li\qnks":1})",
      "{\"links\":\"a\x01\"}",
      R"({"data":[{"_links":{"self":[{"href":}]}}]})",
      "{\"links\":" + deep + "}",
      // kinds are strict
      R"({"meta":{"pagingInfo":{"total":250.0}}})",
      R"({"meta":{"pagingInfo":{"total":2.5e2}}})",
      R"({"meta":{"pagingInfo":{"total":1E2}}})",
      R"({"meta":{"pagingInfo":{"total":9223372036854775808}}})",
      R"({"meta":{"pagingInfo":{"total":-9223372036854775809}}})",
      R"({"meta":{"pagingInfo":{"total":"250"}}})",
      R"({"meta":{"pagingInfo":{"total":true}}})",
      R"({"meta":{"pagingInfo":[]}})",
      R"({"meta":[]})",
      R"({"meta":"x"})",
      R"({"data":{}})",
      R"({"data":"[]"})",
      R"({"data":[1]})",
      R"({"data":[[]]})",
      R"({"data":[{"isEnabled":"true"}]})",
      R"({"data":[{"isEnabled":1}]})",
      R"({"data":[{"instanceUid":5}]})",
      R"({"data":[{"name":["a"]}]})",
      R"({"data":[{"name":{}}]})",
      R"({"data":[{"lastDuration":"5"}]})",
      R"({"data":[{"lastRun":""}]})",
      R"({"data":[{"lastRun":"2024-02-30T00:00:00Z"}]})",
      R"({"data":[{"lastRun":"2024-03-01T01:00:00"}]})",
      R"({"data":[{"lastRun":1709251200}]})",
      R"({"data":[{"processingRate":"1.5"}]})",
      R"({"data":[{"processingRate":1e400}]})",
      R"({"data":[{"processingRate":-1e309}]})",
      R"({"data":[{"retentionLimit":14.5}]})",
      // a good first record does not save the page
      R"({"data":[{"instanceUid":"a"},{"instanceUid":"b","isEnabled":"yes"}]})",
      // faults after the records
      R"({"data":[{"instanceUid":"a"}],"meta":{"pagingInfo":{"total":"1"}}})",
      R"({"data":[{"instanceUid":"a"}],"links":[}})",
  };
  for (const std::string& body : cases) {
    const Result<VBRJobs> page = DecodeVBRJobs(body);
    EXPECT_FALSE(page.has_value()) << body.substr(0, 80);
    if (!page) {
      EXPECT_FALSE(page.error().message.empty()) << body.substr(0, 80);
    }
  }
}

TEST(DecodeVBOOrganizations, MistypedMembersOfOtherRecordsFailWhole) {
  // registeredBy is kept as raw text, yet that text must be valid JSON, so [1,,2] and the leading
  // zero in 01 are refused. The quoted "false" fails because a string is not converted to a flag.
  const char* const cases[] = {
      R"({"data":[{"protectedServices":"Exchange"}]})",
      R"({"data":[{"protectedServices":[1]}]})",
      R"({"data":[{"protectedServices":{}}]})",
      R"({"data":[{"_embedded":[]}]})",
      R"({"data":[{"isRemoving":null,"isBackedUp":"false"}]})",
      R"({"data":[{"registeredBy":[1,,2]}]})",
      R"({"data":[{"registeredBy":{"a":01}}]})",
  };
  for (const char* body : cases) EXPECT_FALSE(DecodeVBOOrganizations(body).has_value()) << body;
  EXPECT_FALSE(DecodeVBROrganizations(R"({"data":[{"permissions":{}}]})").has_value());
  EXPECT_FALSE(DecodeVBROrganizations(R"({"data":[{"companyServices":[]}]})").has_value());
  EXPECT_FALSE(
      DecodeVBROrganizations(R"({"data":[{"companyServices":{"isFileLevelRestoreEnabled":0}}]})")
          .has_value());
  // A dot in a time needs at least one digit after it.
  EXPECT_FALSE(DecodeVBOJobs(R"({"data":[{"nextRun":"2024-03-01T01:00:00.Z"}]})").has_value());
}

TEST(DecodeVBRJobs, AcceptedBodiesGiveExactValues) {
  struct Case {
    std::string body;
    VBRJobs want;
  };
  // Builds a page with one default record for the row to edit, so a row states just what differs
  // from the defaults. An edit that does nothing still leaves one record: data:[null] gives a list
  // of one, while data:null gives an empty list.
  const auto job = [](auto&& edit) {
    VBRJobs page;
    edit(page.Data.emplace_back());
    return page;
  };
  const auto total = [](std::int64_t t) { return VBRJobs{.Meta = {{.Total = t}}}; };
  // Sixty digits, far outside int64, so the number passes only where it is skipped or kept as raw
  // text.
  const std::string huge = "123456789012345678901234567890123456789012345678901234567890";
  // Null stands for the default at each level: body, meta, data, record or field. Where a key
  // repeats, the later value replaces the earlier one, so a second data array does not add to the
  // first, and a later null clears a name already read. 1e-400 is too small for a double and ends
  // up as the default rate, unlike 1e400, which is an error.
  const Case cases[] = {
      {"null", {}},
      {" \r\n\t null \n", {}},
      {"{}", {}},
      {"\n {} \n", {}},
      {R"({"data":null})", {}},
      {R"({"data":[]})", {}},
      {R"({"meta":null,"data":[]})", {}},
      {R"({"meta":{}})", {}},
      {R"({"meta":{"pagingInfo":{"total":250}}})", total(250)},
      {R"({"meta":{"pagingInfo":{"total":-0}}})", total(0)},
      {R"({"meta":{"pagingInfo":{"total":9223372036854775807}}})", total(INT64_MAX)},
      {R"({"meta":{"pagingInfo":{"total":-9223372036854775808}}})", total(INT64_MIN)},
      {R"({"meta":{"pagingInfo":{"total":null,"count":3}}})", {.Meta = {{.Count = 3}}}},
      {R"({"data":[null]})", job([](VBRJob&) {})},
      {R"({"data":[{}]})", job([](VBRJob&) {})},
      {R"({"data":[{"lastRun":null}]})", job([](VBRJob&) {})},
      {R"({"data":[{"instanceUid":null,"name":null,"isEnabled":null,"lastDuration":null}]})",
       job([](VBRJob&) {})},
      // key matching: exact, else letter case only
      {R"({"data":[{"InstanceUid":"a"}]})", job([](VBRJob& j) { j.InstanceUID = "a"; })},
      {R"({"data":[{"INSTANCEUID":"a"}]})", job([](VBRJob& j) { j.InstanceUID = "a"; })},
      {R"({"DATA":[{"instanceuid":"a"}],"Meta":{"PAGINGINFO":{"Total":3}}})",
       [] {
         VBRJobs p = {.Meta = {{.Total = 3}}};
         p.Data.push_back({.InstanceUID = "a"});
         return p;
       }()},
      {"{\"data\":[{\"bottlenec\u212A\":\"Source\",\"\u017FtatuS\":\"Failed\"}]}",
       job([](VBRJob& j) {
         // The Kelvin sign U+212A and the long s U+017F count as k and s, so ignoring letter case
         // goes beyond ASCII. Both take more than one byte in UTF-8, so a matching key can be
         // longer than the member's name.
         j.Bottleneck = "Source";
         j.Status = "Failed";
       })},
      {R"({"data":[{"instance_uid":"a","instanceUidx":"b"}]})", job([](VBRJob&) {})},
      {R"({"data":[{"instance\u0055id":"a"}]})", job([](VBRJob& j) { j.InstanceUID = "a"; })},
      // unknown keys with any valid value, at any depth
      {R"({"links":{"a":[1,{"b":null},true,"x",-1.5e-3]},"data":[{"extra":[[[]]],"name":"n"}]})",
       job([](VBRJob& j) { j.Name = "n"; })},
      {R"({"links":)" + huge + R"(,"data":[{"x":1e400,"y":-)" + huge + R"(}]})",
       job([](VBRJob&) {})},
      // the last of repeated keys wins
      {R"({"data":[{"name":"a","name":"b"}]})", job([](VBRJob& j) { j.Name = "b"; })},
      {R"({"data":[{"name":"a"}],"data":[{"name":"c"}]})", job([](VBRJob& j) { j.Name = "c"; })},
      {R"({"data":[{"name":"a","name":null}]})", job([](VBRJob&) {})},
      // numbers
      {R"({"data":[{"processingRate":5}]})", job([](VBRJob& j) { j.ProcessingRate = 5; })},
      {R"({"data":[{"processingRate":-2.5E+2}]})", job([](VBRJob& j) { j.ProcessingRate = -250; })},
      {R"({"data":[{"processingRate":1e-400}]})", job([](VBRJob&) {})},
      // "any" members hold the value as written, never interpreted
      {R"({"data":[{"failureMessage":"x\u0041\n"}]})",
       job([](VBRJob& j) { j.FailureMessage.Text = R"("x\u0041\n")"; })},
      {R"({"data":[{"failureMessage":)" + huge + "}]}",
       job([&](VBRJob& j) { j.FailureMessage.Text = huge; })},
      {R"({"data":[{"lastEndTime":  [ 1, {"a" :null} ]  ,"failureMessage":false}]})",
       job([](VBRJob& j) {
         // Spaces around the value are dropped, while those inside it stay as written.
         j.LastEndTime.Text = R"([ 1, {"a" :null} ])";
         j.FailureMessage.Text = "false";
       })},
      {R"({"data":[{"lastEndTime":{}}]})", job([](VBRJob& j) { j.LastEndTime.Text = "{}"; })},
      // escapes are resolved in text members
      {R"({"data":[{"name":"a\"b\\c\/d\b\f\n\r\t\u00e9\ud83d\ude00"}]})",
       job([](VBRJob& j) { j.Name = "a\"b\\c/d\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80"; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Result<VBRJobs> page = DecodeVBRJobs(c.body);
    ASSERT_TRUE(page.has_value()) << page.error().message;
    EXPECT_EQ(*page, c.want);
  }
}

TEST(DecodeVBROrganizations, ResellerUidOfAnyKindDecodesAlike) {
  struct Case {
    const char* value;
    const char* want;
  };
  // A string keeps its quotes and -0.5e-7 its spelling, while null gives an empty text that stays
  // distinct from the two characters of [].
  const Case cases[] = {
      {R"("1a2b")", R"("1a2b")"},
      {"42", "42"},
      {R"({"a":[1]})", R"({"a":[1]})"},
      {"null", ""},
      {"[]", "[]"},
      {"-0.5e-7", "-0.5e-7"},
  };
  for (const Case& c : cases) {
    const std::string body =
        std::string(R"({"data":[{"instanceUid":"u","resellerUid":)") + c.value + "}]}";
    const Result<VBROrganizations> page = DecodeVBROrganizations(body);
    ASSERT_TRUE(page.has_value()) << body << ": " << page.error().message;
    ASSERT_EQ(page->Data.size(), 1u);
    EXPECT_EQ(page->Data[0].InstanceUID, "u");
    EXPECT_EQ(page->Data[0].ResellerUID.Text, c.want) << body;
  }
}

TEST(DecodeVBRJobs, TextsEndUpValidUTF8) {
  struct Case {
    std::string body;
    std::string name;
  };
  const Case cases[] = {
      {"{\"data\":[{\"name\":\"a\xFF"
       "b\"}]}",
       "a\xEF\xBF\xBD"
       "b"},
      {"{\"data\":[{\"name\":\"\xC0\x80\"}]}", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"{\"data\":[{\"name\":\"\xE2\x82\"}]}", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"({"data":[{"name":"x\ud800y"}]})", "x\xEF\xBF\xBDy"},
      {R"({"data":[{"name":"\udc00"}]})", "\xEF\xBF\xBD"},
      {R"({"data":[{"name":"\ud800\u0041"}]})",
       "\xEF\xBF\xBD"
       "A"},
      {R"({"data":[{"name":"\\ud800"}]})", "\\ud800"},
      // a faulty key no longer names the member; a faulty unknown value is still skipped
      {"{\"data\":[{\"na\xFFme\":\"x\",\"name\":\"n\"}]}", "n"},
      {"{\"data\":[{\"links\":[\"\xFF\",\"\\udc00\"],\"name\":\"n\"}]}", "n"},
  };
  for (const Case& c : cases) {
    const Result<VBRJobs> page = DecodeVBRJobs(c.body);
    ASSERT_TRUE(page.has_value()) << c.body << ": " << page.error().message;
    ASSERT_EQ(page->Data.size(), 1u);
    EXPECT_EQ(page->Data[0].Name, c.name) << c.body;
  }
  const Result<VBROrganizations> org =
      DecodeVBROrganizations("{\"data\":[{\"loginUrl\":\"h\xFF\",\"permissions\":[\"\\ud800\"]}]}");
  ASSERT_TRUE(org.has_value()) << org.error().message;
  EXPECT_EQ(org->Data[0].LoginURL.Text, "\"h\xEF\xBF\xBD\"");
  EXPECT_EQ(org->Data[0].Permissions, (std::vector<RawJSON>{{R"("\uFFFD")"}}));
}

// Repairing bytes must not rescue a body that is broken for another reason.
TEST(DecodeVBRJobs, RepairDoesNotRescueOtherFaults) {
  // Repair applies inside strings only, so FF before, between or after tokens still fails. C2 A0
  // is valid UTF-8 for a no-break space, but JSON does not count that as white space. The other
  // rows hold a string that could be repaired beside a fault that cannot: a bad escape, a doubled
  // comma, a string where a flag or time belongs, or a fraction in total.
  const std::string cases[] = {
      "{\"data\":[]}\xFF",
      "\xFF{\"data\":[]}",
      "{\xFF\"data\":[]}",
      "{\"data\":[\xC2\xA0]}",
      "{\"data\":[{\"name\":\"\xFF\\q\"}]}",
      "{\"data\":[{\"name\":\"\xFF\"}],\"x\":[1,,2]}",
      "{\"data\":[{\"isEnabled\":\"\xFF\"}]}",
      "{\"data\":[{\"lastRun\":\"\\ud800\"}]}",
      R"({"data":[{"name":"\ud800"}],"meta":{"pagingInfo":{"total":1.5}}})",
  };
  for (const std::string& body : cases) {
    EXPECT_FALSE(DecodeVBRJobs(body).has_value()) << body;
  }
}

TEST(DecodeVBRJobs, FailureNamesTheMemberWithoutQuotingItsValue) {
  // The first record is good, so the message must give the position of the bad one, counted from
  // zero: data[1].
  const Result<VBRJobs> page =
      DecodeVBRJobs(R"({"data":[{"lastRun":"2024-03-01T01:00:00Z"},{"lastRun":"soon-ish"}]})");
  ASSERT_FALSE(page.has_value());
  EXPECT_NE(page.error().message.find("data[1].lastRun"), std::string::npos)
      << page.error().message;
  EXPECT_EQ(page.error().message.find("soon-ish"), std::string::npos) << page.error().message;

  const Result<VBRJobs> total = DecodeVBRJobs(R"({"meta":{"pagingInfo":{"total":250.0}}})");
  ASSERT_FALSE(total.has_value());
  EXPECT_NE(total.error().message.find("meta.pagingInfo.total"), std::string::npos)
      << total.error().message;
}

TEST(DecodeLoginResult, ReadsTheFirstValueOnly) {
  struct Case {
    std::string body;
    loginResult want;
  };
  const loginResult tokens{.AccessToken = "eyJhbGciOi.a",
                           .TokenType = "bearer",
                           .RefreshToken = "r-1",
                           .ExpiresIn = 3600};
  const std::string object =
      R"({"access_token":"eyJhbGciOi.a","token_type":"bearer","refresh_token":"r-1","expires_in":3600})";
  // What follows the first value may be a second object, an unclosed string or bytes that are not
  // UTF-8. The end has to be found by parsing and not by looking for a brace, since the token
  // a}b\"{ holds a brace and an escaped quote. null} passes because the brace ends the word,
  // whereas nullx is an error.
  const Case cases[] = {
      {object, tokens},
      {" \n" + object + " \n", tokens},
      {object + "trailing text", tokens},
      {object + "{\"access_token\":\"other\"}", tokens},
      {object + "]]]\"unclosed", tokens},
      {object + "\xFF\xFE", tokens},
      {R"({"ACCESS_TOKEN":"eyJhbGciOi.a","Token_Type":"bearer","refresh_token":"r-1","expires_in":3600})",
       tokens},
      {R"({"access_token":"a}b\"{","token_type":"Bearer"}x)",
       {.AccessToken = "a}b\"{", .TokenType = "Bearer"}},
      {R"({"access_token":"a","mfa_token":{"x":[1]},"encrypted_code":null,"scope":"all"})",
       {.AccessToken = "a", .MfaToken = {R"({"x":[1]})"}}},
      {"null", {}},
      {"null}", {}},
      {"{}garbage", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Result<loginResult> got = DecodeLoginResult(c.body);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, c.want);
  }
}

TEST(DecodeLoginResult, BadFirstValueFails) {
  // Trailing text is forgiven only after a complete value, so an object that is cut off before its
  // brace, or closed by a bracket, fails. Kinds are as strict as for pages: 3600.5 is not an
  // integer and 42 is not a token.
  const char* const cases[] = {
      "",
      "   \n",
      "[]",
      R"("token")",
      "42",
      "true",
      R"({"access_token":"a")",
      R"({"access_token":"a"])",
      R"({"access_token":"a",})",
      R"({"expires_in":3600.5})",
      R"({"expires_in":"3600"})",
      R"({"access_token":42})",
      R"({"token_type":true})",
      R"({"refresh_token":["r"]})",
      "nullx",
  };
  for (const char* body : cases) EXPECT_FALSE(DecodeLoginResult(body).has_value()) << body;
  EXPECT_EQ(DecodeLoginResult("").error().message, "unexpected end of JSON input");
}

TEST(DecodeLoginResult, FailureTextNeverHoldsTheTokens) {
  // In the first two rows both tokens are read before a later member fails. In the third the fault
  // is an escape inside the access token, and in the last that token lacks its quotes, so the
  // parser stops at the token itself.
  const char* const cases[] = {
      R"({"access_token":"s3cr3t-access","refresh_token":"s3cr3t-refresh","expires_in":"soon"})",
      R"({"access_token":"s3cr3t-access","refresh_token":"s3cr3t-refresh","token_type":1})",
      R"({"access_token":"s3cr3t-access\q","refresh_token":"s3cr3t-refresh"})",
      R"({"refresh_token":"s3cr3t-refresh","access_token":s3cr3t-access})",
  };
  for (const char* body : cases) {
    const Result<loginResult> got = DecodeLoginResult(body);
    ASSERT_FALSE(got.has_value()) << body;
    // Both tokens begin with s3cr3t, so one search covers them, even if a message quotes just the
    // start of either.
    EXPECT_EQ(got.error().message.find("s3cr3t"), std::string::npos) << got.error().message;
  }
}

TEST(DecodeVBRJobs, OversizedPageDecodesAndLaterPagesStillDo) {
  std::string big = R"({"data":[)";
  for (int i = 0; i < 4000; ++i) {
    if (i) big += ',';
    big +=
        R"({"instanceUid":"3f2b6c1e-8a4d-4c2e-9b7a-1d5e6f7a8b9c","name":"SQL Servers - Daily","status":"Success","isEnabled":true,"destination":"Default Backup Repository"})";
  }
  big += "]}";
  // Each record is 161 bytes, so with commas and the frame the body has 648010 bytes, above the
  // 524288 checked here. Shortening the sample record too far fails here and does not quietly test
  // a smaller page.
  ASSERT_GT(big.size(), std::size_t{1} << 19);
  const Result<VBRJobs> first = DecodeVBRJobs(big);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(first->Data.size(), 4000u);
  // A normal page after the large one checks that whatever the decoder may keep between calls
  // still works and carries no records over.
  const Result<VBRJobs> second = DecodeVBRJobs(kVBRJobsPage);
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(second->Data.size(), 2u);
}

// A body received into a std::string is parsed where it lies, reading into its spare capacity:
// whatever an earlier, longer text left there must never count, neither as more JSON nor as
// trailing content, and the answer must not differ from the copied one.
TEST(DecodeVBRJobs, BodyParsedInPlaceEndsAtItsSize) {
  const std::string page(kVBRJobsPage);
  const std::string repairable = std::string(R"({"data":[{"name":"a)") + "\xFF" + R"(b"}]})";
  struct Case {
    std::string what;
    std::string text;  // written first; the body is then cut back to `size`
    std::size_t size;
    bool decodes;
  };
  // What lies past `size` is there to alter the outcome if it were counted: garbage would fail a
  // good page, and the second half of a page belongs to the very value that was cut.
  const Case cases[] = {
      {"garbage after the value", page + " trailing garbage", page.size(), true},
      {"the rest of the value after a cut", page, page.size() / 2, false},
      {"an empty body over an old page", page, 0, false},
      {"an invalid byte after the value", page + "\xFF", page.size(), true},
      {"invalid UTF-8 inside, repaired", repairable + R"(,{"name":1}]})", repairable.size(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string body;
    // Reserving first gives room for the whole text plus the padding, so neither the assignment
    // nor the cut has to move the bytes.
    body.reserve(c.text.size() + kBodyPadding);
    body = c.text;
    // Shrinking writes a terminator at the new size and leaves the later bytes of the old text in
    // the spare capacity.
    body.resize(c.size);
    ASSERT_GE(body.capacity() - body.size(), kBodyPadding);
    // The std::string is decoded where it lies, while the string_view below takes the copying way.
    // Both read the same body, in place first, so equal results also show that the first pass left
    // it usable.
    const Result<VBRJobs> inPlace = DecodeVBRJobs(body);
    const Result<VBRJobs> copied = DecodeVBRJobs(std::string_view(body));
    ASSERT_EQ(inPlace.has_value(), c.decodes) << (inPlace ? "" : inPlace.error().message);
    ASSERT_EQ(copied.has_value(), c.decodes);
    if (c.decodes) {
      EXPECT_EQ(*inPlace, *copied);
    } else {
      EXPECT_EQ(inPlace.error().message, copied.error().message);
    }
  }
}

TEST(DecodeVBRJobs, ThreadsDecodingAtOnceGetTheirOwnResults) {
  const VBRJobs want = *DecodeVBRJobs(kVBRJobsPage);
  const VBOJobs want_vbo = *DecodeVBOJobs(kVBOJobsPage);
  std::vector<std::thread> threads;
  // One counter per thread, so no lock is needed; elements of a vector<int> can be written by
  // different threads at once, which does not hold for vector<bool>.
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t) {
    // `t` is copied because the loop changes it while the threads run; the other variables outlive
    // the threads through the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (t % 2 == 0) {
          const Result<VBRJobs> got = DecodeVBRJobs(kVBRJobsPage);
          good[t] += got.has_value() && *got == want;
          // A failing decode between good ones checks that an error leaves nothing behind for the
          // next call on this thread.
          good[t] += !DecodeVBRJobs("{\"data\":[{\"name\":1}]}").has_value();
        } else {
          const Result<VBOJobs> got = DecodeVBOJobs(kVBOJobsPage);
          good[t] += got.has_value() && *got == want_vbo;
          // The invalid byte sits inside a string and is repaired, so here success is what counts.
          good[t] += DecodeVBOJobs("{\"data\":[{\"name\":\"\xFF\"}]}").has_value();
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Two checks in each of 200 rounds make 400.
  for (int t = 0; t < 4; ++t) EXPECT_EQ(good[t], 400) << t;
}

}  // namespace
}  // namespace tallisk::veeam
