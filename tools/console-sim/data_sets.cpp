/*
 * Builds made-up console lists from a seed, hands them out page by page as JSON, and works out the
 * metric samples a correct reader of those lists would report. Each list entry pairs serialized
 * JSON with a few plain fields holding the same facts, and the expectation draws on both, so
 * whatever changes an entry must change the two together. Generation comes first and fixes owners
 * and links; later churn rewrites only some statuses. Organisations are the exception: their list
 * is rebuilt from the live inventory on each request. The text and JSON forms of the expectation
 * merge these samples with the job metrics, reading both under the state's mutex.
 */
#include "data_sets.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/json.hpp>

#include "state.h"
#include "text.h"

namespace tallisk::sim {
namespace {

namespace json = boost::json;

// Repeated entries act as weights: Healthy fills five of the seven slots, so an even pick favours
// it while the two bad states still turn up.
constexpr std::array kServerStatuses = {"Healthy", "Healthy", "Healthy",     "Healthy",
                                        "Healthy", "Warning", "Inaccessible"};
constexpr std::array kAgentStatuses = {"Healthy", "Healthy", "Healthy", "Warning", "Updating"};
constexpr std::array kVersions = {"12.1.2.172", "12.2.0.334", "12.3.0.310", "11.0.1.1261"};
constexpr std::array kVb365Versions = {"7.1.0.1301", "8.0.2.159", "8.1.0.331"};
constexpr std::array kRepositoryTypes = {"Windows",      "Linux",     "LinuxHardened",
                                         "S3Compatible", "AzureBlob", "Nfs"};
constexpr std::array kRepositoryStatuses = {"Healthy", "Healthy", "Healthy", "Warning", "Error"};
// GenerateDataSets indexes resellers 0 and 1 directly, so at least two names have to stay here.
constexpr std::array kResellerNames = {"Northern Cloud Partners", "Harbor IT Reseller"};

// The shift is done in 64 bits because the capacities built from it run to tens of thousands of
// GiB, far past what 32 bits hold.
constexpr std::int64_t kGiB = std::int64_t{1} << 30;

// name, category; the last one shares its name with the first, under another owner.
constexpr std::array<std::pair<const char*, const char*>, 8> kAlarmTemplates = {{
    {"Job state", "BackupVmJob"},
    {"Backup server state", "BackupServer"},
    {"Repository free space", "BackupRepository"},
    {"Cloud repository quota", "BackupTenantRepository"},
    {"Backup agent job state", "BackupAgentJob"},
    {"License expiration", "BackupLicense"},
    {"Management agent state", "ManagementAgent"},
    {"Job state", "BackupVmJob"},
}};
// When the console's licence expires (2027-02-01T00:00:00Z).
constexpr std::int64_t kLicenseExpiry = 1801440000;

// workload description, unit type, the server types that have it
struct WorkloadKind {
  const char* description;
  const char* unit;
  // Read as products[k % 2], where k counts an organisation's servers, so both slots must be
  // filled; a kind with a single server type repeats it.
  std::array<const char*, 2> products;
};
constexpr std::array<WorkloadKind, 5> kWorkloads = {{
    {"Virtual machines", "Instances", {"BackupAndReplication", "CloudConnect"}},
    {"Servers", "Instances", {"BackupAndReplication", "CloudConnect"}},
    {"Workstations", "Instances", {"BackupAndReplication", "CloudConnect"}},
    {"Microsoft 365 users", "Instances", {"VB365", "VB365"}},
    {"Cloud Connect backups", "Points", {"CloudConnect", "CloudConnect"}},
}};

// Weighted by repetition like the server statuses: of nine slots Resolved has three, Error and
// Warning two each, Info and Acknowledged one each.
constexpr std::array kAlarmStatuses = {"Error",    "Error",    "Warning",      "Warning", "Info",
                                       "Resolved", "Resolved", "Acknowledged", "Resolved"};

// Only the ids, the organisation and the status come from the caller; the rest is fixed or drawn
// here. The status sits inside lastActivation, and ChurnDataSets has to write it to that same
// place.
std::string AlarmJson(Source& rng, const std::string& uid, const std::string& template_uid,
                      const std::string& organization, const std::string& status) {
  json::object record{
      {"instanceUid", uid},
      {"alarmTemplateUid", template_uid},
      {"repeatCount", static_cast<std::int64_t>(1 + rng.Below(20))},
      {"object", json::object{{"instanceUid", rng.Uuid()},
                              {"type", "BackupServerJob"},
                              {"organizationUid", organization},
                              {"computerName", "vbr-01"},
                              {"locationUid", rng.Uuid()},
                              {"managementAgentUid", nullptr},
                              {"objectUid", rng.Uuid()},
                              {"objectName", "Nightly backup"}}},
      {"lastActivation",
       json::object{{"instanceUid", rng.Uuid()},
                    {"time", "2024-06-03T05:12:00.0000000+02:00"},
                    {"status", status},
                    {"message", "Job finished with error.\r\nSee the session log."},
                    {"remark", nullptr}}},
      {"area", "vspc"},
  };
  return json::serialize(record);
}

// A record of a data set's list with the members the expectation reads.
Record DataRecord(std::string uid, std::string name, std::string org_uid, std::string status,
                  std::string json) {
  Record record;
  record.uid = std::move(uid);
  record.name = std::move(name);
  record.org_uid = std::move(org_uid);
  record.status = std::move(status);
  record.json = std::move(json);
  return record;
}

// The number n is the organisation's position in the list and shapes the alias and the email: n =
// 0, 3, 6 and so on get a null email, so a reader meets both forms.
json::object OrganizationRecord(std::string_view uid, std::string_view name, std::string_view type,
                                std::size_t n) {
  return json::object{
      {"instanceUid", uid},
      {"name", name},
      {"alias", fmt::format("org{:04}", n)},
      {"type", type},
      {"taxId", nullptr},
      {"email",
       n % 3 == 0 ? json::value(nullptr) : json::value(fmt::format("it{}@example.com", n))},
      {"phone", nullptr},
      {"country", 276},
      {"countryName", "Germany"},
      {"state", nullptr},
      {"city", "Berlin"},
      {"street", nullptr},
      {"locationAdmin0Code", nullptr},
      {"notes", nullptr},
      {"zipCode", nullptr},
      {"website", nullptr},
      {"veeamTenantId", nullptr},
      {"companyId", nullptr},
      {"isAlarmDetectEnabled", true},
  };
}

// Every organisation: the provider, the resellers, then the companies as they are now.
std::vector<Record> OrganizationRecords(const DataSets& sets, const Inventory& inventory) {
  std::vector<Record> out;
  std::size_t n = 0;
  // Takes the next number for each row it adds. A company skipped for its empty uid uses up no
  // number, so aliases have no gaps, but they shift for later companies when an earlier one leaves
  // the inventory.
  auto add = [&](const std::string& uid, const std::string& name, std::string_view type) {
    out.push_back(
        DataRecord(uid, name, {}, {}, json::serialize(OrganizationRecord(uid, name, type, n++))));
  };
  add(sets.provider_uid, sets.provider_name, "Provider");
  for (const auto& [uid, name] : sets.resellers) add(uid, name, "Reseller");
  for (const Record& company : List(inventory, Resource::kCompanies)) {
    if (!company.uid.empty()) add(company.uid, company.name, "Company");
  }
  return out;
}

// The status goes into the JSON and into the Record, since pages show the former and
// ExpectDataSets reports the latter. The owner is stored as org_uid, which is later turned into
// the tenant name.
Record BackupServerRecord(Source& rng, std::string uid, std::string name, std::string owner,
                          std::string_view role, std::string status) {
  json::object record{
      {"instanceUid", uid},
      {"name", name},
      {"organizationUid", owner},
      {"locationUid", rng.Uuid()},
      {"managementAgentUid", rng.Uuid()},
      {"installationUid", rng.Uuid()},
      {"version", rng.Pick(kVersions)},
      {"displayVersion", "12.3.0.310 P20240620"},
      {"backupServerRoleType", role},
      {"status", status},
      {"inHighAvailabilityCluster", false},
  };
  Record out = DataRecord(uid, name, owner, status, {});
  out.json = json::serialize(record);
  return out;
}

// Gives the number the type json::value, so that it can stand opposite a json::value(nullptr) in a
// conditional expression.
json::value Figure(std::int64_t value) { return value; }

}  // namespace

// The order of the draws is part of the result: adding, removing or moving one changes the ids and
// figures that follow for the same seed. The steps also depend on each other, as repositories need
// the backup servers and alarms need the templates. The seed is mixed with a constant, so this
// stream differs from one started with the plain seed.
DataSets GenerateDataSets(const Inventory& inventory, const DataSetSize& size, std::uint64_t seed) {
  Source rng(seed ^ 0x5bd1e9955bd1e995ULL);
  DataSets sets;
  sets.provider_uid = rng.Uuid();
  sets.provider_name = "Provider Cloud Services";
  for (const char* name : kResellerNames) sets.resellers.emplace_back(rng.Uuid(), name);
  // Companies with an empty uid are left out, so nothing below is given an owner without an id.
  // The list may be empty, which is why each use of companies[i % companies.size()] is guarded
  // against a modulo by zero.
  std::vector<std::string> companies;
  for (const Record& company : List(inventory, Resource::kCompanies)) {
    if (!company.uid.empty()) companies.push_back(company.uid);
  }

  // A size of 0 means "derive it": 30 companies give 10 servers, while 5 companies give 5 / 3 = 1,
  // raised to 4. Four is enough for the three fixed servers below and one more.
  const std::size_t servers = size.backup_servers != 0
                                  ? size.backup_servers
                                  : std::max<std::size_t>(4, companies.size() / 3);
  for (std::size_t i = 0; i < servers; ++i) {
    // The provider's own Cloud Connect and hosted servers, a reseller's, then the companies'.
    std::string owner;
    std::string_view role = "Client";
    if (i == 0) {
      owner = sets.provider_uid;
      role = "CloudConnect";
    } else if (i == 1) {
      owner = sets.provider_uid;
      role = "Hosted";
    } else if (i == 2 || companies.empty()) {
      // Server 2 goes to reseller 2 % 2 = 0. Without companies the later servers alternate between
      // the resellers, so server 3 goes to reseller 1.
      owner = sets.resellers[i % sets.resellers.size()].first;
    } else {
      // The index is not shifted for the three servers already placed, so with 30 companies and 10
      // servers it is companies 3 to 9 that own one.
      owner = companies[i % companies.size()];
    }
    // The reseller's server is down, so that some server is always unhealthy.
    std::string status = i == 2 ? "Inaccessible" : rng.Pick(kServerStatuses);
    sets.backup_servers.push_back(
        BackupServerRecord(rng, rng.Uuid(), fmt::format("vbr-{:03}.backup.example.net", i + 1),
                           owner, role, std::move(status)));
  }

  // The minimum of two makes sure that row 1, the one known only through its agent, exists when
  // the size is derived.
  const std::size_t vb365 =
      size.vb365_servers != 0
          ? size.vb365_servers
          : std::max<std::size_t>(2, List(inventory, Resource::kVBOOrganizations).size() / 10);
  for (std::size_t i = 0; i < vb365; ++i) {
    // Drawn before the uid because the row without an instanceUid uses the agent's id in its
    // place.
    const std::string agent = rng.Uuid();
    // The console lists a server it knows only through its agent without instanceUid.
    const bool without_uid = i == 1;
    // The Record keeps this id even where the JSON says null, so ExpectDataSets labels that server
    // with its agent's id.
    const std::string uid = without_uid ? agent : rng.Uuid();
    const std::string owner =
        i == 0 || companies.empty() ? sets.provider_uid : companies[i % companies.size()];
    const std::string name = fmt::format("vb365-{:02}.backup.example.net", i + 1);
    // The one known only through its agent reports a warning, so that some is always unhealthy.
    const std::string status = without_uid ? "Warning" : rng.Pick(kServerStatuses);
    json::object record{
        {"instanceUid", without_uid ? json::value(nullptr) : json::value(uid)},
        {"locationUid", rng.Uuid()},
        {"organizationUid", owner},
        {"managementAgentUid", agent},
        {"installationUid", without_uid ? json::value(nullptr) : json::value(rng.Uuid())},
        {"name", name},
        {"version", rng.Pick(kVb365Versions)},
        {"majorVersion", 8},
        {"serverApiVersion", "V8"},
        {"status", status},
        {"managementAgentStatus", rng.Pick(kAgentStatuses)},
    };
    sets.vb365_servers.push_back(DataRecord(uid, name, owner, status, json::serialize(record)));
  }

  // Three per backup server by default, so the smallest derived set of 4 servers gives 12
  // repositories.
  const std::size_t repositories =
      size.repositories != 0 ? size.repositories : 3 * sets.backup_servers.size();
  std::string gone_server = rng.Uuid();  // a server the console no longer lists
  // The header does not advance i; the inner loop does, by one row for a plain repository or three
  // for a scale-out one. With 12 rows, groups start at 0, 1, 2, 3, 6, 7, 8, 9, 10 and 11.
  for (std::size_t i = 0; i < repositories;) {
    // Checked at the first row of a group. A scale-out group needs three free rows and cannot
    // start on the last one, so an orphan is a plain repository.
    const bool orphan = i == repositories - 1 && repositories > 3;
    const Record& server = sets.backup_servers[i % sets.backup_servers.size()];
    const std::string server_uid = orphan ? gone_server : server.uid;
    // Every seventh is a scale-out repository with two extents (when there is room for them).
    const bool scale_out = i % 7 == 3 && i + 3 <= repositories;
    // Drawn before the rows are made because both extents must name it as their parent.
    const std::string parent = scale_out ? rng.Uuid() : std::string();
    const std::size_t members = scale_out ? 3 : 1;
    // A scale-out repository's capacity is its extents' together.
    std::array<std::int64_t, 3> capacities{};
    // Slot 0 is skipped for a scale-out repository because it collects the sum. Draws of 0 and 8
    // give extents of 2 * 512 = 1024 GiB and 10 * 512 = 5120 GiB, and a parent of 6144 GiB. All
    // capacities must be known before the parent's row, which is written first.
    for (std::size_t m = scale_out ? 1 : 0; m < members; ++m) {
      capacities[m] = static_cast<std::int64_t>(2 + rng.Below(60)) * 512 * kGiB;
      if (scale_out) capacities[0] += capacities[m];
    }
    // Moves m and i together: m tells the parent from the extents, while i stays the row number
    // across the whole list.
    for (std::size_t m = 0; m < members; ++m, ++i) {
      const bool is_parent = scale_out && m == 0;
      const std::string uid = is_parent ? parent : rng.Uuid();
      // An extent carries its parent's number, which i - m + 1 recovers. A group starting at i = 3
      // is named "SOBR 004", "SOBR 004 extent 1" and "SOBR 004 extent 2", and the next plain
      // repository is "Repository 007".
      const std::string name = scale_out
                                   ? (is_parent ? fmt::format("SOBR {:03}", i + 1)
                                                : fmt::format("SOBR {:03} extent {}", i - m + 1, m))
                                   : fmt::format("Repository {:03}", i + 1);
      const std::int64_t capacity = capacities[m];
      // Between 5 and 99 percent of the capacity. Dividing first rounds down, so used stays below
      // capacity and the free space is positive. A parent draws its own share, so unlike its
      // capacity its used space is not the sum of its extents'.
      const std::int64_t used = capacity / 100 * static_cast<std::int64_t>(5 + rng.Below(95));
      const std::int64_t free_space = capacity - used;
      // Some figures the console does not know: an object storage repository without capacity
      // (flag false), one whose free space is null, one without a backup size.
      const bool no_capacity = i % 11 == 5;
      // The three divisors share no factor, so the gaps fall on different rows at first: 4 has no
      // backup size, 5 no capacity, 6 no free space. Rows 5 and 6 test two separate ways of saying
      // "unknown", the flag and the null; both first meet at row 71.
      const bool null_free = i % 13 == 6;
      const bool null_backup = i % 9 == 4;
      const std::string type = is_parent ? "ScaleOut" : rng.Pick(kRepositoryTypes);
      // On a row without capacity the free space may still carry a number although its flag is
      // false, so a reader has to honour the flag and not just look for null.
      json::object info{
          {"instanceUid", uid},
          {"capacity", no_capacity ? json::value(0) : Figure(capacity)},
          {"isCapacityAvailable", !no_capacity},
          {"freeSpace", null_free ? json::value(nullptr) : Figure(free_space)},
          {"isFreeSpaceAvailable", !no_capacity},
          {"usedSpace", Figure(used)},
          {"isUsedSpaceAvailable", true},
          {"backupSize", null_backup ? json::value(nullptr) : Figure(used - used / 10)},
          {"isImmutabilityEnabled", type == "LinuxHardened"},
          {"immutabilityInterval",
           type == "LinuxHardened" ? json::value(604800) : json::value(nullptr)},
          {"type", type},
          {"cloudRepositoryUid", nullptr},
          {"parentRepositoryUid",
           scale_out && !is_parent ? json::value(parent) : json::value(nullptr)},
          {"isCloud", false},
          {"isOutOfDate", false},
          {"status", rng.Pick(kRepositoryStatuses)},
          {"path", fmt::format("/backups/repo{:03}", i + 1)},
          {"hostName", server.name},
          {"hostUid", rng.Uuid()},
          {"perVMBackupFiles", true},
      };
      json::object record{
          {"instanceUid", uid},
          {"name", name},
          {"backupServerUid", server_uid},
          {"_embedded", nullptr},
      };
      // Serialized while _embedded is still null; the same object is then filled in for the full
      // list. Doing it the other way round would put the details into the unexpanded list too.
      // Both lists keep the same rows in the same order.
      sets.repositories_without_info.push_back(
          DataRecord(uid, name, server_uid, {}, json::serialize(record)));
      record["_embedded"] = std::move(info);
      // For repositories org_uid holds the uid of the backup server, not of an organisation.
      // ExpectDataSets goes through that server to reach the tenant.
      sets.repositories.push_back(DataRecord(uid, name, server_uid, {}, json::serialize(record)));
    }
  }
  // Counts rows, not tenants, since one tenant can take two rows.
  const std::size_t rows = size.cloud_rows != 0 ? size.cloud_rows : companies.size() + 2;
  std::vector<std::string> resources;  // the provider's cloud repositories
  resources.reserve(3);
  for (int r = 0; r < 3; ++r) resources.push_back(rng.Uuid());
  // The inner loop advances i, by one row or two for each tenant.
  for (std::size_t i = 0; i < rows;) {
    const std::string tenant = rng.Uuid();
    // The first tenant is assigned to no company; every fourth has two cloud repositories.
    const std::string company =
        i == 0 || companies.empty() ? std::string() : companies[i % companies.size()];
    // Rows 1 and 2 belong to one tenant, as do rows 5 and 6. The second test keeps a pair from
    // running past the requested number of rows.
    const std::size_t on = i % 4 == 1 && i + 2 <= rows ? 2 : 1;
    for (std::size_t k = 0; k < on; ++k, ++i) {
      const std::int64_t quota = static_cast<std::int64_t>(1 + rng.Below(40)) * 256 * kGiB;
      // From 0 to 99 percent of the quota, so a tenant may use nothing but never exceeds its
      // quota.
      const std::int64_t used = quota / 100 * static_cast<std::int64_t>(rng.Below(100));
      const bool tiered = i % 3 != 0;
      // A quarter of the used space, with the performance tier getting the remainder by
      // subtraction, so the two add up to used exactly whatever the division rounds off. Rows
      // divisible by 3 report null for both.
      const std::int64_t capacity_tier = tiered ? used / 4 : 0;
      // Because i and k both grow within a pair, the resource index moves by two: row 1 takes
      // resource 1 and row 2 takes (2 + 1) % 3 = 0. A tenant's two rows therefore name different
      // resources, which keeps their metric labels distinct.
      json::object record{
          {"tenantUid", tenant},
          {"backupResourceUid", resources[(i + k) % resources.size()]},
          {"companyUid", company.empty() ? json::value(nullptr) : json::value(company)},
          {"storageQuota", quota},
          {"usedStorageQuota", used},
          {"performanceTierUsage",
           tiered ? json::value(used - capacity_tier) : json::value(nullptr)},
          {"capacityTierUsage", tiered ? json::value(capacity_tier) : json::value(nullptr)},
          {"archiveTierUsage", i % 5 == 2 ? json::value(capacity_tier / 2) : json::value(nullptr)},
          {"serverBackups", static_cast<std::int64_t>(rng.Below(6))},
          {"workstationBackups", static_cast<std::int64_t>(rng.Below(30))},
          {"vmBackups", static_cast<std::int64_t>(rng.Below(80))},
      };
      // The uid is the tenant's, so both rows of a pair share it. An empty org_uid stands for a
      // tenant without a company.
      sets.cloud_usage.push_back(DataRecord(tenant, {}, company, {}, json::serialize(record)));
    }
  }
  for (std::size_t t = 0; t < kAlarmTemplates.size(); ++t) {
    const auto& [name, category] = kAlarmTemplates[t];
    const std::string uid = rng.Uuid();
    json::object record{
        {"instanceUid", uid},
        {"name", name},
        {"category", category},
        {"organizationUid",
         t + 1 == kAlarmTemplates.size() ? sets.resellers[0].first : sets.provider_uid},
        {"internalId", static_cast<std::int64_t>(t + 1)},
        {"knowledge", json::object{{"summary", "What the alarm means."}, {"cause", nullptr}}},
        {"isPredifined", true},
        {"isEnabled", true},
    };
    // A template has no status, so that field carries its category, and ExpectDataSets reads it
    // back from there.
    sets.alarm_templates.push_back(DataRecord(uid, name, {}, category, json::serialize(record)));
  }
  std::vector<std::string> owners{sets.provider_uid, sets.resellers[1].first};
  owners.insert(owners.end(), companies.begin(), companies.end());
  const std::size_t alarms =
      size.alarms != 0 ? size.alarms : 3 * std::max<std::size_t>(1, companies.size());
  for (std::size_t i = 0; i < alarms; ++i) {
    // Now and then an alarm for an organisation or of a template the console does not list.
    const std::string organization = i % 50 == 7 ? rng.Uuid() : owners[i % owners.size()];
    // The index draw can land on either of the two templates called "Job state", so their alarms
    // appear under different template uids.
    const std::string template_uid =
        i % 40 == 9 ? rng.Uuid() : sets.alarm_templates[rng.Below(kAlarmTemplates.size())].uid;
    const std::string status = rng.Pick(kAlarmStatuses);
    const std::string uid = rng.Uuid();
    // The name field holds the uid of the alarm's template, the key by which ExpectDataSets finds
    // the alarm's name and category.
    sets.alarms.push_back(DataRecord(uid, template_uid, organization, status,
                                     AlarmJson(rng, uid, template_uid, organization, status)));
  }
  // Licence usage: the provider, a reseller and most companies, on one to three server types.
  std::vector<std::string> licensed{sets.provider_uid, sets.resellers[0].first};
  // Leaves out companies 4, 9, 14 and so on, so that some companies have no licence usage at all.
  for (std::size_t c = 0; c < companies.size(); ++c) {
    if (c % 5 != 4) licensed.push_back(companies[c]);
  }
  // A requested size is met exactly: the list is padded with new ids that belong to no known
  // organisation, or cut from the end. The padded rows end up with an empty tenant label.
  if (size.license_rows != 0) {
    while (licensed.size() < size.license_rows) licensed.push_back(rng.Uuid());
    licensed.resize(size.license_rows);
  }
  for (const std::string& organization : licensed) {
    json::array licensed_servers;
    const std::size_t count = 1 + rng.Below(3);
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t first = rng.Below(kWorkloads.size());
      // Servers 0 and 2 use the first product slot and server 1 the second, so one organisation
      // can have two servers of the same type whose usage must be added up.
      const char* product = kWorkloads[first].products[k % 2];
      json::array workloads;
      // Starts at the drawn kind and takes every second one: first = 0 gives kinds 0, 2 and 4,
      // while first = 3 gives just 3. At least one workload results.
      for (std::size_t w = first; w < kWorkloads.size(); w += 2) {
        const std::int64_t used = static_cast<std::int64_t>(rng.Below(40));
        // New usage is part of the used count and so never exceeds it. With nothing used, no draw
        // is made.
        const std::int64_t fresh = used == 0 ? 0 : static_cast<std::int64_t>(rng.Below(used + 1));
        const bool rental = rng.Percent(30);
        // Units are one and a half times the count, so a reader that mixes up the two fields gets
        // a visibly different number. Multiples of 0.5 are exact in a double, so sums of them
        // match without rounding error.
        workloads.push_back(json::object{
            {"id", rng.Uuid()},
            {"description", kWorkloads[w].description},
            {"unitType", kWorkloads[w].unit},
            {"usedUnits", static_cast<double>(used) * 1.5},
            {"newUnits", static_cast<double>(fresh) * 1.5},
            {"rentalUnits", rental ? static_cast<double>(used) * 1.5 : 0.0},
            {"usedCount", used},
            {"newCount", fresh},
            {"rentalCount", rental ? used : 0},
        });
      }
      licensed_servers.push_back(json::object{{"serverUid", rng.Uuid()},
                                              {"serverType", product},
                                              {"workloads", std::move(workloads)},
                                              {"workloadsByPlatform", json::array{}}});
    }
    json::object record{
        {"organizationUid", organization},
        {"organizationType", organization == sets.provider_uid ? "Provider" : "Company"},
        {"providerUid", sets.provider_uid},
        {"servers", std::move(licensed_servers)}};
    sets.license_usage.push_back(
        DataRecord(organization, {}, organization, {}, json::serialize(record)));
  }
  // Kept as one serialized object, not a list of Records. The date is formatted from
  // kLicenseExpiry, the same constant ExpectDataSets reports, so the two cannot drift apart.
  sets.console_license = json::serialize(
      json::object{{"instances", 5000},
                   {"status", "Valid"},
                   {"type", "Rental"},
                   {"expirationDate",
                    fmt::format("{:%Y-%m-%dT%H:%M:%SZ}",
                                std::chrono::sys_seconds{std::chrono::seconds{kLicenseExpiry}})},
                   {"licenseId", nullptr},
                   {"company", "Provider Cloud Services"}});
  return sets;
}

// Draws a new status for about a tenth of the backup servers and alarms. Ids, owners and row
// counts stay as they were, and the new status may equal the old one.
void ChurnDataSets(DataSets& sets, Source& rng) {
  for (Record& server : sets.backup_servers) {
    if (!rng.Percent(10)) continue;
    std::string status = rng.Pick(kServerStatuses);
    json::value parsed = json::parse(server.json);
    // The JSON takes its copy before the string is moved into the Record; after the move its
    // content can no longer be relied on.
    parsed.as_object()["status"] = status;
    server.status = std::move(status);
    server.json = json::serialize(parsed);
  }
  for (Record& alarm : sets.alarms) {
    if (!rng.Percent(10)) continue;
    std::string status = rng.Pick(kAlarmStatuses);
    json::value parsed = json::parse(alarm.json);
    // An alarm's status belongs to its last activation, so the nested object is changed and not
    // the top level.
    parsed.as_object()["lastActivation"].as_object()["status"] = status;
    alarm.status = std::move(status);
    alarm.json = json::serialize(parsed);
  }
}

namespace {

// The data set list at `path`, if it is one.
std::optional<veeam::Inventory> DataSetListAt(std::string_view path) {
  for (const veeam::InventoryRow& row : veeam::kInventoryRows) {
    // The path must match in full, without a query string. A row with readiness_waits set is
    // passed over even if its path is the same.
    if (!row.readiness_waits && row.path == path) return row.inventory;
  }
  return std::nullopt;
}

}  // namespace

// True means only that the table has such a row; DataSetPage still returns nullopt for a list its
// switch does not name.
bool IsDataSetPath(std::string_view path) { return DataSetListAt(path).has_value(); }

// Returns nullopt when the path is not one of these lists, which differs from a list that is
// merely empty. The expanded flag matters for repositories alone, and the console licence ignores
// offset and limit.
std::optional<std::string> DataSetPage(const DataSets& sets, const Inventory& inventory,
                                       std::string_view path, std::int64_t offset,
                                       std::int64_t limit, bool expanded) {
  const std::optional<veeam::Inventory> list = DataSetListAt(path);
  if (!list) return std::nullopt;
  switch (*list) {
    case veeam::Inventory::kOrganizations:
      // The whole list is rebuilt for each page, so a company added or removed between two
      // requests can shift the rows of the next page.
      return PageBody(OrganizationRecords(sets, inventory), offset, limit);
    case veeam::Inventory::kBackupServers:
      return PageBody(sets.backup_servers, offset, limit);
    case veeam::Inventory::kVb365Servers:
      return PageBody(sets.vb365_servers, offset, limit);
    case veeam::Inventory::kRepositories:
      return PageBody(expanded ? sets.repositories : sets.repositories_without_info, offset, limit);
    case veeam::Inventory::kCloudTenantUsage:
      return PageBody(sets.cloud_usage, offset, limit);
    case veeam::Inventory::kAlarms:
      return PageBody(sets.alarms, offset, limit);
    case veeam::Inventory::kAlarmTemplates:
      return PageBody(sets.alarm_templates, offset, limit);
    case veeam::Inventory::kLicenseUsage:
      return PageBody(sets.license_usage, offset, limit);
    case veeam::Inventory::kConsoleLicense:
      // The licence is a single object, so it is wrapped by hand instead of being paged. It is
      // inserted as it stands and must already be serialized JSON.
      return "{\"data\":" + sets.console_license + ",\"meta\":null,\"errors\":null}";
    default:
      return std::nullopt;
  }
}

// Derives the samples from the generated data: plain fields come from the Record, the others from
// its JSON. Backup servers must be handled before repositories, which take their server name and
// tenant from them.
DataSetSamples ExpectDataSets(const DataSets& sets, const Inventory& inventory) {
  std::map<std::string, std::string> names{{sets.provider_uid, sets.provider_name}};
  for (const auto& [uid, name] : sets.resellers) names[uid] = name;
  for (const Record& company : List(inventory, Resource::kCompanies))
    names[company.uid] = company.name;
  // An unknown uid gives an empty tenant name and the sample is still reported. This covers the
  // alarms and licence rows that were given made-up organisations.
  auto tenant = [&](const std::string& uid) {
    auto it = names.find(uid);
    return it == names.end() ? std::string() : it->second;
  };
  DataSetSamples out;
  std::map<std::string, std::pair<std::string, std::string>> servers;  // uid: name, tenant
  for (const Record& r : sets.backup_servers) {
    // Copied out as a value because the parsed document is a temporary that is gone after this
    // statement.
    const json::object o = json::parse(r.json).as_object();
    servers[r.uid] = {r.name, tenant(r.org_uid)};
    out["veeam_backup_server_info"].push_back(
        {{{"server_uid", r.uid},
          {"server", r.name},
          {"tenant", tenant(r.org_uid)},
          {"role", std::string(o.at("backupServerRoleType").as_string())},
          {"version", std::string(o.at("version").as_string())},
          {"status", r.status}},
         1});
  }
  for (const Record& r : sets.vb365_servers) {
    const json::object o = json::parse(r.json).as_object();
    out["veeam_vb365_server_info"].push_back(
        {{{"server_uid", r.uid},
          {"server", r.name},
          {"tenant", tenant(r.org_uid)},
          {"version", std::string(o.at("version").as_string())},
          {"status", r.status},
          {"agent_status", std::string(o.at("managementAgentStatus").as_string())}},
         1});
  }
  // Uses the list with details, since the other one has null under _embedded and as_object would
  // fail on it.
  for (const Record& r : sets.repositories) {
    const json::object o = json::parse(r.json).as_object();
    const json::object& info = o.at("_embedded").as_object();
    // The lookup fails for the repository whose server is no longer listed; it is still reported,
    // with empty server and tenant labels.
    const auto server = servers.find(r.org_uid);
    const std::string server_name = server == servers.end() ? "" : server->second.first;
    const std::string owner = server == servers.end() ? "" : server->second.second;
    const json::value& parent = info.at("parentRepositoryUid");
    out["veeam_repository_info"].push_back(
        {{{"repository_uid", r.uid},
          {"repository", r.name},
          {"server", server_name},
          {"tenant", owner},
          {"type", std::string(info.at("type").as_string())},
          {"status", std::string(info.at("status").as_string())},
          {"parent_uid", parent.is_string() ? std::string(parent.as_string()) : ""}},
         1});
    const std::map<std::string, std::string> labels{
        {"repository_uid", r.uid}, {"repository", r.name}, {"tenant", owner}};
    // Adds a sample only for a figure that is known: null is left out, and so is any value whose
    // flag is false. Row 5 thus has no capacity or free space sample and row 6 no free space
    // sample, though both report used space. The null test must come first, as null cannot be
    // converted to a number.
    auto figure = [&](const char* family, const char* key, const char* flag) {
      const json::value& value = info.at(key);
      if (value.is_null()) return;
      if (flag != nullptr && !info.at(flag).as_bool()) return;
      out[family].push_back({labels, static_cast<double>(value.to_number<std::int64_t>())});
    };
    figure("veeam_repository_capacity_bytes", "capacity", "isCapacityAvailable");
    figure("veeam_repository_free_bytes", "freeSpace", "isFreeSpaceAvailable");
    figure("veeam_repository_used_bytes", "usedSpace", "isUsedSpaceAvailable");
    figure("veeam_repository_backup_size_bytes", "backupSize", nullptr);
  }
  // Points into sets.alarm_templates, which is const here and outlives the map.
  std::map<std::string, const Record*> templates;
  for (const Record& t : sets.alarm_templates) templates[t.uid] = &t;
  std::map<std::map<std::string, std::string>, double> alarms;
  for (const Record& a : sets.alarms) {
    const auto t = templates.find(a.name);
    // Counts alarms by their labels, not by template uid, so the two "Job state" templates fall
    // into one count when tenant and status agree. An alarm with an unlisted template is counted
    // under an empty alarm name and category.
    ++alarms[{{"tenant", tenant(a.org_uid)},
              {"alarm", t == templates.end() ? "" : t->second->name},
              {"category", t == templates.end() ? "" : t->second->status},
              {"status", a.status}}];
  }
  for (const auto& [labels, count] : alarms) out["veeam_alarms"].push_back({labels, count});
  // Usage is summed over all servers of an organisation before anything is reported. Object counts
  // carry no unit label, so the two maps have different keys.
  std::map<std::map<std::string, std::string>, double> units;
  std::map<std::map<std::string, std::string>, double> objects;
  for (const Record& r : sets.license_usage) {
    const json::object o = json::parse(r.json).as_object();
    for (const json::value& server : o.at("servers").as_array()) {
      const std::string product(server.at("serverType").as_string());
      for (const json::value& w : server.at("workloads").as_array()) {
        const std::string workload(w.at("description").as_string());
        const std::string unit(w.at("unitType").as_string());
        // The kind is both the label and the start of the JSON key: "used" reads usedUnits and
        // usedCount.
        for (const char* kind : {"used", "new", "rental"}) {
          const std::string k(kind);
          units[{{"tenant", tenant(r.org_uid)},
                 {"product", product},
                 {"workload", workload},
                 {"unit", unit},
                 {"kind", k}}] += w.at(k + "Units").to_number<double>();
          objects[{{"tenant", tenant(r.org_uid)},
                   {"product", product},
                   {"workload", workload},
                   {"kind", k}}] +=
              static_cast<double>(w.at(k + "Count").to_number<std::int64_t>());
        }
      }
    }
  }
  // Zeros are dropped after summing, so a workload with 0 on one server and 3 on another is still
  // reported as a total.
  for (const auto& [labels, value] : units) {
    if (value != 0) out["veeam_license_units"].push_back({labels, value});
  }
  for (const auto& [labels, value] : objects) {
    if (value != 0) out["veeam_license_objects"].push_back({labels, value});
  }
  if (!sets.console_license.empty()) {
    const json::object l = json::parse(sets.console_license).as_object();
    out["veeam_console_license_info"].push_back(
        {{{"status", std::string(l.at("status").as_string())},
          {"type", std::string(l.at("type").as_string())}},
         1});
    // These two samples have no labels, so DataSetLines prints them without braces.
    out["veeam_console_license_instances"].push_back({{}, l.at("instances").to_number<double>()});
    out["veeam_console_license_expiration_timestamp_seconds"].push_back(
        {{}, static_cast<double>(kLicenseExpiry)});
  }
  for (const Record& r : sets.cloud_usage) {
    const json::object o = json::parse(r.json).as_object();
    // The empty check is needed because names also takes in companies without a uid, under the
    // empty key; looking up an unassigned tenant there could return such a company's name.
    const std::map<std::string, std::string> labels{
        {"tenant", r.org_uid.empty() ? "" : tenant(r.org_uid)},
        {"cloud_tenant_uid", r.uid},
        {"resource_uid", std::string(o.at("backupResourceUid").as_string())}};
    // With a null label name the sample gets just the shared labels; otherwise one more is added
    // to a copy, leaving the shared set untouched for the next call. Zero is dropped for backup
    // counts, but kept for quota, used space and tiers, where it is a real reading.
    auto add = [&](const char* family, const char* key, const char* label, const char* value,
                   bool skip_zero) {
      const json::value& figure = o.at(key);
      if (figure.is_null()) return;
      const auto number = static_cast<double>(figure.to_number<std::int64_t>());
      if (skip_zero && number == 0) return;
      auto with = labels;
      if (label != nullptr) with[label] = value;
      out[family].push_back({with, number});
    };
    add("veeam_cloud_tenant_quota_bytes", "storageQuota", nullptr, nullptr, false);
    add("veeam_cloud_tenant_used_bytes", "usedStorageQuota", nullptr, nullptr, false);
    add("veeam_cloud_tenant_tier_used_bytes", "performanceTierUsage", "tier", "performance", false);
    add("veeam_cloud_tenant_tier_used_bytes", "capacityTierUsage", "tier", "capacity", false);
    add("veeam_cloud_tenant_tier_used_bytes", "archiveTierUsage", "tier", "archive", false);
    add("veeam_cloud_tenant_backups", "vmBackups", "kind", "vm", true);
    add("veeam_cloud_tenant_backups", "serverBackups", "kind", "server", true);
    add("veeam_cloud_tenant_backups", "workstationBackups", "kind", "workstation", true);
  }
  return out;
}

// Writes one line per sample, such as name{a="x",b="y"} 58.5, each with its own newline so that
// the lines can be sorted and joined as they are.
std::vector<std::string> DataSetLines(const DataSetSamples& samples) {
  std::vector<std::string> lines;
  for (const auto& [family, list] : samples) {
    for (const auto& [labels, value] : list) {
      std::string line = family;
      bool first = true;
      for (const auto& [name, text] : labels) {
        // The first label opens the brace and later ones add a comma, so the brace is closed below
        // only if there was a label.
        line += first ? '{' : ',';
        first = false;
        line += fmt::format("{}=\"{}\"", name, LabelValue(text));
      }
      if (!labels.empty()) line += '}';
      line += fmt::format(" {}\n", value);
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

// Both halves are computed under one lock, so they describe the same moment; splitting and sorting
// work on local copies after it is released.
std::string Simulator::ExpectedText() const {
  std::vector<std::string> lines;
  std::string jobs;
  {
    std::lock_guard lock(state_->mutex);
    lines = DataSetLines(ExpectDataSets(state_->data_sets, state_->inventory));
    jobs = ExpectedAsText(Expect(state_->inventory));
  }
  // Cuts the job text into lines that keep their newline: "a 1\nb 2\n" is cut at 0 and 4. The text
  // has to end in a newline, since start moves on by the position of each one found.
  for (std::size_t start = 0; start < jobs.size();) {
    const std::size_t end = jobs.find('\n', start);
    lines.push_back(jobs.substr(start, end + 1 - start));
    start = end + 1;
  }
  // Sorting the job and data set lines together gives a fixed order, whichever half a line came
  // from.
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

std::string Simulator::ExpectedJson() const {
  DataSetSamples samples;
  ExpectedCounts jobs;
  {
    std::lock_guard lock(state_->mutex);
    samples = ExpectDataSets(state_->data_sets, state_->inventory);
    jobs = Expect(state_->inventory);
  }
  // The job metrics must form a JSON object, to which each data set family is added as one more
  // key. A family of the same name would be replaced, not merged.
  json::object all = json::parse(ExpectedAsJson(jobs)).as_object();
  for (const auto& [family, list] : samples) {
    json::array out;
    for (const auto& [labels, value] : list) {
      // Labels and number share one flat object, and the number is written last, so no label may
      // be called "value".
      json::object sample;
      for (const auto& [name, text] : labels) sample[name] = text;
      sample["value"] = value;
      out.push_back(std::move(sample));
    }
    all[family] = std::move(out);
  }
  return json::serialize(all);
}

}  // namespace tallisk::sim
