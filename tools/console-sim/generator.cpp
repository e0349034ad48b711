/*
 * Makes up a whole console inventory from a seed and a set of sizes, as records whose JSON text is
 * serialized once and whose plain fields repeat the values that counting needs without parsing.
 * Generate runs the stages in a fixed order on one shared Source: servers and companies come
 * first, because organisations and jobs refer to them by uid. A stage appends its records to the
 * inventory's list and returns uid and name pairs where later stages need them. Each draw moves
 * those after it, so adding, dropping or reordering one changes what a seed gives from that point
 * on.
 */
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <array>
#include <boost/json.hpp>
#include <chrono>
#include <random>
#include <set>
#include <span>
#include <utility>

#include "inventory.h"
#include "random_source.h"
#include "util/ascii.h"

// Records shaped as the console's answers: every member it sends, those the exporter ignores
// included, null wherever the console writes null (a job that never ran has no times), its own
// enum values in proportions like a provider's, and times in its three forms.
namespace tallisk::sim {
namespace {

namespace json = boost::json;
using std::chrono::sys_seconds;

// A value and its weight: a pick draws by weight.
template <std::size_t N>
using Weighted = std::array<std::pair<const char*, unsigned>, N>;

// Takes weights off the draw until it falls inside one. With weights 80, 8 and 4 the sum is 92; a
// draw of 85 leaves 5 after the first, which is below 8, so the second value comes out. Weights
// need not add up to 100, but their sum must not be zero.
template <std::size_t N>
const char* Draw(Source& rng, const Weighted<N>& table) {
  unsigned sum = 0;
  for (const auto& [value, weight] : table) sum += weight;
  auto draw = static_cast<unsigned>(rng.Below(sum));
  for (const auto& [value, weight] : table) {
    if (draw < weight) return value;
    draw -= weight;
  }
  // Not reached while the draw is below the sum; it gives the function a result on every path.
  return table.back().first;
}

// Forty words and twelve suffixes make 480 names before a city is added, so a large inventory
// leans on the numbers UniqueName appends. Some words hold a space, which VBOOrganizations strips
// for its domain names.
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
// The weights add up to 100, so each reads as a percentage. VBRJobs and SessionTasks compare these
// strings to decide which members are null, so a respelled status has to change there too.
constexpr Weighted<10> kVBRStatuses{{{"Success", 62},
                                     {"Warning", 10},
                                     {"Failed", 6},
                                     {"None", 7},
                                     {"Idle", 6},
                                     {"Running", 5},
                                     {"Starting", 1},
                                     {"Stopping", 1},
                                     {"WaitingRepository", 1},
                                     {"WaitingTape", 1}}};
// The drawn type also becomes the first part of the job's name.
constexpr Weighted<12> kVBRTypes{{{"BackupVm", 50},
                                  {"BackupCopy", 10},
                                  {"SimpleBackupCopy", 5},
                                  {"ReplicationVM", 6},
                                  {"AgentBackupJob", 10},
                                  {"AgentPolicy", 5},
                                  {"BackupToTape", 2},
                                  {"FileToTape", 1},
                                  {"SureBackup", 2},
                                  {"SqlLogBackup", 3},
                                  {"CdpReplicationVM", 1},
                                  {"ObjectStorageBackup", 5}}};
constexpr Weighted<7> kBottlenecks{{{"Source", 30},
                                    {"Proxy", 20},
                                    {"Network", 15},
                                    {"Target", 25},
                                    {"None", 6},
                                    {"SourceWanAccelerator", 2},
                                    {"Unknown", 2}}};
constexpr Weighted<7> kScheduleTypes{{{"Daily", 55},
                                      {"Periodically", 15},
                                      {"Monthly", 5},
                                      {"Continuously", 3},
                                      {"BackupWindow", 4},
                                      {"Chained", 8},
                                      {"NotScheduled", 10}}};
// VBOJobs indexes this with a number from 0 to 3, so it needs at least four entries; VBRJobs picks
// from it freely.
constexpr std::array kRepositories = {"Default Backup Repository", "Cloud Repository",
                                      "SOBR-Performance", "Object Storage (S3)"};
// The texts end in CR LF and one has a line break inside, so a reader of the JSON meets escaped
// control characters.
constexpr std::array kVBRFailures = {
    "Processing web-01 Error: Connection timed out\r\n",
    "Error: Insufficient free space on the repository\r\nJob has failed unexpectedly\r\n",
    "Processing sql-02 Error: Access is denied\r\n"};
constexpr std::array kVBRWarnings = {
    "Processing web-01 Warning: Changed block tracking is disabled\r\n",
    "Warning: The job ran longer than its backup window\r\n"};
// A job that never ran takes nothing from this table; VBOJobs gives it an empty status instead.
constexpr Weighted<8> kVBOStatuses{{{"Success", 70},
                                    {"Warning", 10},
                                    {"Failed", 5},
                                    {"Running", 5},
                                    {"Stopped", 3},
                                    {"Queued", 2},
                                    {"NotConfigured", 2},
                                    {"Disconnected", 3}}};
// These add up to 92, so the first comes out in about 87 of 100 draws, not 80.
constexpr Weighted<3> kVBORegions{{{"Default", 80}, {"Germany", 8}, {"USGovernment", 4}}};
constexpr Weighted<3> kAuthMethods{
    {{"Modern", 70}, {"ModernWithLegacyProtocols", 20}, {"Basic", 10}}};

// Around the inventory's fixed "now", so the same seed gives the same bytes on every run.
const sys_seconds kNow{std::chrono::sys_days{std::chrono::year{2024} / 6 / 3}.time_since_epoch() +
                       std::chrono::hours{6}};

// RFC 3339 in the console's three forms: mostly seven fraction digits and an offset, else three
// digits and "Z", else no fraction and an offset.
std::string Time(Source& rng, sys_seconds at) {
  // Minutes east of UTC; -300 is written as -05:00.
  constexpr std::array kOffsets = {60, 120, 0, -300};
  const unsigned form = static_cast<unsigned>(rng.Below(10));
  // Forms 7 and 8 end in "Z" and must stay in UTC, so they take offset 0 without a draw. Form 9 is
  // the one with an offset and no fraction.
  const int offset = form < 7 || form == 9 ? rng.Pick(kOffsets) : 0;
  // The clock reading is shifted by the offset that is appended later, so the text still names the
  // instant `at`: 06:00 UTC with 120 becomes 08:00:00 and +02:00.
  std::string text = fmt::format("{:%Y-%m-%dT%H:%M:%S}", at + std::chrono::minutes{offset});
  if (form < 7) {
    text += fmt::format(".{:07d}", rng.Below(10'000'000));
  } else if (form < 9) {
    // Returns here because "Z" stands in place of the offset.
    return text + fmt::format(".{:03d}Z", rng.Below(1000));
  }
  // The sign is written by itself and the parts come from the absolute value; dividing -300
  // directly would put a second minus into the hours.
  return text + fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', std::abs(offset) / 60,
                            std::abs(offset) % 60);
}

// A whole second in the last `max_days` days, "now" included: for 3 days it goes back 0 to 259199
// seconds. `max_days` has to be above zero.
sys_seconds Ago(Source& rng, int max_days) {
  return kNow - std::chrono::seconds{rng.Below(static_cast<std::uint64_t>(max_days) * 86400)};
}

// The insert is both the test and the record of the name. A candidate met for the third time fails
// as itself and with " 2", and comes back with " 3".
std::string UniqueName(std::set<std::string>& used, const std::string& candidate) {
  std::string name = candidate;
  for (int n = 2; !used.insert(name).second; ++n) name = fmt::format("{} {}", candidate, n);
  return name;
}

// The value is an argument, so it is built, and its draws are made, even when null is returned. It
// must therefore be valid to build for an absent member too.
json::value Maybe(bool present, json::value value) {
  return present ? std::move(value) : json::value(nullptr);
}

// A member present `percent` times in a hundred whose value draws too: its presence is drawn
// first, then the value. Written as Maybe(rng.Percent(p), <value>) the order of the two draws
// would be the compiler's, and a seed would give other answers from a clang build than from a
// g++ one.
template <class MakeValue>
json::value MaybeDrawn(Source& rng, unsigned percent, MakeValue&& make) {
  const bool present = rng.Percent(percent);
  // make() runs for an absent member as well, so whether the member is present does not shift the
  // draws after it.
  return Maybe(present, make());
}

struct Server {
  std::string uid;
  std::string name;
};

// Stands for companies and for Microsoft 365 organisations alike. Functions that take a list of
// each would compile with the two swapped, so mind the order of the arguments.
struct Organization {
  std::string uid;
  std::string name;
};

// The 3.5.1 shape: three flat flags, where later versions nest theirs in two objects.
json::object Services351(Source& rng) {
  return {{"isBackupAgentManagementEnabled", rng.Percent(80)},
          {"isFileLevelRestoreEnabled", rng.Percent(60)},
          {"isBackupServerManagementEnabled", rng.Percent(90)}};
}

// Either half can be null independently of the other, so a company may have both, one or neither.
// Flags are drawn only for a half that exists, so the number of draws varies from company to
// company.
json::value Services36(Source& rng, const std::string& site) {
  json::value hosted = nullptr;
  if (rng.Percent(70)) {
    hosted = json::object{
        {"isBackupResourcesEnabled", true},
        {"backupResources", json::array{json::object{{"siteUid", site},
                                                     {"cloudRepositoryName", "Cloud Repository"},
                                                     {"storageQuota", 1099511627776},
                                                     {"isStorageQuotaUnlimited", false}}}},
        {"isNativeReplicationResourcesEnabled", rng.Percent(20)},
        {"isVcdReplicationResourcesEnabled", false},
        {"isVbPublicCloudResourcesEnabled", rng.Percent(10)}};
  }
  json::value remote = nullptr;
  if (rng.Percent(60)) {
    remote = json::object{{"isBackupAgentsManagementEnabled", rng.Percent(80)},
                          {"isBackupServersManagementEnabled", rng.Percent(90)},
                          {"isVb365ServersManagementEnabled", rng.Percent(40)},
                          {"isVbPublicCloudManagementEnabled", rng.Percent(20)}};
  }
  return json::object{{"hostedServices", std::move(hosted)}, {"remoteServices", std::move(remote)}};
}

std::vector<Organization> Companies(Source& rng, const InventorySize& size, const std::string& site,
                                    std::vector<Record>& out) {
  std::vector<Organization> companies;
  std::set<std::string> used;
  // One reseller and three plans are shared by all companies, so their uids repeat across records
  // as references do.
  const std::string reseller = rng.Uuid();
  const std::array plans = {rng.Uuid(), rng.Uuid(), rng.Uuid()};
  // The version steers the draws as well as the shape: Expired takes an extra draw and the
  // services differ, so one seed gives different data for 3.5.1 and for later versions.
  const bool old_shape = size.version == ConsoleVersion::k3_5_1;
  for (std::size_t i = 0; i < size.companies; ++i) {
    Organization company{.uid = rng.Uuid(), .name = {}};
    // Every eighth company bears the name of an earlier one, as tenants registered twice do.
    if (i >= 4 && i % 8 == 0) {
      // Goes round UniqueName on purpose. The first repeat is at i = 8, when eight earlier
      // companies can be picked, so code that keys companies by name instead of uid meets a clash.
      company.name = companies[rng.Below(companies.size())].name;
    } else {
      // One draw after the other: the order in which a call's arguments are evaluated is the
      // compiler's, and a seed gives the same names whichever compiler built the simulator.
      const auto& word = rng.Pick(kCompanyWords);
      std::string candidate = fmt::format("{} {}", word, rng.Pick(kCompanySuffixes));
      if (rng.Percent(30)) candidate += fmt::format(" {}", rng.Pick(kCities));
      company.name = UniqueName(used, candidate);
    }
    // Built from the position, so it differs even between companies that share a name: i = 8 gives
    // tenant0009.
    const std::string alias = fmt::format("tenant{:04}", i + 1);
    // Up to 3.6.1 a company could also be Expired or half created; later only these two are used.
    const char* status = rng.Percent(90)                ? "Active"
                         : old_shape && rng.Percent(50) ? "Expired"
                                                        : "Disabled";
    // Items in a braced list are evaluated from left to right, so the draws inside have a fixed
    // order. Moving a member that draws changes the data for a given seed.
    json::object record{
        {"instanceUid", company.uid},
        {"name", company.name},
        {"status", status},
        {"resellerUid", Maybe(rng.Percent(25), json::string(reseller))},
        {"subscriptionPlanUid",
         MaybeDrawn(rng, 70, [&] { return json::string(plans[rng.Below(3)]); })},
    };
    // The object keeps the order of insertion, so members added from here on follow those above in
    // the serialized text.
    if (old_shape) record["permissions"] = json::array{"REST"};
    record["isAlarmDetectEnabled"] = rng.Percent(70);
    record["companyServices"] = old_shape ? json::value(Services351(rng)) : Services36(rng, site);
    if (!old_shape) {
      record["isRestAccessEnabled"] = rng.Percent(30);
      record["ownerCredentials"] =
          json::object{{"userName", fmt::format("{}\\admin", alias)}, {"password", nullptr}};
    }
    record["loginUrl"] = fmt::format("https://vspc.example.net/login?company={}", alias);
    record["_embedded"] = nullptr;  // filled only when the request asks expand=Organization
    // Owner, assignment and status stay empty and enabled stays false in the plain fields; a
    // company's status is found only in its JSON.
    out.push_back(Record{company.uid, company.name, {}, {}, {}, false, json::serialize(record)});
    // Moved last, because the record above still reads the uid and the name.
    companies.push_back(std::move(company));
  }
  return companies;
}

std::vector<Organization> VBOOrganizations(Source& rng, const InventorySize& size,
                                           std::span<const Server> servers,
                                           std::span<const Organization> companies,
                                           std::vector<Record>& out) {
  std::vector<Organization> organizations;
  std::set<std::string> used;
  const std::string location = rng.Uuid();
  for (std::size_t i = 0; i < size.vbo_organizations; ++i) {
    Organization organization{.uid = rng.Uuid(), .name = {}};
    if (i >= 3 && i % 6 == 0) {
      // Repeats the name of an earlier organisation without asking `used`; the first time is at i
      // = 6.
      organization.name = organizations[rng.Below(organizations.size())].name;
    } else {
      // A copy, so that it can be changed: "Blue Sun" becomes "bluesun" and then
      // bluesun.onmicrosoft.com. With forty words, more than forty distinct names can only come
      // from the appended numbers.
      std::string word = rng.Pick(kCompanyWords);
      std::erase(word, ' ');
      for (char& c : word) c = util::AsciiLower(c);
      organization.name = UniqueName(used, fmt::format("{}.onmicrosoft.com", word));
    }
    const Server& server = rng.Pick(servers);
    const bool on_premises = rng.Percent(8);
    const bool backed_up = rng.Percent(90);
    // Used for both the first backup and the registration, so the two name one instant even when
    // Time writes them in different forms.
    const auto first = Ago(rng, 700);
    json::array services{"ExchangeOnline", "SharePointOnlineAndOneDriveForBusiness"};
    if (rng.Percent(60)) services.emplace_back("MicrosoftTeams");
    if (rng.Percent(20)) services.emplace_back("MicrosoftTeamsChats");
    // An on-premises organisation has neither region nor authentication method, and no draw is
    // made for them; its type also skips the draw between the two other kinds.
    json::object record{
        {"instanceUid", organization.uid},
        {"name", organization.name},
        {"type", on_premises       ? "OnPremises"
                 : rng.Percent(95) ? "Microsoft365"
                                   : "Hybrid"},
        {"region", on_premises ? json::value(nullptr) : json::value(Draw(rng, kVBORegions))},
        {"cloudAuthenticatedMethod",
         on_premises ? json::value(nullptr) : json::value(Draw(rng, kAuthMethods))},
        {"protectedServices", std::move(services)},
        {"vb365ServerUid", server.uid},
        {"vb365ServerName", server.name},
        {"locationUid", Maybe(rng.Percent(90), json::string(location))},
        {"locationName", "Headquarters"},
        {"isBackedUp", backed_up},
        {"firstBackupTime", Maybe(backed_up, json::string(Time(rng, first)))},
        {"lastBackupTime", Maybe(backed_up, json::string(Time(rng, Ago(rng, 2))))},
        {"registeredBy", Maybe(rng.Percent(80), "svc-vspc@provider.example.net")},
        {"registrationDate", MaybeDrawn(rng, 95, [&] { return json::string(Time(rng, first)); })},
        {"isRemoving", false},
        {"isJobSchedulingEnabled", rng.Percent(85)},
        {"_embedded", nullptr},
    };
    // Follows the null drawn for the uid above, so the location's uid and name are either both set
    // or both null.
    if (record["locationUid"].is_null()) record["locationName"] = nullptr;
    if (size.version == ConsoleVersion::k3_7) {
      const bool mapped = !companies.empty() && rng.Percent(70);
      // Null when the organisation is not mapped, which is also the case whenever there are no
      // companies to pick from.
      const Organization* company = mapped ? &rng.Pick(companies) : nullptr;
      // The inner choice is needed because Maybe's argument is evaluated even for an unmapped
      // organisation, where `company` is null.
      record["mappedOrganizationUid"] = Maybe(mapped, json::string(mapped ? company->uid : ""));
      record["mappedOrganizationName"] = Maybe(mapped, json::string(mapped ? company->name : ""));
    }
    out.push_back(
        Record{organization.uid, organization.name, {}, {}, {}, false, json::serialize(record)});
    organizations.push_back(std::move(organization));
  }
  return organizations;
}

// The organisation a job belongs to; about one job in fifty (and every job when there are no
// organisations) names one that does not exist.
std::string OwnerUid(Source& rng, std::span<const Organization> organizations) {
  // Emptiness is tested first, so Pick gets a list with something in it. The fresh uid matches no
  // organisation of the list, which gives readers a dangling reference to cope with.
  if (organizations.empty() || rng.Percent(2)) return rng.Uuid();
  return rng.Pick(organizations).uid;
}

// A Backup & Replication server: its owner (a company, or the provider for a server it hosts)
// and whether the provider hosts it.
struct BackupServer {
  std::string uid;
  std::string owner;
  // Decides how a job on this server looks: a hosted one has a site and the target type "Cloud".
  bool hosted = false;
};

// Tasks agree with the job's status: none for "None", otherwise one to three, and for "Failed" the
// first one failed while the others succeeded.
json::array SessionTasks(Source& rng, const std::string& status, sys_seconds started) {
  json::array tasks;
  const std::size_t count = status == "None" ? 0 : 1 + rng.Below(3);
  for (std::size_t i = 0; i < count; ++i) {
    // 30 to 1829 seconds. The end time is the start plus this same number, so the three members
    // agree.
    const auto duration = static_cast<std::int64_t>(30 + rng.Below(1800));
    tasks.push_back(json::object{
        {"instanceUid", rng.Uuid()},
        {"objectName", fmt::format("vm-{:03}", rng.Below(1000))},
        {"status", status == "Failed" && i == 0 ? "Failed" : "Success"},
        {"startTime", Time(rng, started)},
        {"endTime", Time(rng, started + std::chrono::seconds{duration})},
        {"duration", duration},
        {"processedSize", static_cast<std::int64_t>(rng.Below(100'000'000'000ULL))},
        {"failureMessage", nullptr},
    });
  }
  return tasks;
}

void VBRJobs(Source& rng, const InventorySize& size, std::span<const Organization> companies,
             const std::string& provider, std::vector<Record>& out) {
  // Servers the companies own, each one company's, and a few the provider hosts for them all.
  std::vector<BackupServer> owned;
  std::vector<BackupServer> hosted;
  // One server for four companies, so 40 companies give 10; the minimum of one keeps the pick
  // below valid when there are few companies or none. OwnerUid can name an unknown owner, which
  // then holds for all jobs of that server.
  for (std::size_t i = 0; i < std::max<std::size_t>(1, companies.size() / 4); ++i) {
    owned.push_back({rng.Uuid(), OwnerUid(rng, companies), false});
  }
  for (std::size_t i = 0; i < 2; ++i) hosted.push_back({rng.Uuid(), provider, true});
  const std::string location = rng.Uuid();
  const std::string site = rng.Uuid();
  for (std::size_t i = 0; i < size.vbr_jobs; ++i) {
    const std::string uid = rng.Uuid();
    // 0 puts no job on a hosted server, and 100 puts all of them there.
    const bool on_hosted = rng.Below(100) < size.hosted_jobs_percent;
    const BackupServer& server = on_hosted ? rng.Pick(std::span<const BackupServer>(hosted))
                                           : rng.Pick(std::span<const BackupServer>(owned));
    // A hosted server's job is assigned to the company it serves; a few are left unassigned or
    // name a company deleted since. Jobs of a company's own server are rarely assigned.
    std::string mapped;
    // Left empty, this becomes null in the JSON. The provider is not a company, so an unassigned
    // job on a hosted server has no company as its tenant.
    if (on_hosted ? rng.Percent(90) : rng.Percent(5)) mapped = OwnerUid(rng, companies);
    const std::string status = Draw(rng, kVBRStatuses);
    // The members below follow from the status, so that a record does not contradict itself, such
    // as an end time on a job that never ran.
    const bool never_ran = status == "None";
    const bool running = status == "Running" || status == "Starting";
    // Idle jobs are disabled more often than not; other jobs are enabled in 92 of 100 cases.
    const bool enabled = status == "Idle" ? rng.Percent(40) : rng.Percent(92);
    const auto last_run = Ago(rng, 3);
    // 60 to 7259 seconds, used for both the duration and the end time, so that the end minus the
    // start gives the duration.
    const auto duration = static_cast<std::int64_t>(60 + rng.Below(7200));
    // Only 3.7 knows this type, and only there is the extra draw made, so from the first job on a
    // seed's data differs from that for 3.6.
    const std::string type = size.version == ConsoleVersion::k3_7 && rng.Percent(1)
                                 ? "SobrMaintenance"
                                 : Draw(rng, kVBRTypes);
    // A message is drawn for Failed and Warning alone; other statuses get null and leave the
    // Source untouched.
    json::value failure = status == "Failed"    ? json::value(rng.Pick(kVBRFailures))
                          : status == "Warning" ? json::value(rng.Pick(kVBRWarnings))
                                                : json::value(nullptr);
    // Guards the end time, durations, rate and transferred data. A Running or Starting job has a
    // last run but null for these, while Idle, Stopping and the two waiting statuses count as
    // ended.
    const bool ended = !never_ran && !running;
    json::object record{
        {"instanceUid", uid},
        {"uniqueUid", rng.Uuid()},
        {"name", fmt::format("{} {:03}", type, i + 1)},
        {"description", Maybe(rng.Percent(30), "Created by Veeam Backup & Replication")},
        {"createdBy", rng.Percent(80) ? "BACKUP\\Administrator" : "svc-backup"},
        {"creationTime",
         MaybeDrawn(rng, 95, [&] { return json::string(Time(rng, Ago(rng, 900))); })},
        {"backupServerUid", server.uid},
        {"locationUid", location},
        {"siteUid", Maybe(server.hosted, json::string(site))},
        {"organizationUid", server.owner},
        {"mappedOrganizationUid", Maybe(!mapped.empty(), json::string(mapped))},
        {"status", status},
        {"type", type},
        {"lastRun", Maybe(!never_ran, json::string(Time(rng, last_run)))},
        {"lastEndTime",
         Maybe(ended, json::string(Time(rng, last_run + std::chrono::seconds{duration})))},
        {"lastDuration", Maybe(ended, duration)},
        {"processingRate", Maybe(ended, static_cast<double>(rng.Below(500'000)) / 100.0 + 0.25)},
        {"avgDuration", Maybe(ended, static_cast<std::int64_t>(60 + rng.Below(7200)))},
        {"transferredData", Maybe(ended, static_cast<std::int64_t>(rng.Below(500'000'000'000ULL)))},
        {"bottleneck", never_ran ? "None" : Draw(rng, kBottlenecks)},
        {"isEnabled", enabled},
        {"scheduleType", Draw(rng, kScheduleTypes)},
        {"failureMessage", std::move(failure)},
        {"targetType", server.hosted     ? "Cloud"
                       : rng.Percent(85) ? "Local"
                                         : "Cloud"},
        {"destination", MaybeDrawn(rng, 97, [&] { return json::value(rng.Pick(kRepositories)); })},
        {"retentionLimit",
         MaybeDrawn(rng, 95,
                    [&] { return json::value(static_cast<std::int64_t>(7 + rng.Below(24))); })},
        {"retentionLimitType", rng.Percent(60) ? "RestorePoints" : "Days"},
        {"isGfsOptionEnabled", rng.Percent(25)},
        {"backupChainSize",
         Maybe(!never_ran, static_cast<std::int64_t>(rng.Below(5'000'000'000'000ULL)))},
        {"lastSessionTasks", SessionTasks(rng, status, last_run)},
    };
    if (size.version == ConsoleVersion::k3_7) {
      // Takes the enabled flag and the schedule type already in the record instead of drawing
      // again, so the nested object cannot disagree with the members outside it.
      record["schedule"] =
          Maybe(rng.Percent(80), json::object{{"isEnabled", enabled},
                                              {"scheduleType", record["scheduleType"]},
                                              {"timeOfDay", "22:00"},
                                              {"retryCount", 3}});
    }
    // The plain fields must hold the same owner, assignment, status and enabled flag as the JSON:
    // counting reads the fields, while clients see the text. The name is left to the JSON.
    out.push_back(Record{uid, {}, server.owner, mapped, status, enabled, json::serialize(record)});
  }
}

// Needs at least one server, while organisations and companies may both be empty: the owner is
// then an unknown uid and the company members are null.
void VBOJobs(Source& rng, const InventorySize& size, std::span<const Organization> organizations,
             std::span<const Organization> companies, std::span<const Server> servers,
             std::vector<Record>& out) {
  std::vector<std::string> repositories;
  // The count has to match the names in kRepositories, because one index picks both the uid and
  // the name.
  for (std::size_t i = 0; i < 4; ++i) repositories.push_back(rng.Uuid());
  const std::string agent = rng.Uuid();
  for (std::size_t i = 0; i < size.vbo_jobs; ++i) {
    const std::string uid = rng.Uuid();
    const std::string organization = OwnerUid(rng, organizations);
    // A job that never ran has no status and no times.
    const bool never_ran = rng.Percent(5);
    // Empty in the record's field but null in the JSON, where the status and its details are
    // guarded by `never_ran`.
    const std::string status = never_ran ? "" : Draw(rng, kVBOStatuses);
    const bool enabled = rng.Percent(90);
    const Server& server = rng.Pick(servers);
    const std::size_t repository = rng.Below(repositories.size());
    const bool assigned = !companies.empty() && rng.Percent(90);
    // An unassigned job gets an empty organisation, so the uid and name can still be read when
    // Maybe builds its arguments and then drops them.
    const Organization company = assigned ? rng.Pick(companies) : Organization{};
    const std::string details = status == "Failed"    ? "Failed to connect to the organization"
                                : status == "Warning" ? "Some items were skipped"
                                : status == "Running" ? "Processing mailboxes"
                                : status.empty()      ? ""
                                                      : "Processed all items";
    // Stays an empty array, not null, unless the job failed or warned; then it holds one entry
    // with the same text as the status details.
    json::array log;
    if (status == "Failed" || status == "Warning") {
      log.push_back(json::object{{"message", details}, {"logType", status}});
    }
    // Times lie on both sides of the fixed "now": the last run within the two days before it, the
    // next run within the day after it.
    json::object record{
        {"instanceUid", uid},
        {"name", fmt::format("Office 365 Backup {:03}", i + 1)},
        {"jobType", rng.Percent(85) ? "BackupJob" : "CopyJob"},
        {"repositoryUid", repositories[repository]},
        {"repositoryName", kRepositories[repository]},
        {"vb365OrganizationUid", organization},
        {"vspcOrganizationUid", Maybe(assigned, json::string(company.uid))},
        {"vspcOrganizationName", Maybe(assigned, json::string(company.name))},
        {"vb365ServerUid", server.uid},
        {"vb365ServerName", server.name},
        {"lastRun", Maybe(!never_ran, json::string(Time(rng, Ago(rng, 2))))},
        {"nextRun",
         Maybe(!never_ran, json::string(Time(rng, kNow + std::chrono::seconds{rng.Below(86400)})))},
        {"isEnabled", enabled},
        {"isCopyJobAvailable", rng.Percent(40)},
        {"lastStatus", Maybe(!never_ran, json::string(status))},
        {"lastStatusDetails", Maybe(!never_ran, json::string(details))},
        {"scheduleEditingAvailable", true},
        {"managementAgentUid", agent},
        {"lastErrorLogRecords", std::move(log)},
    };
    if (size.version == ConsoleVersion::k3_7) {
      record["siteName"] = nullptr;
      record["locationName"] = "Headquarters";
    }
    // The owner field is the Microsoft 365 organisation, not a company as for most VBR jobs. The
    // assigned company is in the JSON alone, and the assignment field stays empty.
    out.push_back(Record{uid, {}, organization, {}, status, enabled, json::serialize(record)});
  }
}

}  // namespace

// Matches the whole text, so "3.6.1" or a trailing space gives nothing and the caller has to deal
// with it.
std::optional<ConsoleVersion> ParseConsoleVersion(std::string_view text) {
  if (text == "3.5.1") return ConsoleVersion::k3_5_1;
  if (text == "3.6") return ConsoleVersion::k3_6;
  if (text == "3.7") return ConsoleVersion::k3_7;
  return std::nullopt;
}

Inventory Generate(const InventorySize& size) {
  // The only source of chance here, so equal sizes, version and seed give an equal inventory.
  Source rng(size.seed);
  Inventory inventory;
  std::vector<Server> servers;
  // One server for ten organisations, rounded down: 25 give 2. The minimum of one is what lets the
  // later stages pick a server without a check.
  for (std::size_t i = 0; i < std::max<std::size_t>(1, size.vbo_organizations / 10); ++i) {
    servers.push_back({rng.Uuid(), fmt::format("vb365-{:02}.backup.example.net", i + 1)});
  }
  // The provider's own organisation: the owner of the servers it hosts, never a company.
  const std::string provider = rng.Uuid();
  const std::string site = rng.Uuid();
  List(inventory, Resource::kCompanies).reserve(size.companies);
  List(inventory, Resource::kVBOOrganizations).reserve(size.vbo_organizations);
  List(inventory, Resource::kVBRJobs).reserve(size.vbr_jobs);
  List(inventory, Resource::kVBOJobs).reserve(size.vbo_jobs);
  // Has to come before the other stages: organisations are mapped to these companies, and jobs are
  // owned by or assigned to them.
  const auto companies = Companies(rng, size, site, List(inventory, Resource::kCompanies));
  const auto organizations =
      VBOOrganizations(rng, size, servers, companies, List(inventory, Resource::kVBOOrganizations));
  VBRJobs(rng, size, companies, provider, List(inventory, Resource::kVBRJobs));
  // Comes last because it needs the organisations as owners and the companies as assignments, in
  // that order of arguments.
  VBOJobs(rng, size, organizations, companies, servers, List(inventory, Resource::kVBOJobs));
  return inventory;
}

}  // namespace tallisk::sim
