/*
 * Runs the data sets' decoders over sample JSON bodies held as constants. The first test decodes
 * one well-formed body per decoder and compares the members the records name, including how null,
 * absent and zero are told apart. The second feeds small bodies, each with one odd value, through
 * Check, which expects either success or an error message that names the member. The last decodes
 * an error answer. Because members the records do not name are skipped, many values in the samples
 * are there only to be ignored.
 */
#include "veeam/data_set_decode.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

// The data sets' lists decode by the inventories' rules: the console's members beyond the record
// skipped, nulls left empty, a wrong kind in a member the record names failing the page.
namespace tallisk::veeam {
namespace {

// The three records carry fewer and fewer of the optional members, and the last adds an object
// under a member the record does not name. All of them must still yield uid, name and type.
constexpr std::string_view kOrganizationsPage = R"({
  "meta": {"pagingInfo": {"total": 3, "count": 3, "offset": 0}},
  "data": [
    {"instanceUid": "1b0c8f5e-3c1a-4f7e-9a55-0d6c2b1e4a10", "name": "Provider Cloud Services",
     "alias": "provider", "type": "Provider", "taxId": null, "email": "noc@provider.example",
     "phone": null, "country": 276, "countryName": "Germany", "isAlarmDetectEnabled": true},
    {"instanceUid": "2c1d9a6f-4d2b-4a8f-8b66-1e7d3c2f5b21", "name": "Harbor IT Reseller",
     "alias": null, "type": "Reseller", "email": null, "phone": null, "countryName": null},
    {"instanceUid": "3d2e0b7a-5e3c-4b9a-9c77-2f8e4d3a6c32", "name": "Acme Ltd",
     "type": "Company", "notes": {"text": "any shape"}}
  ],
  "errors": null
})";

// Holds both version and displayVersion, which differ only by a suffix, so reading the wrong one
// would fail the comparison.
constexpr std::string_view kBackupServersPage = R"({
  "meta": {"pagingInfo": {"total": 1, "count": 1, "offset": 0}},
  "data": [{
    "instanceUid": "4e3f1c8b-6f4d-4cab-8d88-3a9f5e4b7d43", "name": "vbr-01.example.net",
    "organizationUid": "1b0c8f5e-3c1a-4f7e-9a55-0d6c2b1e4a10",
    "locationUid": "5f4a2d9c-7a5e-4dbc-9e99-4b0a6f5c8e54",
    "managementAgentUid": "6a5b3e0d-8b6f-4ecd-8faa-5c1b7a6d9f65",
    "installationUid": "7b6c4f1e-9c7a-4fde-9abb-6d2c8b7e0a76", "version": "12.3.0.310",
    "displayVersion": "12.3.0.310 P20240620", "backupServerRoleType": "CloudConnect",
    "status": "Inaccessible", "inHighAvailabilityCluster": false, "label": null
  }]
})";

// In each record status and managementAgentStatus have different values, so swapping them cannot
// go unnoticed. The second record has a null instanceUid and is identified by its agent uid
// instead.
constexpr std::string_view kVb365ServersPage = R"({
  "meta": {"pagingInfo": {"total": 2, "count": 2, "offset": 0}},
  "data": [
    {"instanceUid": "8c7d5a2f-0d8b-4aef-8bcc-7e3d9c8f1b87",
     "locationUid": "9d8e6b3a-1e9c-4bfa-9cdd-8f4e0d9a2c98",
     "organizationUid": "3d2e0b7a-5e3c-4b9a-9c77-2f8e4d3a6c32",
     "managementAgentUid": "0e9f7c4b-2f0d-4cab-8dee-9a5f1e0b3da9",
     "installationUid": null, "name": "vb365-01", "version": "8.1.0.331", "majorVersion": 8,
     "serverApiVersion": "V8", "status": "Healthy", "managementAgentStatus": "Applying"},
    {"instanceUid": null, "organizationUid": "3d2e0b7a-5e3c-4b9a-9c77-2f8e4d3a6c32",
     "managementAgentUid": "1fa08d5c-3a1e-4dbc-9eff-0b6a2f1c4eba", "name": "vb365-02",
     "version": "7.1.0.1301", "majorVersion": 7, "status": "Warning",
     "managementAgentStatus": "Healthy"}
  ]
})";

// Three states of _embedded: filled in, partly known, and null. The first has 10 TiB capacity, 4
// TiB free and 6 TiB used, all beyond 32 bits. The second names the first as its parent and mixes
// a zero whose flag is false, nulls, and flags that are left out.
constexpr std::string_view kRepositoriesPage = R"({
  "meta": {"pagingInfo": {"total": 3, "count": 3, "offset": 0}},
  "data": [
    {"instanceUid": "2ab19e6d-4b2f-4ecd-8a00-1c7b3a2d5fcb", "name": "SOBR 01",
     "backupServerUid": "4e3f1c8b-6f4d-4cab-8d88-3a9f5e4b7d43",
     "_embedded": {"instanceUid": "2ab19e6d-4b2f-4ecd-8a00-1c7b3a2d5fcb",
       "capacity": 10995116277760, "isCapacityAvailable": true, "freeSpace": 4398046511104,
       "isFreeSpaceAvailable": true, "usedSpace": 6597069766656, "isUsedSpaceAvailable": true,
       "backupSize": 5497558138880, "isImmutabilityEnabled": false,
       "immutabilityInterval": null, "type": "ScaleOut", "cloudRepositoryUid": null,
       "parentRepositoryUid": null, "isCloud": false, "isOutOfDate": false, "status": "Healthy",
       "path": "", "hostName": "vbr-01", "hostUid": "3bc2af7e-5c3a-4fde-9b11-2d8c4b3e6adc",
       "perVMBackupFiles": true}},
    {"instanceUid": "4cd3b08f-6d4b-4aef-8c22-3e9d5c4f7bed", "name": "SOBR 01 extent 1",
     "backupServerUid": "4e3f1c8b-6f4d-4cab-8d88-3a9f5e4b7d43",
     "_embedded": {"capacity": 0, "isCapacityAvailable": false, "freeSpace": null,
       "usedSpace": 1099511627776, "isUsedSpaceAvailable": true, "backupSize": null,
       "type": "S3Compatible", "status": "Warning",
       "parentRepositoryUid": "2ab19e6d-4b2f-4ecd-8a00-1c7b3a2d5fcb"}},
    {"instanceUid": "5de4c19a-7e5c-4bfa-9d33-4fae6d5a8cfe", "name": "Unexpanded",
     "backupServerUid": "4e3f1c8b-6f4d-4cab-8d88-3a9f5e4b7d43", "_embedded": null}
  ]
})";

// In the first record the tiers add up to the used quota: 700000000000 + 289560464998 =
// 989560464998. Its archive tier is null, while the second record leaves the tiers and the counts
// out altogether, so both ways of sending no value are covered.
constexpr std::string_view kCloudUsagePage = R"({
  "meta": {"pagingInfo": {"total": 2, "count": 2, "offset": 0}},
  "data": [
    {"tenantUid": "6ef5d2ab-8f6d-4cab-9e44-5abf7e6b9d0f",
     "backupResourceUid": "7fa6e3bc-9a7e-4dbc-8f55-6bca8f7cae10",
     "companyUid": "3d2e0b7a-5e3c-4b9a-9c77-2f8e4d3a6c32", "storageQuota": 1099511627776,
     "usedStorageQuota": 989560464998, "performanceTierUsage": 700000000000,
     "capacityTierUsage": 289560464998, "archiveTierUsage": null, "serverBackups": 2,
     "workstationBackups": 0, "vmBackups": 41},
    {"tenantUid": "80b7f4cd-0b8f-4ecd-9a66-7cdb9a8dbf21",
     "backupResourceUid": "7fa6e3bc-9a7e-4dbc-8f55-6bca8f7cae10", "companyUid": null,
     "storageQuota": 0, "usedStorageQuota": 0}
  ]
})";

// There is an instanceUid at three levels, each with a different value, and only the outer one
// belongs in the decoded alarm. The organisation comes from object and the status from
// lastActivation.
constexpr std::string_view kAlarmsPage = R"({
  "meta": {"pagingInfo": {"total": 1, "count": 1, "offset": 0}},
  "data": [{
    "instanceUid": "91c8a5de-1c9a-4fde-8b77-8dec0b9ec032",
    "alarmTemplateUid": "a2d9b6ef-2dab-4aef-9c88-9efd1cafd143", "repeatCount": 3,
    "object": {"instanceUid": "b3eac7f0-3ebc-4bfa-8d99-0afe2dbae254", "type": "BackupServerJob",
      "organizationUid": "3d2e0b7a-5e3c-4b9a-9c77-2f8e4d3a6c32", "computerName": "vbr-01",
      "locationUid": null, "managementAgentUid": null, "objectUid": null, "objectName": null},
    "lastActivation": {"instanceUid": "c4fbd8a1-4fcd-4cab-9eaa-1baf3ecbf365",
      "time": "2024-06-03T05:12:00.0000000+02:00", "status": "Acknowledged",
      "message": "Job finished with error.\r\n", "remark": null},
    "area": "vspc"
  }]
})";

// The uid equals the alarmTemplateUid in the alarms sample, though no test here joins the two.
constexpr std::string_view kAlarmTemplatesPage = R"({
  "meta": {"pagingInfo": {"total": 1, "count": 1, "offset": 0}},
  "data": [{"instanceUid": "a2d9b6ef-2dab-4aef-9c88-9efd1cafd143", "name": "Job state",
    "category": "BackupVmJob", "organizationUid": "1b0c8f5e-3c1a-4f7e-9a55-0d6c2b1e4a10",
    "internalId": 12, "knowledge": {"summary": "s"}, "isPredifined": true, "isEnabled": true,
    "schedule": null}]
})";

// Workloads sit two lists deep, under servers and then workloads. Units may have a fraction, such
// as 10.5, while counts are whole; rentalUnits is null to show that units can be unknown.
constexpr std::string_view kLicenseUsagePage = R"({
  "meta": {"pagingInfo": {"total": 1, "count": 1, "offset": 0}},
  "data": [{"organizationUid": "3d2e0b7a-5e3c-4b9a-9c77-2f8e4d3a6c32", "organizationType": "Company",
    "providerUid": null, "servers": [{"serverUid": "d50ce9b2-5ade-4dbc-8fbb-2cb04fdcd476",
      "serverType": "BackupAndReplication", "workloads": [{"id": "e61dfac3-6bef-4ecd-9acc-3dc15aedf587",
        "description": "Virtual machines", "unitType": "Instances", "usedUnits": 10.5,
        "newUnits": 0, "rentalUnits": null, "usedCount": 7, "newCount": 0, "rentalCount": 0}],
      "workloadsByPlatform": []}]}]
})";

// Here data is a single object rather than a list, and meta is null, so there is no paging info to
// read.
constexpr std::string_view kConsoleLicenseBody = R"({"data": {"instances": 5000,
  "status": "Warning", "type": "Subscription", "expirationDate": "2027-02-01T00:00:00.0000000+01:00",
  "licenseId": null}, "meta": null, "errors": null})";

// Each block asserts success and the list's size before it indexes, since a failed ASSERT ends the
// test and keeps the later lines from reading records that are not there.
TEST(DataSetDecode, RealShapedPagesDecodeTheMembersTheDataSetsUse) {
  const auto organizations = DecodeOrganizations(kOrganizationsPage);
  ASSERT_TRUE(organizations.has_value()) << organizations.error().message;
  EXPECT_EQ(organizations->Meta.PagingInfo.Total, 3);
  ASSERT_EQ(organizations->Data.size(), 3u);
  // The extra parentheses keep the preprocessor from splitting the braced value at its commas into
  // several macro arguments.
  EXPECT_EQ(organizations->Data[0], (Organization{"1b0c8f5e-3c1a-4f7e-9a55-0d6c2b1e4a10",
                                                  "Provider Cloud Services", "Provider"}));
  EXPECT_EQ(organizations->Data[1].Type, "Reseller");
  EXPECT_EQ(organizations->Data[2].Name, "Acme Ltd");

  const auto servers = DecodeBackupServers(kBackupServersPage);
  ASSERT_TRUE(servers.has_value()) << servers.error().message;
  ASSERT_EQ(servers->Data.size(), 1u);
  // The values follow the order of the struct's members, not names; most are strings, so a swapped
  // pair would compile and show only as a failed comparison.
  EXPECT_EQ(servers->Data[0],
            (BackupServer{"4e3f1c8b-6f4d-4cab-8d88-3a9f5e4b7d43", "vbr-01.example.net",
                          "1b0c8f5e-3c1a-4f7e-9a55-0d6c2b1e4a10", "12.3.0.310", "CloudConnect",
                          "Inaccessible"}));

  const auto vb365 = DecodeVb365Servers(kVb365ServersPage);
  ASSERT_TRUE(vb365.has_value()) << vb365.error().message;
  ASSERT_EQ(vb365->Data.size(), 2u);
  // The struct's order is not the JSON's: the agent uid comes before the organisation uid here,
  // but after it in the sample.
  EXPECT_EQ(vb365->Data[0], (Vb365Server{"8c7d5a2f-0d8b-4aef-8bcc-7e3d9c8f1b87",
                                         "0e9f7c4b-2f0d-4cab-8dee-9a5f1e0b3da9",
                                         "3d2e0b7a-5e3c-4b9a-9c77-2f8e4d3a6c32", "vb365-01",
                                         "8.1.0.331", "Healthy", "Applying"}));
  EXPECT_EQ(vb365->Data[1].InstanceUID, "");  // null
  // A null uid neither fails the page nor drops the record; its other members are still decoded.
  EXPECT_EQ(vb365->Data[1].ManagementAgentUID, "1fa08d5c-3a1e-4dbc-9eff-0b6a2f1c4eba");

  const auto repositories = DecodeBackupRepositories(kRepositoriesPage);
  ASSERT_TRUE(repositories.has_value()) << repositories.error().message;
  ASSERT_EQ(repositories->Data.size(), 3u);
  // Refers into the decoded page, so it is valid only as long as repositories lives and its list
  // is not changed.
  const BackupRepository& sobr = repositories->Data[0];
  EXPECT_EQ(sobr.Name, "SOBR 01");
  EXPECT_EQ(sobr.BackupServerUID, "4e3f1c8b-6f4d-4cab-8d88-3a9f5e4b7d43");
  // Compares the whole struct, so a member added to it later is checked here too, against its
  // default. The null parent becomes an empty string rather than an unset optional.
  EXPECT_EQ(sobr.Embedded, (BackupRepositoryInfo{.Capacity = 10995116277760,
                                                 .FreeSpace = 4398046511104,
                                                 .UsedSpace = 6597069766656,
                                                 .BackupSize = 5497558138880,
                                                 .Type = "ScaleOut",
                                                 .Status = "Healthy",
                                                 .ParentRepositoryUID = "",
                                                 .IsCapacityAvailable = true,
                                                 .IsFreeSpaceAvailable = true,
                                                 .IsUsedSpaceAvailable = true}));
  // Nulls stay unknown rather than 0; a missing flag is false; the extent names its parent.
  const BackupRepositoryInfo& extent = repositories->Data[1].Embedded;
  // The 0 is kept as it was sent; only the false flag tells that it is not a measured capacity.
  // Code that uses the number has to look at the flag as well.
  EXPECT_EQ(extent.Capacity, 0);
  EXPECT_FALSE(extent.IsCapacityAvailable);
  EXPECT_EQ(extent.FreeSpace, std::nullopt);
  EXPECT_FALSE(extent.IsFreeSpaceAvailable);
  EXPECT_EQ(extent.BackupSize, std::nullopt);
  // A known value between unknown ones: a null in one size does not affect its neighbours.
  EXPECT_EQ(extent.UsedSpace, 1099511627776);
  EXPECT_EQ(extent.ParentRepositoryUID, "2ab19e6d-4b2f-4ecd-8a00-1c7b3a2d5fcb");
  // A null _embedded equals a default-constructed one, so a repository that was not expanded still
  // decodes with its name and uids.
  EXPECT_EQ(repositories->Data[2].Embedded, BackupRepositoryInfo{});

  const auto usage = DecodeTenantBackupResourceUsages(kCloudUsagePage);
  ASSERT_TRUE(usage.has_value()) << usage.error().message;
  ASSERT_EQ(usage->Data.size(), 2u);
  // The sample has no instanceUid, so that member is expected empty. WorkstationBackups is a real
  // 0 from the JSON, unlike ArchiveTierUsage, whose null becomes nullopt.
  EXPECT_EQ(usage->Data[0],
            (TenantBackupResourceUsage{.InstanceUID = "",
                                       .TenantUID = "6ef5d2ab-8f6d-4cab-9e44-5abf7e6b9d0f",
                                       .BackupResourceUID = "7fa6e3bc-9a7e-4dbc-8f55-6bca8f7cae10",
                                       .CompanyUID = "3d2e0b7a-5e3c-4b9a-9c77-2f8e4d3a6c32",
                                       .StorageQuota = 1099511627776,
                                       .UsedStorageQuota = 989560464998,
                                       .PerformanceTierUsage = 700000000000,
                                       .CapacityTierUsage = 289560464998,
                                       .ArchiveTierUsage = std::nullopt,
                                       .VmBackups = 41,
                                       .ServerBackups = 2,
                                       .WorkstationBackups = 0}));
  const auto alarms = DecodeActiveAlarms(kAlarmsPage);
  ASSERT_TRUE(alarms.has_value()) << alarms.error().message;
  ASSERT_EQ(alarms->Data.size(), 1u);
  // The inner braces build the nested object and lastActivation parts, each of which is left with
  // a single member.
  EXPECT_EQ(alarms->Data[0], (ActiveAlarm{"91c8a5de-1c9a-4fde-8b77-8dec0b9ec032",
                                          "a2d9b6ef-2dab-4aef-9c88-9efd1cafd143",
                                          {"3d2e0b7a-5e3c-4b9a-9c77-2f8e4d3a6c32"},
                                          {"Acknowledged"}}));
  const auto templates = DecodeAlarmTemplates(kAlarmTemplatesPage);
  ASSERT_TRUE(templates.has_value()) << templates.error().message;
  // Compares the whole list, which checks its length and its one record in a single step.
  EXPECT_EQ(templates->Data, (std::vector<AlarmTemplate>{{"a2d9b6ef-2dab-4aef-9c88-9efd1cafd143",
                                                          "Job state", "BackupVmJob"}}));

  const auto licenses = DecodeOrganizationLicenseUsages(kLicenseUsagePage);
  ASSERT_TRUE(licenses.has_value()) << licenses.error().message;
  ASSERT_EQ(licenses->Data.size(), 1u);
  ASSERT_EQ(licenses->Data[0].Servers.size(), 1u);
  EXPECT_EQ(licenses->Data[0].Servers[0].ServerType, "BackupAndReplication");
  // After the two texts come used, new and rental units, then the three counts in the same order.
  // The null rentalUnits is nullopt, while the 0 sent for newUnits is 0.0.
  EXPECT_EQ(licenses->Data[0].Servers[0].Workloads,
            (std::vector<LicenseWorkload>{
                {"Virtual machines", "Instances", 10.5, 0.0, std::nullopt, 7, 0, 0}}));
  const auto console = DecodeConsoleLicense(kConsoleLicenseBody);
  ASSERT_TRUE(console.has_value()) << console.error().message;
  EXPECT_EQ(console->Data.Instances, 5000.0);
  EXPECT_EQ(console->Data.Status, "Warning");
  EXPECT_EQ(console->Data.Type, "Subscription");
  // Midnight on 1 February 2027 at +01:00 is 23:00 UTC the day before: 1801440000 - 3600 =
  // 1801436400.
  EXPECT_EQ(console->Data.ExpirationDate.Seconds, 1801436400);
  // A null expiry is accepted and leaves the time unset, so IsSet has to be read before the
  // seconds mean anything.
  EXPECT_EQ(DecodeConsoleLicense(R"({"data":{"status":"Expired","expirationDate":null}})")
                ->Data.ExpirationDate.IsSet,
            false);

  // Left out is unknown, not zero.
  EXPECT_EQ(usage->Data[1].CompanyUID, "");
  // A quota sent as 0 stays 0, in the same record whose missing tiers come out as nullopt.
  EXPECT_EQ(usage->Data[1].StorageQuota, 0);
  EXPECT_EQ(usage->Data[1].PerformanceTierUsage, std::nullopt);
  EXPECT_EQ(usage->Data[1].VmBackups, std::nullopt);
}

// One body for a decoder and the outcome expected of it.
struct Case {
  const char* what;
  std::string body;
  // True if the decoder must refuse the body, false if the odd value sits in a member it skips.
  bool fails;
  // Matched as a substring, so either a bare member name or a full path will do; it is not looked
  // at when fails is false.
  std::string_view where;  // in the decoder's message
};

// Takes the array by reference so that its length is deduced. The checks are EXPECTs, so one wrong
// outcome does not hide the cases after it.
template <class Decoder, std::size_t N>
void Check(Decoder decode, const Case (&cases)[N]) {
  for (const Case& c : cases) {
    const auto decoded = decode(c.body);
    EXPECT_EQ(!decoded.has_value(), c.fails) << c.what;
    // The message exists only on a failed decode. If a body that should fail decodes, the check
    // above has already reported it and there is no error to read.
    if (c.fails && !decoded) {
      EXPECT_NE(decoded.error().message.find(c.where), std::string::npos)
          << c.what << ": " << decoded.error().message;
    }
  }
}

// A wrong kind in a member a record names fails its page; in a member it does not name, nothing.
TEST(DataSetDecode, AWrongKindInANamedMemberFailsThePage) {
  // Wraps one record in an otherwise valid page, so a failure can come only from the record
  // itself.
  auto page = [](std::string_view record) {
    return R"({"meta":{"pagingInfo":{"total":1,"count":1,"offset":0}},"data":[)" +
           std::string(record) + "]}";
  };
  // The country is text here and a number in the sample page; both pass because the record does
  // not name that member.
  const Case organizations[] = {
      {"a numeric name", page(R"({"instanceUid":"a","name":42})"), true, "name"},
      {"a numeric type", page(R"({"instanceUid":"a","type":1})"), true, "type"},
      {"an unnamed member of any kind", page(R"({"instanceUid":"a","country":"DE","email":7})"),
       false, ""},
  };
  Check([](const std::string& b) { return DecodeOrganizations(b); }, organizations);
  // A version sent as the number 12.3 is refused rather than turned into text.
  const Case servers[] = {
      {"status as an object", page(R"({"instanceUid":"a","status":{"v":1}})"), true, "status"},
      {"version as a number", page(R"({"instanceUid":"a","version":12.3})"), true, "version"},
      {"an unnamed flag as text", page(R"({"instanceUid":"a","inHighAvailabilityCluster":"no"})"),
       false, ""},
  };
  Check([](const std::string& b) { return DecodeBackupServers(b); }, servers);
  // The first case also has a null instanceUid, which is allowed, so the message must name the
  // agent uid and not the null.
  const Case vb365[] = {
      {"a numeric agent uid", page(R"({"instanceUid":null,"managementAgentUid":5})"), true,
       "managementAgentUid"},
      {"agent status as a list", page(R"({"managementAgentStatus":["Healthy"]})"), true,
       "managementAgentStatus"},
      {"majorVersion as text", page(R"({"instanceUid":"a","majorVersion":"8"})"), false, ""},
  };
  Check([](const std::string& b) { return DecodeVb365Servers(b); }, vb365);
  // Sizes must be whole numbers that fit in 64 bits: 1024.5 is not rounded, and
  // 99999999999999999999, about 1e20 against a signed limit of about 9.2e18, is neither wrapped
  // nor clamped. An empty list for _embedded fails although null is accepted.
  const Case repositories[] = {
      {"capacity as text", page(R"({"_embedded":{"capacity":"1024"}})"), true,
       "_embedded.capacity"},
      {"capacity with a fraction", page(R"({"_embedded":{"capacity":1024.5}})"), true,
       "_embedded.capacity"},
      {"free space beyond 64 bits", page(R"({"_embedded":{"freeSpace":99999999999999999999}})"),
       true, "_embedded.freeSpace"},
      {"a flag as text", page(R"({"_embedded":{"isUsedSpaceAvailable":"true"}})"), true,
       "_embedded.isUsedSpaceAvailable"},
      {"_embedded as a list", page(R"({"_embedded":[]})"), true, "_embedded"},
      {"a numeric parent", page(R"({"_embedded":{"parentRepositoryUid":7}})"), true,
       "parentRepositoryUid"},
      {"an unnamed interval as text", page(R"({"_embedded":{"immutabilityInterval":"7d"}})"), false,
       ""},
  };
  // From here on the cases go through the decoders whose names end in Body, while the page test
  // above calls the ones without that ending.
  Check([](const std::string& b) { return DecodeBackupRepositoriesBody(b); }, repositories);
  const Case usage[] = {
      {"a quota as text", page(R"({"tenantUid":"t","storageQuota":"1 TB"})"), true, "storageQuota"},
      {"a fractional count", page(R"({"tenantUid":"t","vmBackups":2.5})"), true, "vmBackups"},
      {"a numeric company", page(R"({"tenantUid":"t","companyUid":12})"), true, "companyUid"},
      {"a tier as a boolean", page(R"({"tenantUid":"t","archiveTierUsage":false})"), true,
       "archiveTierUsage"},
  };
  Check([](const std::string& b) { return DecodeTenantBackupResourceUsagesBody(b); }, usage);
  // Most of these records leave out object or lastActivation, which is no fault in itself. Within
  // lastActivation only status is named, so a number for time passes.
  const Case alarms[] = {
      {"object as text", page(R"({"instanceUid":"a","object":"vbr-01"})"), true, "object"},
      {"a numeric status", page(R"({"lastActivation":{"status":3}})"), true,
       "lastActivation.status"},
      {"a numeric organisation", page(R"({"object":{"organizationUid":1}})"), true,
       "object.organizationUid"},
      {"an unnamed time as a number", page(R"({"lastActivation":{"time":5}})"), false, ""},
  };
  Check([](const std::string& b) { return DecodeActiveAlarmsBody(b); }, alarms);
  // A one-element list is not unwrapped into its text, so a name sent as a list fails.
  const Case templates[] = {
      {"a numeric category", page(R"({"instanceUid":"a","category":4})"), true, "category"},
      {"a list as name", page(R"({"instanceUid":"a","name":["Job state"]})"), true, "name"},
      {"an unnamed flag as text", page(R"({"instanceUid":"a","isEnabled":"yes"})"), false, ""},
  };
  Check([](const std::string& b) { return DecodeAlarmTemplatesBody(b); }, templates);
  // The first case expects the full path, with zero-based indices for both lists, so it also
  // checks that the message points at the right element. A fraction fails for newCount, although
  // usedUnits accepts one.
  const Case licenses[] = {
      {"units as text", page(R"({"servers":[{"workloads":[{"usedUnits":"1.5"}]}]})"), true,
       "servers[0].workloads[0].usedUnits"},
      {"a fractional count", page(R"({"servers":[{"workloads":[{"newCount":1.5}]}]})"), true,
       "newCount"},
      {"servers as an object", page(R"({"servers":{}})"), true, "servers"},
      {"an unnamed id as a number", page(R"({"servers":[{"workloads":[{"id":5}]}]})"), false, ""},
  };
  Check([](const std::string& b) { return DecodeOrganizationLicenseUsagesBody(b); }, licenses);
  // These bodies are written out whole because data is an object here, which the page helper
  // cannot produce. Text that is no time fails, unlike the null expiry accepted above.
  const Case console[] = {
      {"an expiry that is no time", R"({"data":{"expirationDate":"next year"}})", true,
       "data.expirationDate"},
      {"instances as text", R"({"data":{"instances":"5000"}})", true, "data.instances"},
      {"data as a list", R"({"data":[]})", true, "data"},
  };
  Check([](const std::string& b) { return DecodeConsoleLicenseBody(b); }, console);
}

// An error answer's body (the console's 403/404 shape) is a page with nothing in it.
TEST(DataSetDecode, AnErrorBodyIsAnEmptyPage) {
  // The two adjacent raw literals are joined into one JSON text by the compiler, so the comma at
  // the end of the first is needed.
  const auto decoded = DecodeBackupRepositories(
      R"({"errors":[{"message":"Not found.","type":"validation","code":404}],"data":null,)"
      R"("meta":null})");
  // Decoding succeeds, so success alone does not tell a caller that the console delivered a list.
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(decoded->Data.empty());
  // Tells this answer from a list that is really empty: a page that carries pagingInfo would have
  // the flag set.
  EXPECT_FALSE(decoded->Meta.HasPagingInfo);
}

}  // namespace
}  // namespace tallisk::veeam
