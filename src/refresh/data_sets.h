#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "veeam/inventory.h"

// The opt-in data sets (EXTRA_METRICS) and the console lists each one reads.
namespace tallisk::refresh {

enum class DataSet { kAlarms, kServers, kRepositories, kCloud, kLicenses };

inline constexpr DataSet kDataSets[] = {DataSet::kAlarms, DataSet::kServers, DataSet::kRepositories,
                                        DataSet::kCloud, DataSet::kLicenses};

std::string_view DataSetName(DataSet set);

// Which data sets are on. Written once by init() before the first task starts; read-only
// afterwards, so readers need no lock.
struct DataSetSelection {
  bool alarms = false;
  bool servers = false;
  bool repositories = false;
  bool cloud = false;
  bool licenses = false;

  bool Has(DataSet set) const;
  bool Any() const { return alarms || servers || repositories || cloud || licenses; }
};

extern DataSetSelection enabledDataSets;

// A comma-separated list of data set names, spaces around a name ignored, or "all"; empty means
// none. Fails naming the first unknown name.
Result<DataSetSelection> ParseDataSets(std::string_view text);

// The lists the selection reads, each once, in start order: the organisations (for the tenant
// names) whenever any data set is on, then the data sets' own.
std::vector<veeam::Inventory> ListsOf(const DataSetSelection& selection);

// The lists of enabledDataSets.
std::vector<veeam::Inventory> EnabledLists();

}  // namespace tallisk::refresh
