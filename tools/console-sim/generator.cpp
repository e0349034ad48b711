/*
 * Builds a complete inventory from a seed and the list sizes. Generate makes the servers first,
 * then companies and VBO organisations, and last the jobs, which pick their owners from the
 * organisations already made. Each builder appends records to its list, every record holding its
 * JSON text next to the few values it was built from. One random source runs through all of it, so
 * the order of draws is part of the result: adding, removing or moving a draw changes what comes
 * after it for the same seed.
 */
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <array>
#include <boost/json.hpp>
#include <chrono>
#include <random>
#include <set>
#include <span>

#include "inventory.h"
#include "random_source.h"

namespace tallisk::sim {
namespace {

namespace json = boost::json;
using std::chrono::sys_seconds;

constexpr std::array kCompanyWords = {
    "Acme",       "Northwind",   "Contoso",    "Fabrikam",  "Globex",   "Initech",   "Umbrella",
    "Stark",      "Wayne",       "Tyrell",     "Cyberdyne", "Hooli",    "Vandelay",  "Wonka",
    "Soylent",    "Oscorp",      "Aperture",   "Massive",   "Prestige", "Blue Sun",  "Gringotts",
    "Monarch",    "Nakatomi",    "Pied Piper", "Sirius",    "Virtucon", "Wernham",   "Zorg",
    "Alpine",     "Harbor",      "Meridian",   "Lakeside",  "Summit",   "Evergreen", "Redwood",
    "Silverline", "Brightwater", "Ironbridge", "Oakfield",  "Westbrook"};
constexpr std::array kCompanySuffixes = {"Ltd", "GmbH", "Inc.", "AG",     "B.V.",    "SARL",
                                         "Oy",  "AB",   "LLC",  "S.p.A.", "Pty Ltd", "Group"};
constexpr std::array kCities = {"Berlin", "Lyon",   "Leeds",   "Utrecht", "Turku",
                                "Malmo",  "Austin", "Calgary", "Perth",   "Porto"};
// Repeated entries raise a value's share of the draws: six of the eleven are "Success". VBO jobs
// use this table too. Both job builders compare with these spellings to choose a message, so a new
// status gets the wording of a successful job until a case is added there.
constexpr std::array kVBRStatuses = {"Success", "Success", "Success", "Success",
                                     "Success", "Success", "Warning", "Warning",
                                     "Failed",  "Running", "None"};
constexpr std::array kJobTypes = {"BackupVm",     "BackupVm",       "ReplicationVm",
                                  "BackupCopyVm", "AgentBackupJob", "FileShareBackup"};
constexpr std::array kBottlenecks = {"Source", "Proxy", "Network", "Target", "None"};
constexpr std::array kScheduleTypes = {"Daily",        "Daily",        "Monthly",
                                       "Periodically", "Continuously", "NotScheduled"};
// VBOJobs indexes this table with the numbers 0 to 3 of its four repository uids, so it must keep
// at least four entries.
constexpr std::array kRepositories = {"Default Backup Repository", "Cloud Repository",
                                      "SOBR-Performance", "Object Storage (S3)"};
constexpr std::array kRegions = {"Worldwide", "Worldwide", "Worldwide", "Germany", "USGovernment"};
constexpr std::array kAuthMethods = {"ModernAppOnly", "ModernAppOnly", "BasicAuthentication",
                                     "ModernWithLegacyApp"};
constexpr std::array kCompanyStatuses = {"Active", "Active",   "Active",
                                         "Active", "Disabled", "Expired"};

// Around the inventory's fixed "now", so the same seed gives the same bytes on every run.
const sys_seconds kNow{std::chrono::sys_days{std::chrono::year{2024} / 6 / 3}.time_since_epoch() +
                       std::chrono::hours{6}};

// RFC 3339 in the forms the console writes: UTC with "Z", or an offset, some with a fraction.
std::string Time(Source& rng, sys_seconds at) {
  // Forms 0 and 1 are whole seconds with "Z", form 2 adds a fraction, and form 3 has a fraction
  // and the "+02:00" offset. A client that reads only one of them will fail on part of the
  // records.
  const unsigned form = static_cast<unsigned>(rng.Below(4));
  const int offset_hours = form == 3 ? 2 : 0;
  // The clock reading moves along with the offset, so the instant stays the same: 06:00:00 in UTC
  // is written as 08:00:00 with "+02:00".
  const auto shown = at + std::chrono::hours{offset_hours};
  std::string text = fmt::format("{:%Y-%m-%dT%H:%M:%S}", shown);
  // Padded to seven digits, because a drawn 42 has to read ".0000042" and not ".42".
  if (form >= 2) text += fmt::format(".{:07d}", rng.Below(10'000'000));
  text += form == 3 ? "+02:00" : "Z";
  return text;
}

// A moment from 0 up to one second less than `max_days` days before kNow; for 2 days that is at
// most 172799 seconds. `max_days` must be positive, as it is converted to an unsigned number.
sys_seconds Ago(Source& rng, int max_days) {
  return kNow - std::chrono::seconds{rng.Below(static_cast<std::uint64_t>(max_days) * 86400)};
}

std::string UniqueName(std::set<std::string>& used, const std::string& candidate) {
  std::string name = candidate;
  // The insert both tests and reserves the name. A second "Acme Ltd" becomes "Acme Ltd 2", and a
  // third tries that, finds it taken and becomes "Acme Ltd 3".
  for (int n = 2; !used.insert(name).second; ++n) name = fmt::format("{} {}", candidate, n);
  return name;
}

// A server that VBO organisations and VBO jobs refer to by uid and name. It has no list of its own
// and shows up only inside those records.
struct Server {
  std::string uid;
  std::string name;
};

// What later builders need to know of a company or a VBO organisation: the uid that jobs refer to,
// and the name that VBO jobs repeat for their company.
struct Organization {
  std::string uid;
  std::string name;
};

// Appends `count` companies to `out` and returns their uids and names in the same order, for the
// job builders to choose owners from. The reseller and the three plans are drawn once, so the
// companies share them.
std::vector<Organization> Companies(Source& rng, std::size_t count, std::vector<Record>& out) {
  std::vector<Organization> companies;
  std::set<std::string> used;
  const std::string reseller = rng.Uuid();
  const std::array plans = {rng.Uuid(), rng.Uuid(), rng.Uuid()};
  for (std::size_t i = 0; i < count; ++i) {
    Organization company{.uid = rng.Uuid(), .name = {}};
    // Every eighth company bears the name of an earlier one, as tenants registered twice do.
    if (i >= 4 && i % 8 == 0) {
      // Here `i` is 8, 16 and so on, so there is always an earlier company to copy from; of the
      // default twelve only the ninth gets a used name. It bypasses UniqueName, which would add a
      // number. Such pairs exercise the summing of counts for organisations of equal name.
      company.name = companies[rng.Below(companies.size())].name;
    } else {
      std::string candidate =
          fmt::format("{} {}", rng.Pick(kCompanyWords), rng.Pick(kCompanySuffixes));
      if (rng.Percent(30)) candidate += fmt::format(" {}", rng.Pick(kCities));
      company.name = UniqueName(used, candidate);
    }
    // Numbered by position, so companies that share a name still differ in alias, login URL,
    // e-mail and website.
    const std::string alias = fmt::format("tenant{:04}", i + 1);
    // Braced initialisers are evaluated from left to right, so the draws happen in the order of
    // the members. Moving a member that draws changes the generated data, not just the layout of
    // the JSON.
    json::object record{
        {"instanceUid", company.uid},
        {"name", company.name},
        {"status", rng.Pick(kCompanyStatuses)},
        {"resellerUid", reseller},
        {"subscriptionPlanUid", plans[rng.Below(plans.size())]},
        {"permissions", json::array{"REST", "VSPCAccess"}},
        {"isAlarmDetectEnabled", rng.Percent(70)},
        {"companyServices", json::object{{"isBackupAgentManagementEnabled", rng.Percent(80)},
                                         {"isFileLevelRestoreEnabled", rng.Percent(60)},
                                         {"isBackupServerManagementEnabled", rng.Percent(90)},
                                         {"isVBPublicCloudManagementEnabled", rng.Percent(20)}}},
        {"loginUrl", fmt::format("https://vspc.example.net/login?company={}", alias)},
        {"_embedded",
         json::object{{"organization",
                       json::object{{"instanceUid", company.uid},
                                    {"type", "Company"},
                                    {"name", company.name},
                                    {"alias", alias},
                                    {"taxId", fmt::format("EU{:09}", rng.Below(1'000'000'000))},
                                    {"email", fmt::format("it@{}.example.com", alias)},
                                    {"phone", fmt::format("+49 30 {:07}", rng.Below(10'000'000))},
                                    {"country", 276},
                                    {"city", rng.Pick(kCities)},
                                    {"website", fmt::format("https://{}.example.com", alias)}}}}},
    };
    // The two empty values and `false` fill the places where job records carry owner uid, status
    // and enabled flag. The uid and name must equal those in the JSON text, hence both come from
    // `company`.
    out.push_back(Record{company.uid, company.name, {}, {}, false, json::serialize(record)});
    companies.push_back(std::move(company));
  }
  return companies;
}

// Works like Companies, for the VBO organisations. `servers` must not be empty, because each
// organisation picks one.
std::vector<Organization> VBOOrganizations(Source& rng, std::size_t count,
                                           std::span<const Server> servers,
                                           std::vector<Record>& out) {
  std::vector<Organization> organizations;
  std::set<std::string> used;
  const std::string location = rng.Uuid();
  for (std::size_t i = 0; i < count; ++i) {
    Organization organization{.uid = rng.Uuid(), .name = {}};
    // First true for `i` of 6, so the default six organisations, 0 to 5, all have different names;
    // a seventh would repeat one.
    if (i >= 3 && i % 6 == 0) {
      organization.name = organizations[rng.Below(organizations.size())].name;
    } else {
      std::string word = rng.Pick(kCompanyWords);
      // The word becomes part of a domain name, which cannot hold a space: "Pied Piper" gives
      // "piedpiper.onmicrosoft.com". On a clash UniqueName appends its number after the domain, as
      // in "piedpiper.onmicrosoft.com 2".
      std::erase(word, ' ');
      // Lowers only A to Z, 32 being the distance between the cases in ASCII, and so does not
      // depend on the locale.
      for (char& c : word) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      organization.name = UniqueName(used, fmt::format("{}.onmicrosoft.com", word));
    }
    const Server& server = rng.Pick(servers);
    // Kept in a variable because the registration date is derived from it, 48 hours earlier.
    // Drawing the two separately could register an organisation after its first backup.
    const auto first = Ago(rng, 700);
    json::object record{
        {"instanceUid", organization.uid},
        {"name", organization.name},
        {"type", rng.Percent(85) ? "Office365" : "Hybrid"},
        {"region", rng.Pick(kRegions)},
        {"cloudAuthenticatedMethod", rng.Pick(kAuthMethods)},
        {"protectedServices",
         json::array{"ExchangeOnline", "SharePointOnlineAndOneDriveForBusiness", "TeamsOnline"}},
        {"vb365ServerUid", server.uid},
        {"vb365ServerName", server.name},
        {"locationUid", location},
        {"locationName", "Default location"},
        {"isBackedUp", rng.Percent(90)},
        {"firstBackupTime", Time(rng, first)},
        {"lastBackupTime", Time(rng, Ago(rng, 2))},
        {"registeredBy", "svc-vspc@provider.example.net"},
        {"registrationDate", Time(rng, first - std::chrono::hours{48})},
        {"isRemoving", false},
        {"_embedded",
         json::object{{"organizationDetails", json::object{{"officeName", organization.name},
                                                           {"isTeamsOnline", true},
                                                           {"isExchangeOnline", true},
                                                           {"isSharePointOnline", true}}},
                      {"vb365Server", json::object{{"instanceUid", server.uid},
                                                   {"name", server.name},
                                                   {"version", "7.1.0.1301"}}}}},
    };
    out.push_back(
        Record{organization.uid, organization.name, {}, {}, false, json::serialize(record)});
    organizations.push_back(std::move(organization));
  }
  return organizations;
}

// The organisation a job belongs to; about one job in fifty (and every job when there are no
// organisations) names one that does not exist.
std::string OwnerUid(Source& rng, std::span<const Organization> organizations) {
  // The emptiness test comes first, so Pick is not called on an empty span. A fresh uid matches no
  // organisation, and such a job is left out of the expected counts; it checks that a client copes
  // with a failed join.
  if (organizations.empty() || rng.Percent(2)) return rng.Uuid();
  return rng.Pick(organizations).uid;
}

// Appends `count` VBR jobs to `out`. Status, owner and enabled flag are drawn into variables
// first, because each goes into the JSON text and into the Record and the two must agree.
void VBRJobs(Source& rng, std::size_t count, std::span<const Organization> companies,
             std::vector<Record>& out) {
  std::vector<std::string> backup_servers;
  // One backup server for every eight companies, but at least one, since each job indexes into the
  // list: 12 companies give 1 server, 40 give 5.
  for (std::size_t i = 0; i < std::max<std::size_t>(1, companies.size() / 8); ++i) {
    backup_servers.push_back(rng.Uuid());
  }
  const std::string location = rng.Uuid();
  const std::string site = rng.Uuid();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string uid = rng.Uuid();
    const std::string organization = OwnerUid(rng, companies);
    const std::string status = rng.Pick(kVBRStatuses);
    const bool enabled = rng.Percent(90);
    const auto last_run = Ago(rng, 3);
    // From 60 to 7259 seconds. The end time below is the start plus this value, so "lastDuration"
    // fits the two times, apart from the fractions that Time makes up for each.
    const std::int64_t duration = static_cast<std::int64_t>(60 + rng.Below(7200));
    // Jobs that neither failed nor warned get a JSON null here, not an empty string, so a client
    // has to accept both kinds of value.
    json::value failure = status == "Failed" ? json::value("Error: Connection timed out")
                          : status == "Warning"
                              ? json::value("Warning: Changed block tracking is disabled")
                              : json::value(nullptr);
    // The type inside "name" and the "type" member are separate draws and may differ. The number
    // after it, "001" for the first job, keeps the names distinct within the list.
    json::object record{
        {"instanceUid", uid},
        {"name", fmt::format("{} {:03}", rng.Pick(kJobTypes), i + 1)},
        {"backupServerUid", backup_servers[rng.Below(backup_servers.size())]},
        {"locationUid", location},
        {"siteUid", site},
        {"organizationUid", organization},
        {"status", status},
        {"type", rng.Pick(kJobTypes)},
        {"lastRun", Time(rng, last_run)},
        {"lastEndTime", Time(rng, last_run + std::chrono::seconds{duration})},
        {"lastDuration", duration},
        {"processingRate", static_cast<double>(rng.Below(500'000)) / 100.0 + 0.25},
        {"avgDuration", static_cast<std::int64_t>(60 + rng.Below(7200))},
        {"transferredData", static_cast<std::int64_t>(rng.Below(500'000'000'000ULL))},
        {"bottleneck", rng.Pick(kBottlenecks)},
        {"isEnabled", enabled},
        {"scheduleType", rng.Pick(kScheduleTypes)},
        {"failureMessage", std::move(failure)},
        {"targetType", rng.Percent(70) ? "Local" : "Cloud"},
        {"destination", rng.Pick(kRepositories)},
        {"retentionLimit", static_cast<std::int64_t>(7 + rng.Below(24))},
        {"retentionLimitType", rng.Percent(60) ? "RestorePoints" : "Days"},
        {"isGfsOptionEnabled", rng.Percent(25)},
    };
    out.push_back(Record{uid, {}, organization, status, enabled, json::serialize(record)});
  }
}

// Appends `count` VBO jobs to `out`. A job refers to two owners: the VBO organisation, which goes
// into the Record as its owner, and a company, which appears only in the JSON. The two are drawn
// independently and have nothing to do with each other.
void VBOJobs(Source& rng, std::size_t count, std::span<const Organization> organizations,
             std::span<const Organization> companies, std::span<const Server> servers,
             std::vector<Record>& out) {
  std::vector<std::string> repositories;
  for (std::size_t i = 0; i < 4; ++i) repositories.push_back(rng.Uuid());
  for (std::size_t i = 0; i < count; ++i) {
    const std::string uid = rng.Uuid();
    const std::string organization = OwnerUid(rng, organizations);
    const std::string status = rng.Pick(kVBRStatuses);
    const bool enabled = rng.Percent(90);
    const Server& server = rng.Pick(servers);
    // One index serves both the uid and the name, so a repository uid has the same name in every
    // job.
    const std::size_t repository = rng.Below(repositories.size());
    // Without companies the job still gets a company uid, one that exists nowhere, and the name
    // "Unassigned", so the members are present in any case.
    const Organization company =
        companies.empty() ? Organization{rng.Uuid(), "Unassigned"} : rng.Pick(companies);
    const std::string details = status == "Failed"    ? "Failed to connect to the organization"
                                : status == "Warning" ? "Some items were skipped"
                                : status == "Running" ? "Processing mailboxes"
                                : status == "None"    ? "The job has not run yet"
                                                      : "Processed all items";
    // The status is called "lastStatus" here and "status" in a VBR job, though both fill the same
    // place in the Record.
    json::object record{
        {"instanceUid", uid},
        {"name", fmt::format("Office 365 Backup {:03}", i + 1)},
        {"jobType", rng.Percent(85) ? "BackupJob" : "CopyJob"},
        {"repositoryUid", repositories[repository]},
        {"repositoryName", kRepositories[repository]},
        {"vb365OrganizationUid", organization},
        {"vspcOrganizationUid", company.uid},
        {"vspcOrganizationName", company.name},
        {"vb365ServerUid", server.uid},
        {"vb365ServerName", server.name},
        {"lastRun", Time(rng, Ago(rng, 2))},
        {"nextRun", Time(rng, kNow + std::chrono::seconds{rng.Below(86400)})},
        {"isEnabled", enabled},
        {"isCopyJobAvailable", rng.Percent(40)},
        {"lastStatus", status},
        {"lastStatusDetails", details},
    };
    out.push_back(Record{uid, {}, organization, status, enabled, json::serialize(record)});
  }
}

}  // namespace

Inventory Generate(const InventorySize& size) {
  Source rng(size.seed);
  Inventory inventory;
  std::vector<Server> servers;
  // At least one server, because organisations and jobs pick from the list: 6 organisations give 1
  // server, 25 give 2.
  for (std::size_t i = 0; i < std::max<std::size_t>(1, size.vbo_organizations / 10); ++i) {
    servers.push_back({rng.Uuid(), fmt::format("vb365-{:02}.backup.example.net", i + 1)});
  }
  // The builders append exactly one record per requested item, so the lists do not grow beyond
  // what is reserved.
  List(inventory, Resource::kCompanies).reserve(size.companies);
  List(inventory, Resource::kVBOOrganizations).reserve(size.vbo_organizations);
  List(inventory, Resource::kVBRJobs).reserve(size.vbr_jobs);
  List(inventory, Resource::kVBOJobs).reserve(size.vbo_jobs);
  const auto companies = Companies(rng, size.companies, List(inventory, Resource::kCompanies));
  const auto organizations = VBOOrganizations(rng, size.vbo_organizations, servers,
                                              List(inventory, Resource::kVBOOrganizations));
  // The VBR jobs draw before the VBO jobs. With the same seed, another `vbr_jobs` therefore also
  // changes the VBO jobs, but leaves companies and organisations as they were; another `vbo_jobs`
  // alters none of the other lists.
  VBRJobs(rng, size.vbr_jobs, companies, List(inventory, Resource::kVBRJobs));
  VBOJobs(rng, size.vbo_jobs, organizations, companies, servers,
          List(inventory, Resource::kVBOJobs));
  return inventory;
}

}  // namespace tallisk::sim
