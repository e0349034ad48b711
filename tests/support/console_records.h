#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

// Records of the four lists as the console writes them, each written out in full: the members
// the exporter reads, those it skips (uniqueUid, lastSessionTasks, schedule, ...), and null
// wherever the console sends null. The tests that decode or serve console answers take their
// records from here, so every one of them has the console's shape.
namespace tallisk::testing::console {

inline constexpr std::string_view kCompanyUid = "d4e5f6a7-b8c9-4d0e-9f2a-3b4c5d6e7f8a";
inline constexpr std::string_view kProviderUid = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
inline constexpr std::string_view kVBOOrganizationUid = "8d9e0f1a-2b3c-4d4e-9f5a-6b7c8d9e0f1a";

// A job of a server the provider hosts (console 3.7): the provider's uid in organizationUid, the
// company it serves in mappedOrganizationUid.
inline constexpr std::string_view kVBRJob = R"({
  "instanceUid": "3f2b6c1e-8a4d-4c2e-9b7a-1d5e6f7a8b9c",
  "uniqueUid": "7a8b9c0d-1e2f-4a3b-8c4d-5e6f7a8b9c0d",
  "name": "SQL Servers - Daily",
  "description": "Created by BACKUP\\Administrator at 11/14/2023 9:30 AM.",
  "createdBy": "BACKUP\\Administrator",
  "creationTime": "2023-11-14T09:30:12.1234567+01:00",
  "backupServerUid": "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d",
  "locationUid": "b2c3d4e5-f6a7-4b8c-9d0e-1f2a3b4c5d6e",
  "siteUid": "c3d4e5f6-a7b8-4c9d-8e1f-2a3b4c5d6e7f",
  "organizationUid": "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",
  "mappedOrganizationUid": "d4e5f6a7-b8c9-4d0e-9f2a-3b4c5d6e7f8a",
  "status": "Warning",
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
  "failureMessage": "Processing sql-01 Warning: Changed block tracking is disabled\r\n",
  "targetType": "Cloud",
  "destination": "Cloud Repository 01",
  "retentionLimit": 14,
  "retentionLimitType": "RestorePoints",
  "isGfsOptionEnabled": false,
  "backupChainSize": 2199023255552,
  "lastSessionTasks": [
    {"instanceUid": "1b2c3d4e-5f6a-4b7c-8d9e-0f1a2b3c4d5e", "objectName": "sql-01",
     "status": "Warning", "startTime": "2024-03-01T01:00:05.0000000+01:00",
     "endTime": "2024-03-01T01:06:40.0000000+01:00", "duration": 395,
     "processedSize": 53687091200, "failureMessage": "Changed block tracking is disabled\r\n"},
    {"instanceUid": "2c3d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e6f", "objectName": "sql-02",
     "status": "Success", "startTime": "2024-03-01T01:00:05.0000000+01:00",
     "endTime": "2024-03-01T01:12:30.0000000+01:00", "duration": 745,
     "processedSize": 107374182400, "failureMessage": null}
  ],
  "schedule": {"isEnabled": true, "scheduleType": "Daily", "timeOfDay": "01:00", "retryCount": 3}
})";

// A job that never ran, on a company's own server (console 3.5.1): every nullable member null.
inline constexpr std::string_view kVBRJobNeverRan = R"({
  "instanceUid": "5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d",
  "uniqueUid": "6b7c8d9e-0f1a-4b2c-9d3e-4f5a6b7c8d9e",
  "name": "Exchange \u00c9t\u00e9",
  "description": null,
  "createdBy": "svc-backup",
  "creationTime": null,
  "backupServerUid": "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d",
  "locationUid": "b2c3d4e5-f6a7-4b8c-9d0e-1f2a3b4c5d6e",
  "siteUid": null,
  "organizationUid": "d4e5f6a7-b8c9-4d0e-9f2a-3b4c5d6e7f8a",
  "mappedOrganizationUid": null,
  "status": "None",
  "type": "BackupCopy",
  "lastRun": null,
  "lastEndTime": null,
  "lastDuration": null,
  "processingRate": null,
  "avgDuration": null,
  "transferredData": null,
  "bottleneck": "None",
  "isEnabled": false,
  "scheduleType": "NotScheduled",
  "failureMessage": null,
  "targetType": "Local",
  "destination": null,
  "retentionLimit": null,
  "retentionLimitType": "Days",
  "isGfsOptionEnabled": true,
  "backupChainSize": null,
  "lastSessionTasks": []
})";

// An Office 365 job (console 3.7).
inline constexpr std::string_view kVBOJob = R"({
  "instanceUid": "6b7c8d9e-0f1a-4b2c-9d3e-4f5a6b7c8d9e",
  "name": "Mailboxes",
  "jobType": "BackupJob",
  "repositoryUid": "7c8d9e0f-1a2b-4c3d-8e4f-5a6b7c8d9e0f",
  "repositoryName": "VB365 Repository",
  "vb365OrganizationUid": "8d9e0f1a-2b3c-4d4e-9f5a-6b7c8d9e0f1a",
  "vspcOrganizationUid": "9e0f1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2b",
  "vspcOrganizationName": "Contoso",
  "vb365ServerUid": "0f1a2b3c-4d5e-4f6a-9b7c-8d9e0f1a2b3c",
  "vb365ServerName": "vb365-01",
  "lastRun": "2024-03-01T02:00:00.637Z",
  "nextRun": "2024-03-02T02:00:00-05:00",
  "isEnabled": true,
  "isCopyJobAvailable": false,
  "lastStatus": "Warning",
  "lastStatusDetails": "1 mailbox skipped",
  "scheduleEditingAvailable": true,
  "managementAgentUid": "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5e",
  "lastErrorLogRecords": [{"message": "Mailbox anna@contoso.com was skipped", "logType": "Warning"}],
  "siteName": null,
  "locationName": "Headquarters"
})";

// An Office 365 job that never ran: no status, no times, not assigned to a company.
inline constexpr std::string_view kVBOJobNeverRan = R"({
  "instanceUid": "7d8e9f0a-1b2c-4d3e-8f4a-5b6c7d8e9f0a",
  "name": "Teams",
  "jobType": "CopyJob",
  "repositoryUid": "7c8d9e0f-1a2b-4c3d-8e4f-5a6b7c8d9e0f",
  "repositoryName": "VB365 Repository",
  "vb365OrganizationUid": "8d9e0f1a-2b3c-4d4e-9f5a-6b7c8d9e0f1a",
  "vspcOrganizationUid": null,
  "vspcOrganizationName": null,
  "vb365ServerUid": "0f1a2b3c-4d5e-4f6a-9b7c-8d9e0f1a2b3c",
  "vb365ServerName": "vb365-01",
  "lastRun": null,
  "nextRun": null,
  "isEnabled": true,
  "isCopyJobAvailable": true,
  "lastStatus": null,
  "lastStatusDetails": null,
  "scheduleEditingAvailable": false,
  "managementAgentUid": "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5e",
  "lastErrorLogRecords": []
})";

// A company as console 3.5.1 writes it: permissions, and the flat companyServices.
inline constexpr std::string_view kCompany351 = R"({
  "instanceUid": "d4e5f6a7-b8c9-4d0e-9f2a-3b4c5d6e7f8a",
  "name": "Contoso",
  "status": "Active",
  "resellerUid": null,
  "subscriptionPlanUid": "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d",
  "permissions": ["REST"],
  "isAlarmDetectEnabled": true,
  "companyServices": {"isBackupAgentManagementEnabled": true, "isFileLevelRestoreEnabled": false,
                      "isBackupServerManagementEnabled": true},
  "loginUrl": "https://vspc.example.com/login",
  "_embedded": null
})";

// The same company from console 3.6 on: no permissions, companyServices as hosted and remote
// services, and the members 3.6 added.
inline constexpr std::string_view kCompany36 = R"({
  "instanceUid": "d4e5f6a7-b8c9-4d0e-9f2a-3b4c5d6e7f8a",
  "name": "Contoso",
  "status": "Active",
  "resellerUid": "2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e",
  "subscriptionPlanUid": null,
  "isAlarmDetectEnabled": true,
  "companyServices": {
    "hostedServices": {"isBackupResourcesEnabled": true,
                       "backupResources": [{"siteUid": "c3d4e5f6-a7b8-4c9d-8e1f-2a3b4c5d6e7f",
                                            "cloudRepositoryName": "Cloud Repository",
                                            "storageQuota": 1099511627776,
                                            "isStorageQuotaUnlimited": false}],
                       "isNativeReplicationResourcesEnabled": false,
                       "isVcdReplicationResourcesEnabled": false,
                       "isVbPublicCloudResourcesEnabled": false},
    "remoteServices": null
  },
  "isRestAccessEnabled": false,
  "ownerCredentials": {"userName": "contoso\\admin", "password": null},
  "loginUrl": "https://vspc.example.com/login",
  "_embedded": null
})";

// An Office 365 organisation (console 3.7, assigned to a company).
inline constexpr std::string_view kVBOOrganization = R"({
  "instanceUid": "8d9e0f1a-2b3c-4d4e-9f5a-6b7c8d9e0f1a",
  "name": "contoso.onmicrosoft.com",
  "type": "Microsoft365",
  "region": "Default",
  "cloudAuthenticatedMethod": "Modern",
  "protectedServices": ["ExchangeOnline", "SharePointOnlineAndOneDriveForBusiness", "MicrosoftTeams"],
  "vb365ServerUid": "0f1a2b3c-4d5e-4f6a-9b7c-8d9e0f1a2b3c",
  "vb365ServerName": "vb365-01",
  "locationUid": "b2c3d4e5-f6a7-4b8c-9d0e-1f2a3b4c5d6e",
  "locationName": "Headquarters",
  "isBackedUp": true,
  "firstBackupTime": "2023-01-01T00:00:00.0000000+01:00",
  "lastBackupTime": "2024-03-01T02:12:34.637Z",
  "registeredBy": "svc-vspc@provider.example.net",
  "registrationDate": "2022-12-24T10:00:00+01:00",
  "isRemoving": false,
  "isJobSchedulingEnabled": true,
  "_embedded": null,
  "mappedOrganizationUid": "d4e5f6a7-b8c9-4d0e-9f2a-3b4c5d6e7f8a",
  "mappedOrganizationName": "Contoso"
})";

// An on-premises organisation not backed up yet: every nullable member null.
inline constexpr std::string_view kVBOOrganizationNulls = R"({
  "instanceUid": "9e0f1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2c",
  "name": "exchange.fabrikam.local",
  "type": "OnPremises",
  "region": null,
  "cloudAuthenticatedMethod": null,
  "protectedServices": ["MicrosoftExchangeServer"],
  "vb365ServerUid": "0f1a2b3c-4d5e-4f6a-9b7c-8d9e0f1a2b3c",
  "vb365ServerName": "vb365-01",
  "locationUid": null,
  "locationName": null,
  "isBackedUp": false,
  "firstBackupTime": null,
  "lastBackupTime": null,
  "registeredBy": null,
  "registrationDate": null,
  "isRemoving": false,
  "isJobSchedulingEnabled": false,
  "_embedded": null
})";

// `record` with the first `from` replaced by `to`; `from` must be there.
inline std::string Replaced(std::string_view record, std::string_view from, std::string_view to) {
  std::string out(record);
  const auto at = out.find(from);
  if (at == std::string::npos) {
    ADD_FAILURE() << "the fixture holds no " << from;
    return out;
  }
  out.replace(at, from.size(), to);
  return out;
}

// A list answer holding `records`, in the console's envelope.
inline std::string Page(std::initializer_list<std::string_view> records, std::int64_t total,
                        std::int64_t offset = 0) {
  std::string page = R"({"meta": {"pagingInfo": {"total": )" + std::to_string(total) +
                     R"(, "count": )" + std::to_string(records.size()) + R"(, "offset": )" +
                     std::to_string(offset) + R"(}}, "data": [)";
  bool first = true;
  for (std::string_view record : records) {
    if (!first) page += ", ";
    page += record;
    first = false;
  }
  return page + R"(], "errors": null})";
}

// The console's error answer (520 for a server fault, or a 4xx with its own status).
inline std::string ErrorBody(std::string_view message, std::string_view type, int code) {
  return R"({"errors": [{"message": ")" + std::string(message) + R"(", "type": ")" +
         std::string(type) + R"(", "code": )" + std::to_string(code) +
         R"(}], "data": null, "meta": null})";
}

}  // namespace tallisk::testing::console
