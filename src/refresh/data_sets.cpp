/*
 * Turns the operator's text into a set of flags and the flags into the console lists to read.
 * ParseDataSets fills a selection by comparing each name with DataSetName, so the accepted
 * spellings are those returned there. ListsOf expands a selection into lists in a fixed order,
 * whatever the order in the text, and EnabledLists does so for the process-wide selection, which
 * has to be filled beforehand.
 */
#include "refresh/data_sets.h"

#include <algorithm>

namespace tallisk::refresh {

DataSetSelection enabledDataSets;

std::string_view DataSetName(DataSet set) {
  switch (set) {
    case DataSet::kAlarms:
      return "alarms";
    case DataSet::kServers:
      return "servers";
    case DataSet::kRepositories:
      return "repositories";
    case DataSet::kCloud:
      return "cloud";
    case DataSet::kLicenses:
      return "licenses";
  }
  return {};
}

bool DataSetSelection::Has(DataSet set) const {
  switch (set) {
    case DataSet::kAlarms:
      return alarms;
    case DataSet::kServers:
      return servers;
    case DataSet::kRepositories:
      return repositories;
    case DataSet::kCloud:
      return cloud;
    case DataSet::kLicenses:
      return licenses;
  }
  return false;
}

Result<DataSetSelection> ParseDataSets(std::string_view text) {
  DataSetSelection selection;
  if (text.find_first_not_of(' ') == std::string_view::npos) return selection;
  // The bound is <= so that the empty piece after a trailing comma is still visited: "servers,"
  // has size 8, the second pass starts at 8, finds nothing and sets start to 9, which ends the
  // loop.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view name = text.substr(start, end - start);
    // For a piece of blanks the search gives npos; min cuts that to the size, since removing more
    // than the view holds is undefined.
    name.remove_prefix(std::min(name.find_first_not_of(' '), name.size()));
    // " servers " is 8 characters long by now with its last letter at 6, so 8 - 7 = 1 is cut. On
    // an empty view npos + 1 wraps to 0 and nothing is cut.
    name.remove_suffix(name.size() - (name.find_last_not_of(' ') + 1));
    start = end + 1;
    if (name.empty()) continue;  // "servers," names one set
    // Parsing goes on after "all", so an unknown name behind it still fails the whole text.
    if (name == "all") {
      selection.alarms = selection.servers = selection.repositories = selection.cloud =
          selection.licenses = true;
    } else if (name == DataSetName(DataSet::kAlarms)) {
      selection.alarms = true;
    } else if (name == DataSetName(DataSet::kServers)) {
      selection.servers = true;
    } else if (name == DataSetName(DataSet::kRepositories)) {
      selection.repositories = true;
    } else if (name == DataSetName(DataSet::kCloud)) {
      selection.cloud = true;
    } else if (name == DataSetName(DataSet::kLicenses)) {
      selection.licenses = true;
    } else {
      return Fail(std::string(name));
    }
  }
  return selection;
}

std::vector<veeam::Inventory> ListsOf(const DataSetSelection& selection) {
  std::vector<veeam::Inventory> lists;
  if (!selection.Any()) return lists;
  lists.push_back(veeam::Inventory::kOrganizations);
  if (selection.alarms) {
    lists.push_back(veeam::Inventory::kAlarmTemplates);
    lists.push_back(veeam::Inventory::kAlarms);
  }
  // The repositories take their server's name and owner from the backup servers.
  if (selection.servers || selection.repositories)
    lists.push_back(veeam::Inventory::kBackupServers);
  // One condition above covers both data sets, which keeps the backup servers from being listed
  // twice. Repositories alone give kOrganizations, kBackupServers, kRepositories.
  if (selection.servers) lists.push_back(veeam::Inventory::kVb365Servers);
  if (selection.repositories) lists.push_back(veeam::Inventory::kRepositories);
  if (selection.cloud) lists.push_back(veeam::Inventory::kCloudTenantUsage);
  if (selection.licenses) {
    lists.push_back(veeam::Inventory::kLicenseUsage);
    lists.push_back(veeam::Inventory::kConsoleLicense);
  }
  return lists;
}

std::vector<veeam::Inventory> EnabledLists() { return ListsOf(enabledDataSets); }

}  // namespace tallisk::refresh
