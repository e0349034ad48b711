#pragma once

#include <string>

#include "veeam/data_set_decode.h"
#include "veeam/data_set_records.h"
#include "veeam/decode.h"
#include "veeam/inventory.h"
#include "veeam/records.h"

// The types of each list of inventory.h, bound to its row once: the page a body decodes into,
// the record a page carries, the decoding, and how the record's key (the text its cache stores it
// under) is made when it is not the console's instanceUid.
namespace tallisk::veeam {

template <Inventory kList>
struct ListTypes;

// A list whose records are stored under their own instanceUid.
template <class PageType, auto kDecodeBody>
struct KeyedByUid {
  using Page = PageType;
  using Record = typename decltype(Page::Data)::value_type;
  static constexpr auto kDecode = kDecodeBody;
  static void MakeKey(Record&) {}
};

template <>
struct ListTypes<Inventory::kVBRJobs> : KeyedByUid<VBRJobs, &DecodeVBRJobs<std::string>> {};
template <>
struct ListTypes<Inventory::kVBOJobs> : KeyedByUid<VBOJobs, &DecodeVBOJobs<std::string>> {};
template <>
struct ListTypes<Inventory::kCompanies>
    : KeyedByUid<VBROrganizations, &DecodeVBROrganizations<std::string>> {};
template <>
struct ListTypes<Inventory::kVBOOrganizations>
    : KeyedByUid<VBOOrganizations, &DecodeVBOOrganizations<std::string>> {};

template <>
struct ListTypes<Inventory::kOrganizations> : KeyedByUid<Organizations, &DecodeOrganizationsBody> {
};
template <>
struct ListTypes<Inventory::kBackupServers> : KeyedByUid<BackupServers, &DecodeBackupServersBody> {
};
// A server the console lists without instanceUid is kept under its management agent's.
template <>
struct ListTypes<Inventory::kVb365Servers> : KeyedByUid<Vb365Servers, &DecodeVb365ServersBody> {
  static void MakeKey(Vb365Server& server) {
    if (server.InstanceUID.empty()) server.InstanceUID = server.ManagementAgentUID;
  }
};
template <>
struct ListTypes<Inventory::kRepositories>
    : KeyedByUid<BackupRepositories, &DecodeBackupRepositoriesBody> {};
// A row is one tenant's use of one cloud repository.
template <>
struct ListTypes<Inventory::kCloudTenantUsage>
    : KeyedByUid<TenantBackupResourceUsages, &DecodeTenantBackupResourceUsagesBody> {
  static void MakeKey(TenantBackupResourceUsage& row) {
    row.InstanceUID = row.TenantUID + "/" + row.BackupResourceUID;
  }
};
template <>
struct ListTypes<Inventory::kAlarms> : KeyedByUid<ActiveAlarms, &DecodeActiveAlarmsBody> {};
template <>
struct ListTypes<Inventory::kAlarmTemplates>
    : KeyedByUid<AlarmTemplates, &DecodeAlarmTemplatesBody> {};
// One row per organisation with usage.
template <>
struct ListTypes<Inventory::kLicenseUsage>
    : KeyedByUid<OrganizationLicenseUsages, &DecodeOrganizationLicenseUsagesBody> {
  static void MakeKey(OrganizationLicenseUsage& row) { row.InstanceUID = row.OrganizationUID; }
};
// One object, not a page: the one licence, stored under "console".
template <>
struct ListTypes<Inventory::kConsoleLicense> {
  using Page = ConsoleLicenseAnswer;
  using Record = ConsoleLicense;
  static constexpr auto kDecode = &DecodeConsoleLicenseBody;
  static void MakeKey(ConsoleLicense& license) { license.InstanceUID = "console"; }
};

template <Inventory kList>
using RecordOf = typename ListTypes<kList>::Record;

}  // namespace tallisk::veeam
