#include "inventory.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

#include "text.h"

namespace tallisk::sim {
namespace {

namespace json = boost::json;

bool IsJobList(Resource resource) {
  return resource == Resource::kVBRJobs || resource == Resource::kVBOJobs;
}

// Every resource other than kVBRJobs gets the second key, here and in StatusKey, so callers check
// IsJobList first.
std::string_view OrgKey(Resource resource) {
  return resource == Resource::kVBRJobs ? "organizationUid" : "vb365OrganizationUid";
}

std::string_view StatusKey(Resource resource) {
  return resource == Resource::kVBRJobs ? "status" : "lastStatus";
}

// The member the client would fill from `key`: an exact match first, else one that differs
// only in letter case.
json::value* FindMember(json::object& object, std::string_view key) {
  if (auto* exact = object.if_contains(key)) return exact;
  for (auto& member : object) {
    if (EqualFold(member.key(), key)) return &member.value();
  }
  return nullptr;
}

// A missing member and one that is not a string both give an empty string, so a malformed record
// still loads.
std::string TextMember(json::object& object, std::string_view key) {
  const json::value* value = FindMember(object, key);
  if (value == nullptr || !value->is_string()) return {};
  return std::string(value->get_string());
}

Record MakeRecord(Resource resource, json::value value) {
  Record record;
  if (auto* object = value.if_object()) {
    record.uid = TextMember(*object, "instanceUid");
    if (IsJobList(resource)) {
      record.org_uid = TextMember(*object, OrgKey(resource));
      if (resource == Resource::kVBRJobs) {
        record.mapped_uid = TextMember(*object, "mappedOrganizationUid");
      }
      record.status = TextMember(*object, StatusKey(resource));
      const json::value* enabled = FindMember(*object, "isEnabled");
      record.enabled = enabled != nullptr && enabled->is_bool() && enabled->get_bool();
    } else {
      record.name = TextMember(*object, "name");
    }
  }
  record.json = json::serialize(value);
  return record;
}

Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return Fail(fmt::format("cannot read {}: {}", path, std::generic_category().message(errno)));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets `key` of the record `uid` in the lists `resources` to `value`.
Status Edit(Inventory& inventory, std::initializer_list<Resource> resources, std::string_view uid,
            std::string_view key, const json::value& value) {
  bool found = false;
  for (Resource resource : resources) {
    for (Record& record : List(inventory, resource)) {
      // Serialised objects, and only they, begin with a brace.
      if (record.uid != uid || !record.json.starts_with('{')) continue;
      // The loop goes on after a match, so duplicates of a uid are all changed. Records that are
      // not objects have an empty uid; without the brace test an empty `uid` would match them and
      // report success with nothing changed.
      record = WithMembers(resource, record, {{key, value}});
      found = true;
    }
  }
  if (!found) return Fail(fmt::format("no record with instanceUid {}", uid));
  return {};
}

}  // namespace

Record WithMembers(Resource resource, const Record& record,
                   std::initializer_list<std::pair<std::string_view, json::value>> members) {
  std::error_code ec;
  json::value parsed = json::parse(record.json, ec);
  if (ec || !parsed.is_object()) return record;
  json::object& object = parsed.get_object();
  for (const auto& [key, value] : members) {
    // An existing member keeps its spelling: setting "isEnabled" on a record that has "IsEnabled"
    // overwrites that one and adds no second member.
    if (json::value* member = FindMember(object, key)) {
      *member = value;
    } else {
      object[key] = value;
    }
  }
  // Rebuilding the whole record refreshes uid, name, status and the rest along with the text.
  return MakeRecord(resource, std::move(parsed));
}

std::vector<Record>& List(Inventory& inventory, Resource resource) {
  // The enumerator's value is the index, so it must lie between 0 and 3, the bounds of the array.
  return inventory.lists[static_cast<std::size_t>(resource)];
}

const std::vector<Record>& List(const Inventory& inventory, Resource resource) {
  return inventory.lists[static_cast<std::size_t>(resource)];
}

Result<std::vector<Record>> ParseRecords(Resource resource, std::string_view json_array) {
  std::error_code ec;
  json::value parsed = json::parse(json_array, ec);
  if (ec) return Fail(fmt::format("bad JSON for {}: {}", ResourcePath(resource), ec.message()));
  if (!parsed.is_array()) {
    return Fail(fmt::format("the records of {} are not a JSON array", ResourcePath(resource)));
  }
  std::vector<Record> records;
  records.reserve(parsed.get_array().size());
  for (json::value& element : parsed.get_array()) {
    records.push_back(MakeRecord(resource, std::move(element)));
  }
  return records;
}

Result<Inventory> LoadFixtures(const std::string& dir) {
  Inventory inventory;
  bool any = false;
  for (Resource resource : kAllResources) {
    std::string path = fmt::format("{}/{}", dir, FixtureFile(resource));
    std::ifstream probe(path);
    // A file that cannot be opened leaves its list empty. `any` records that at least one was
    // found, so a wrong directory is an error and not an empty inventory.
    if (!probe) continue;
    any = true;
    auto text = ReadFile(path);
    if (!text) return std::unexpected(text.error());
    auto records = ParseRecords(resource, *text);
    if (!records) return Fail(fmt::format("{}: {}", path, records.error().message));
    List(inventory, resource) = std::move(*records);
  }
  if (!any) return Fail(fmt::format("no fixture file in {}", dir));
  return inventory;
}

std::string PageBody(const Inventory& inventory, Resource resource, std::int64_t offset,
                     std::int64_t limit) {
  return PageBody(List(inventory, resource), offset, limit);
}

std::string PageBody(const std::vector<Record>& list, std::int64_t offset, std::int64_t limit) {
  const auto total = static_cast<std::int64_t>(list.size());
  const std::int64_t first = std::clamp<std::int64_t>(offset, 0, total);
  const std::int64_t last =
      std::clamp<std::int64_t>(first + std::max<std::int64_t>(limit, 0), first, total);
  std::string body =
      fmt::format(R"({{"meta":{{"pagingInfo":{{"total":{},"count":{},"offset":{}}}}},"data":[)",
                  total, last - first, offset);
  std::size_t size = body.size() + 16;
  for (auto i = first; i < last; ++i) size += list[static_cast<std::size_t>(i)].json.size() + 1;
  body.reserve(size);
  for (auto i = first; i < last; ++i) {
    if (i != first) body += ',';
    body += list[static_cast<std::size_t>(i)].json;
  }
  body += R"(],"errors":null})";
  return body;
}

ExpectedCounts Expect(const Inventory& inventory) {
  // Like the exporter's caches: one entry per instanceUid, the later record winning.
  auto names = [&](Resource resource) {
    std::map<std::string_view, std::string_view> by_uid;
    for (const Record& r : List(inventory, resource)) by_uid[r.uid] = r.name;
    return by_uid;
  };
  auto count = [&](Resource jobs, Resource organizations) {
    const auto organization_names = names(organizations);
    std::map<std::string_view, const Record*> latest;
    for (const Record& r : List(inventory, jobs)) latest[r.uid] = &r;
    Counts counts;
    for (const auto& [uid, job] : latest) {
      if (!job->enabled) continue;
      // Assigned to a company that exists: counted for it (a hosted server's job carries the
      // provider's uid as its organizationUid); else by the organisation owning the server.
      auto organization = job->mapped_uid.empty() ? organization_names.end()
                                                  : organization_names.find(job->mapped_uid);
      if (organization == organization_names.end()) {
        organization = organization_names.find(job->org_uid);
      }
      if (organization == organization_names.end()) continue;
      // The exporter joins name and status with "|#|" and splits at the first one.
      std::string key = fmt::format("{}|#|{}", organization->second, job->status);
      const auto cut = key.find("|#|");
      ++counts[{key.substr(0, cut), key.substr(cut + 3)}];
    }
    return counts;
  };
  return ExpectedCounts{.vbr = count(Resource::kVBRJobs, Resource::kCompanies),
                        .vbo = count(Resource::kVBOJobs, Resource::kVBOOrganizations)};
}

Status RenameOrganization(Inventory& inventory, std::string_view uid, std::string_view name) {
  // The uid may be in either organisation list; Edit fails only if neither has it.
  return Edit(inventory, {Resource::kCompanies, Resource::kVBOOrganizations}, uid, "name",
              json::string(name));
}

Status SetJobEnabled(Inventory& inventory, std::string_view uid, bool enabled) {
  return Edit(inventory, {Resource::kVBRJobs, Resource::kVBOJobs}, uid, "isEnabled", enabled);
}

Status SetJobStatus(Inventory& inventory, std::string_view uid, std::string_view status) {
  // The two job lists name this member differently, hence two edits with the keys that StatusKey
  // reads back. Both run before the results are looked at, and one success is enough.
  Status vbr = Edit(inventory, {Resource::kVBRJobs}, uid, "status", json::string(status));
  Status vbo = Edit(inventory, {Resource::kVBOJobs}, uid, "lastStatus", json::string(status));
  if (vbr || vbo) return {};
  return vbr;
}

}  // namespace tallisk::sim
