/*
 * Builds JSON pages from the console's sample records, decodes them, and compares the outcome with
 * C++ values written out by hand. The functions that return one record hold what a sample must
 * become; a Case pairs a body with such values, and ExpectPages runs a list of cases through one
 * decoder. Variants replace text in a sample and change the same member in a fresh copy of the
 * expected value, so a sample and its expected value have to be edited together. The last test
 * damages skipped parts of a record and expects the decode to fail.
 */
#include "support/console_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veeam/decode.h"

// Pages of the four lists as the console writes them decode into exactly the members the records
// name, whatever else the console sends (members the records do not name, nulls, both company
// shapes, its three forms of time).
namespace tallisk::veeam {
namespace {

namespace console = tallisk::testing::console;

// Expected value for kVBRJob. LastEndTime and FailureMessage hold raw JSON text, with their own
// quotes and undecoded backslash escapes, whereas LastRun is parsed: 01:00 at +01:00 is midnight
// UTC, hence 1709251200 with an offset of 60 minutes. LastDuration is the gap up to LastEndTime,
// 12 * 60 + 34 = 754 seconds.
VBRJob HostedJob() {
  return {
      .InstanceUID = "3f2b6c1e-8a4d-4c2e-9b7a-1d5e6f7a8b9c",
      .Name = "SQL Servers - Daily",
      .BackupServerUID = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d",
      .LocationUID = "b2c3d4e5-f6a7-4b8c-9d0e-1f2a3b4c5d6e",
      .SiteUID = "c3d4e5f6-a7b8-4c9d-8e1f-2a3b4c5d6e7f",
      .OrganizationUID = std::string(console::kProviderUid),
      .Status = "Warning",
      .Type = "BackupVm",
      .LastRun = {.Seconds = 1709251200, .Nanos = 0, .OffsetMinutes = 60, .IsSet = true},
      .LastEndTime = {R"("2024-03-01T01:12:34.0000000+01:00")"},
      .LastDuration = 754,
      .ProcessingRate = 125829120.5,
      .AvgDuration = 700,
      .TransferredData = 987654321098,
      .Bottleneck = "Source",
      .ScheduleType = "Daily",
      .FailureMessage = {R"("Processing sql-01 Warning: Changed block tracking is disabled\r\n")"},
      .TargetType = "Cloud",
      .Destination = "Cloud Repository 01",
      .RetentionLimit = 14,
      .RetentionLimitType = "RestorePoints",
      .MappedOrganizationUID = std::string(console::kCompanyUid),
      .IsEnabled = true,
      .IsGfsOptionEnabled = false,
  };
}

// Expected value for kVBRJobNeverRan. Members not listed here, such as LastRun, LastDuration and
// SiteUID, take their defaults, so the comparison also demands that decoding leaves them there.
// The name is spelt in UTF-8 bytes: \xC3\x89 is É and \xC3\xA9 is é.
VBRJob JobThatNeverRan() {
  return {
      .InstanceUID = "5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d",
      .Name = "Exchange \xC3\x89t\xC3\xA9",
      .BackupServerUID = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d",
      .LocationUID = "b2c3d4e5-f6a7-4b8c-9d0e-1f2a3b4c5d6e",
      .OrganizationUID = std::string(console::kCompanyUid),
      .Status = "None",
      .Type = "BackupCopy",
      .Bottleneck = "None",
      .ScheduleType = "NotScheduled",
      .TargetType = "Local",
      .RetentionLimitType = "Days",
      .IsEnabled = false,
      .IsGfsOptionEnabled = true,
  };
}

// Times are positional here: seconds, nanoseconds, offset in minutes, set flag. NextRun is 02:00
// at -05:00 on 2 March 2024, which is 07:00 UTC and so 1709362800 with an offset of -300.
VBOJob MailJob() {
  return {
      .InstanceUID = "6b7c8d9e-0f1a-4b2c-9d3e-4f5a6b7c8d9e",
      .Name = "Mailboxes",
      .JobType = "BackupJob",
      .RepositoryUID = "7c8d9e0f-1a2b-4c3d-8e4f-5a6b7c8d9e0f",
      .RepositoryName = "VB365 Repository",
      .Vb365OrganizationUID = std::string(console::kVBOOrganizationUid),
      .VspcOrganizationUID = "9e0f1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2b",
      .VspcOrganizationName = "Contoso",
      .Vb365ServerUID = "0f1a2b3c-4d5e-4f6a-9b7c-8d9e0f1a2b3c",
      .Vb365ServerName = "vb365-01",
      .LastRun = {1709258400, 637'000'000, 0, true},
      .NextRun = {1709362800, 0, -300, true},
      .IsEnabled = true,
      .IsCopyJobAvailable = false,
      .LastStatus = "Warning",
      .LastStatusDetails = "1 mailbox skipped",
  };
}

// Leaves out both run times, the last status and the Vspc organisation, which must therefore stay
// at their defaults.
VBOJob MailJobThatNeverRan() {
  return {
      .InstanceUID = "7d8e9f0a-1b2c-4d3e-8f4a-5b6c7d8e9f0a",
      .Name = "Teams",
      .JobType = "CopyJob",
      .RepositoryUID = "7c8d9e0f-1a2b-4c3d-8e4f-5a6b7c8d9e0f",
      .RepositoryName = "VB365 Repository",
      .Vb365OrganizationUID = std::string(console::kVBOOrganizationUid),
      .Vb365ServerUID = "0f1a2b3c-4d5e-4f6a-9b7c-8d9e0f1a2b3c",
      .Vb365ServerName = "vb365-01",
      .IsEnabled = true,
      .IsCopyJobAvailable = true,
  };
}

// Permissions keeps each element as raw JSON, so the quotes around REST belong to the value. The
// empty ResellerUID stands for a member without a value.
VBROrganization Company351() {
  return {
      .InstanceUID = std::string(console::kCompanyUid),
      .Name = "Contoso",
      .Status = "Active",
      .ResellerUID = {},
      .SubscriptionPlanUID = {R"("1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d")"},
      .Permissions = {{R"("REST")"}},
      .IsAlarmDetectEnabled = true,
      .CompanyServices = {true, false, true, false},
      .LoginURL = {R"("https://vspc.example.com/login")"},
      .Embedded = {},
  };
}

// From 3.6 on the four flags are gone: hostedServices and remoteServices are skipped.
VBROrganization Company36() {
  // Fills the nullable members the other way round from Company351: a reseller but no plan and no
  // permissions. Between them the two shapes cover both states of these members.
  return {
      .InstanceUID = std::string(console::kCompanyUid),
      .Name = "Contoso",
      .Status = "Active",
      .ResellerUID = {R"("2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e")"},
      .SubscriptionPlanUID = {},
      .Permissions = {},
      .IsAlarmDetectEnabled = true,
      .CompanyServices = {},
      .LoginURL = {R"("https://vspc.example.com/login")"},
      .Embedded = {},
  };
}

// The three times are kept as the text that was sent, quotes and offset included, and are not
// brought to a common form. Each is written in a different one of the console's forms.
VBOOrganization Organization() {
  return {
      .InstanceUID = std::string(console::kVBOOrganizationUid),
      .Name = "contoso.onmicrosoft.com",
      .Type = "Microsoft365",
      .Region = "Default",
      .CloudAuthenticatedMethod = "Modern",
      .ProtectedServices = {"ExchangeOnline", "SharePointOnlineAndOneDriveForBusiness",
                            "MicrosoftTeams"},
      .Vb365ServerUID = "0f1a2b3c-4d5e-4f6a-9b7c-8d9e0f1a2b3c",
      .Vb365ServerName = "vb365-01",
      .LocationUID = "b2c3d4e5-f6a7-4b8c-9d0e-1f2a3b4c5d6e",
      .LocationName = "Headquarters",
      .FirstBackupTime = {R"("2023-01-01T00:00:00.0000000+01:00")"},
      .LastBackupTime = {R"("2024-03-01T02:12:34.637Z")"},
      .RegisteredBy = {R"("svc-vspc@provider.example.net")"},
      .RegistrationDate = {R"("2022-12-24T10:00:00+01:00")"},
      .Embedded = {},
      .IsBackedUp = true,
      .IsRemoving = false,
  };
}

// Lists just the members that have a value; a null must decode to the same state as a
// default-constructed member, or the comparison fails.
VBOOrganization OrganizationWithNulls() {
  return {
      .InstanceUID = "9e0f1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2c",
      .Name = "exchange.fabrikam.local",
      .Type = "OnPremises",
      .ProtectedServices = {"MicrosoftExchangeServer"},
      .Vb365ServerUID = "0f1a2b3c-4d5e-4f6a-9b7c-8d9e0f1a2b3c",
      .Vb365ServerName = "vb365-01",
  };
}

// One page body and the records it must decode to.
template <class Element>
struct Case {
  std::string what;
  std::string body;
  // In page order; its size is also the count expected in the paging info.
  std::vector<Element> want;
};

// Decodes each body and checks paging info and records. The total of 250 and the offset of 100 are
// fixed here, so callers have to build their pages with those numbers. Both differ from the record
// counts, so mixed-up paging members would show.
template <class Element, class Decode>
void ExpectPages(const std::vector<Case<Element>>& cases, Decode decode) {
  for (const Case<Element>& c : cases) {
    SCOPED_TRACE(c.what);
    const Result<Page<Element>> page = decode(c.body);
    // A failed ASSERT returns from this function only: the remaining cases of this list are
    // skipped, but the test goes on with its next list.
    ASSERT_TRUE(page.has_value()) << page.error().message;
    EXPECT_EQ(page->Meta.PagingInfo.Total, 250);
    EXPECT_EQ(page->Meta.PagingInfo.Count, static_cast<std::int64_t>(c.want.size()));
    EXPECT_EQ(page->Meta.PagingInfo.Offset, 100);
    EXPECT_EQ(page->Data, c.want);
  }
}

// lastRun (or nextRun) written in each of the console's forms of time.
struct TimeForm {
  // Without the JSON quotes; the test adds them when it puts the text into a record.
  const char* text;
  Time want;
};
// Seconds are in UTC, with the written offset kept beside them: 15:00:00-05:00 is 20:00:00 UTC,
// stored with -300. The first form's seven zero decimals give 0 nanoseconds, and .637 gives
// 637'000'000.
constexpr TimeForm kTimeForms[] = {
    {"2016-11-01T18:35:28.0000000+01:00", {1478021728, 0, 60, true}},
    {"2025-08-03T11:52:23.637Z", {1754221943, 637'000'000, 0, true}},
    {"2025-08-01T15:00:00-05:00", {1754078400, 0, -300, true}},
};

TEST(ConsoleRecords, EveryListDecodesInEveryShapeTheConsoleSends) {
  // Removing the schedule takes its leading comma along, so the page stays valid JSON. The
  // expected job is unchanged, ScheduleType included, which shows that this value does not depend
  // on the nested object. The text to replace must match the sample exactly, line break and
  // indentation included.
  std::vector<Case<VBRJob>> vbr = {
      {"a hosted server's job and one that never ran",
       console::Page({console::kVBRJob, console::kVBRJobNeverRan}, 250, 100),
       {HostedJob(), JobThatNeverRan()}},
      {"a job of console 3.5.1: no schedule member",
       console::Page({console::Replaced(console::kVBRJob,
                                        R"(,
  "schedule": {"isEnabled": true, "scheduleType": "Daily", "timeOfDay": "01:00", "retryCount": 3})",
                                        "")},
                     250, 100),
       {HostedJob()}},
      {"an unknown status and type, kept as they are",
       console::Page(
           {console::Replaced(console::Replaced(console::kVBRJob, R"("status": "Warning")",
                                                R"("status": "WaitingRepository")"),
                              R"("type": "BackupVm")", R"("type": "SobrMaintenance")")},
           250, 100),
       {[] {
         // Only the two replaced members differ from the hosted job, so mapping unknown words to a
         // fallback value would fail here.
         VBRJob job = HostedJob();
         job.Status = "WaitingRepository";
         job.Type = "SobrMaintenance";
         return job;
       }()}},
  };
  std::vector<Case<VBOJob>> vbo = {
      {"a job and one that never ran",
       console::Page({console::kVBOJob, console::kVBOJobNeverRan}, 250, 100),
       {MailJob(), MailJobThatNeverRan()}},
  };
  // Adds one case per form of time to both job lists, through lastRun for the one and nextRun for
  // the other. The rest of each expected job stays as it was.
  for (const TimeForm& form : kTimeForms) {
    VBRJob job = HostedJob();
    job.LastRun = form.want;
    vbr.push_back({std::string("lastRun ") + form.text,
                   console::Page({console::Replaced(console::kVBRJob,
                                                    R"("2024-03-01T01:00:00.0000000+01:00")",
                                                    std::string("\"") + form.text + "\"")},
                                 250, 100),
                   {job}});
    VBOJob mail = MailJob();
    mail.NextRun = form.want;
    vbo.push_back(
        {std::string("nextRun ") + form.text,
         console::Page({console::Replaced(console::kVBOJob, R"("2024-03-02T02:00:00-05:00")",
                                          std::string("\"") + form.text + "\"")},
                       250, 100),
         {mail}});
  }
  ExpectPages(vbr, [](const std::string& body) { return DecodeVBRJobs(body); });
  ExpectPages(vbo, [](const std::string& body) { return DecodeVBOJobs(body); });

  // The vector type is spelt out because Element cannot be deduced from a bare braced list.
  ExpectPages(
      std::vector<Case<VBROrganization>>{
          {"console 3.5.1", console::Page({console::kCompany351}, 250, 100), {Company351()}},
          {"console 3.6 and later", console::Page({console::kCompany36}, 250, 100), {Company36()}},
          {"both shapes in one page",
           console::Page({console::kCompany36, console::kCompany351}, 250, 100),
           {Company36(), Company351()}},
      },
      [](const std::string& body) { return DecodeVBROrganizations(body); });
  // The record with nulls comes second, so values carried over from the full record before it
  // would show as well.
  ExpectPages(
      std::vector<Case<VBOOrganization>>{
          {"an organisation and one with every nullable member null",
           console::Page({console::kVBOOrganization, console::kVBOOrganizationNulls}, 250, 100),
           {Organization(), OrganizationWithNulls()}},
      },
      [](const std::string& body) { return DecodeVBOOrganizations(body); });
}

// The members the records do not name are skipped whole, however deep: a fault inside one still
// fails the page, as the console's answer is then not JSON.
TEST(ConsoleRecords, MalformedSkippedMembersStillFailThePage) {
  // Three faults: a doubled comma, a schedule object that is never closed, and the number 01,
  // which JSON does not allow because of its leading zero.
  const std::string cases[] = {
      console::Replaced(console::kVBRJob, R"("duration": 395,)", R"("duration": 395,,)"),
      console::Replaced(console::kVBRJob, R"("retryCount": 3})", R"("retryCount": 3)"),
      console::Replaced(console::kVBRJob, R"("lastSessionTasks": [)",
                        R"("lastSessionTasks": [01,)"),
  };
  for (const std::string& record : cases) {
    // Only the failure is checked, not its message; the damaged record is printed if the page
    // decodes after all.
    EXPECT_FALSE(DecodeVBRJobs(console::Page({record}, 1)).has_value()) << record;
  }
  // A literal cut short: a skipper that looks only at the first letter of null would let this
  // through.
  EXPECT_FALSE(DecodeVBROrganizations(console::Page({console::Replaced(console::kCompany36,
                                                                       R"("remoteServices": null)",
                                                                       R"("remoteServices": nul)")},
                                                    1))
                   .has_value());
}

}  // namespace
}  // namespace tallisk::veeam
