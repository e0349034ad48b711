#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inventory.h"
#include "random_source.h"

// The lists behind the exporter's opt-in data sets, consistent with the simulator's inventory:
// every organisation (the provider, its resellers and the companies of the inventory as they are
// now), backup servers owned by companies, resellers and the provider, Microsoft 365 servers (one
// without instanceUid, as the console lists some), and repositories on the backup servers with
// scale-out repositories and their extents, figures the console does not know (null) or flags as
// unavailable, and one repository on a server the console no longer lists; Cloud Connect usage
// rows, some tenants on two cloud repositories, one tenant assigned to no company; alarm templates
// (two sharing a name under different owners) and active alarms in every state, a few for an
// organisation or a template the console does not list; licence usage of the provider, a
// reseller and most companies on several server types, and the console's licence.
namespace tallisk::sim {

struct DataSets {
  std::string provider_uid;
  std::string provider_name;
  std::vector<std::pair<std::string, std::string>> resellers;  // uid, name
  std::vector<Record> backup_servers;                          // uid, name, org_uid (owner), status
  std::vector<Record> vb365_servers;  // uid (instanceUid or agent uid), name, org_uid, status
  std::vector<Record> repositories;   // uid, name, org_uid (the backupServerUid), with the info
  // The same records as the console lists them without expand=BackupRepositoryInfo.
  std::vector<Record> repositories_without_info;
  std::vector<Record> cloud_usage;      // org_uid: companyUid (empty when null)
  std::vector<Record> alarm_templates;  // uid, name, status: the category
  std::vector<Record> alarms;           // name: alarmTemplateUid, org_uid, status
  std::vector<Record> license_usage;    // org_uid: organizationUid
  std::string console_license;          // the object under `data` of licensing/console
};

DataSets GenerateDataSets(const Inventory& inventory, const DataSetSize& size, std::uint64_t seed);

// One churn step: some servers and some alarms change status.
void ChurnDataSets(DataSets& sets, Source& rng);

// The page body of a data set's list at `path` (below "/api/v3/"), or nothing when the path is
// not one of them. `expand` is the query's expand value.
std::optional<std::string> DataSetPage(const DataSets& sets, const Inventory& inventory,
                                       std::string_view path, std::int64_t offset,
                                       std::int64_t limit, bool expanded);

// Whether `path` (below "/api/v3/") is one of the data sets' lists.
bool IsDataSetPath(std::string_view path);

// The samples a truthful exporter serves for the data sets' families: by family, each sample's
// labels (name, value) in name order and its value.
using DataSetSamples =
    std::map<std::string, std::vector<std::pair<std::map<std::string, std::string>, double>>>;
DataSetSamples ExpectDataSets(const DataSets& sets, const Inventory& inventory);

// `family{label="value",...} value` lines, as ExpectedAsText writes the job counts.
std::vector<std::string> DataSetLines(const DataSetSamples& samples);

}  // namespace tallisk::sim
