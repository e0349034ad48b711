#pragma once

#include <array>
#include <boost/json/value.hpp>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "console_sim.h"

// The simulator's four lists. Each record is kept serialised, so pages are joined from ready
// text, beside the few members that the expected counts and the edits need.
namespace tallisk::sim {

struct Record {
  std::string uid;         // instanceUid
  std::string name;        // organisations: name
  std::string org_uid;     // jobs: organizationUid or vb365OrganizationUid
  std::string mapped_uid;  // VBR jobs: mappedOrganizationUid, the company assigned
  std::string status;      // jobs: status or lastStatus
  bool enabled = false;    // jobs: isEnabled
  std::string json;        // the whole record as served
};

struct Inventory {
  std::array<std::vector<Record>, kAllResources.size()> lists;  // by Resource: the four come first
};

std::vector<Record>& List(Inventory& inventory, Resource resource);
const std::vector<Record>& List(const Inventory& inventory, Resource resource);

// A deterministic inventory of realistic records: the same sizes give the same bytes.
Inventory Generate(const InventorySize& size);

// Reads FixtureFile(resource) of each list from `dir`; a missing file is an empty list.
Result<Inventory> LoadFixtures(const std::string& dir);

// The records of a JSON array, each element kept as it is.
Result<std::vector<Record>> ParseRecords(Resource resource, std::string_view json_array);

// {"meta":{"pagingInfo":{"total","count","offset"}},"data":[...],"errors":null} for records
// [offset, offset + limit) of the list.
std::string PageBody(const Inventory& inventory, Resource resource, std::int64_t offset,
                     std::int64_t limit);
// The same for any list of records.
std::string PageBody(const std::vector<Record>& list, std::int64_t offset, std::int64_t limit);

ExpectedCounts Expect(const Inventory& inventory);

// The record with the members `members` set (matched as the client would, added when missing)
// and its indexed members read again. A record that is not a JSON object comes back unchanged.
Record WithMembers(Resource resource, const Record& record,
                   std::initializer_list<std::pair<std::string_view, boost::json::value>> members);

Status RenameOrganization(Inventory& inventory, std::string_view uid, std::string_view name);
Status SetJobEnabled(Inventory& inventory, std::string_view uid, bool enabled);
Status SetJobStatus(Inventory& inventory, std::string_view uid, std::string_view status);

}  // namespace tallisk::sim
