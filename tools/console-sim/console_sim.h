#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"
#include "veeam/inventory.h"

// An in-process stand-in for the service provider console's REST API v3: the token endpoint and
// the four paged lists under "/api/v3/", over HTTP or HTTPS on 127.0.0.1, with an inventory that
// is generated from a seed or read from fixture files, a record of every request, scripted
// faults and outages. Every member function of Simulator is thread-safe: tests call it while the
// server threads answer the client under test.
namespace tallisk::sim {

// The four paged lists are the client's four inventories, as their rows (veeam/inventory.h)
// describe them.
using Resource = veeam::Inventory;

inline constexpr auto kAllResources = veeam::kInventories;

// The list's path below "/api/v3/", e.g. "infrastructure/backupServers/jobs".
constexpr std::string_view ResourcePath(Resource resource) { return RowOf(resource).path; }

// The fixture file of the list inside a fixtures directory: its inventory's name with ".json"
// ("vbr_jobs.json", "vbo_jobs.json", "companies.json", "vbo_organizations.json"). Each holds one
// JSON array of records.
std::string FixtureFile(Resource resource);

// The console version whose record shapes a generated inventory has. Companies changed in 3.6
// (`companyServices` became {hostedServices, remoteServices}, `permissions` went, and
// `isRestAccessEnabled` and `ownerCredentials` came); 3.7 added members to the jobs (`schedule`,
// `siteName`, `locationName`) and to the Office 365 organisations (`mappedOrganizationUid`).
enum class ConsoleVersion { k3_5_1, k3_6, k3_7 };

// "3.5.1", "3.6" or "3.7"; nullopt for anything else.
std::optional<ConsoleVersion> ParseConsoleVersion(std::string_view text);

// Sizes of a generated inventory. The same seed, sizes and version give the same records, byte
// for byte.
struct InventorySize {
  std::uint64_t seed = 1;
  std::size_t companies = 12;
  std::size_t vbo_organizations = 6;
  std::size_t vbr_jobs = 250;
  std::size_t vbo_jobs = 40;
  ConsoleVersion version = ConsoleVersion::k3_7;
  // Percent of the VBR jobs that run on backup servers the provider hosts for its companies
  // (role Hosted or CloudConnect): their organizationUid is the provider's own, which no company
  // bears, and most carry the company they serve in mappedOrganizationUid.
  unsigned hosted_jobs_percent = 40;
};

// Sizes of the lists behind the exporter's data sets (data_sets.h), generated beside the inventory.
struct DataSetSize {
  std::size_t backup_servers = 0;  // 0: one for every three companies, at least four
  std::size_t vb365_servers = 0;   // 0: one for every ten Office 365 organisations, at least two
  std::size_t repositories = 0;    // 0: three per backup server
  std::size_t cloud_rows = 0;      // Cloud Connect usage rows; 0: about one per company
  std::size_t alarms = 0;          // active alarms; 0: three per company
  std::size_t license_rows = 0;    // organisations with licence usage; 0: most of them
};

// The console changing by itself, as over months: each step removes, adds and re-creates (under
// new ids) jobs and organisations, renames organisations, changes job statuses with their
// failure messages and toggles enabled flags. The step rates are percentages of each list
// (rounded, at least one record when above 0). A removed organisation takes its jobs with it; a
// re-created one takes them along under new ids, as a migrated tenant does.
struct ChurnOptions {
  std::chrono::milliseconds period{0};  // between steps on the simulator's clock; 0: no timer
  std::uint64_t seed = 1;               // the same seed and inventory give the same steps
  double jobs_removed = 2;
  double jobs_added = 2;
  double jobs_recreated = 1;
  double statuses_changed = 10;
  double enabled_toggled = 2;
  double organizations_removed = 3;
  double organizations_added = 3;
  double organizations_recreated = 3;
  double organizations_renamed = 3;
  // Percentages of list requests, timer or not: answered 502/503/504 with an HTML body, as a
  // proxy in front of the console does ("failing"), or 403/429/520 with the console's error body
  // ("error"; the console answers every server fault 520). Scripted
  // faults and outages come first; the token endpoint is never touched.
  double failing_pages = 0;
  double error_pages = 0;
  // Percent of list requests answered 200 with the first half of the records asked for, as a
  // console or proxy that cuts pages short does.
  double short_pages = 0;
  // Injected 429 and 503 answers carry "Retry-After: <seconds>"; 0: none.
  int retry_after_seconds = 0;
};

// The console edited while it is read (edits.h): one edit of the VBR jobs every `period`, and
// once, `mass_delete_after` after the start, `mass_delete_percent` of them deleted at once.
struct EditOptions {
  std::chrono::milliseconds period{0};  // 0: no edits
  std::uint64_t seed = 1;
  std::chrono::milliseconds mass_delete_after{0};  // 0: none
  double mass_delete_percent = 0;
};

// What an exporter should show for one VBR job after an edit: its status when it is counted
// (enabled, its company listed); `counted` false when it is not or no longer exists.
struct JobEdit {
  std::int64_t at_ms = 0;  // since the simulator started, on its steady clock
  std::string uid;
  std::string status;
  bool counted = false;
};

struct Options {
  bool tls = false;
  // Where the throwaway CA certificate is written as PEM when `tls` is set. Empty: a temporary
  // file, removed again by Stop.
  std::string ca_file;
  std::uint16_t port = 0;  // 0 picks a free port; see Port()
  // The one account the password grant accepts. Start fails when the password is empty.
  std::string username = "admin";
  std::string password;
  // An account with multi-factor authentication, with the same password: its password grant is
  // answered 200 with an mfa_token and no access_token, as the console does. Empty: none.
  std::string mfa_username = "mfa-admin";
  InventorySize inventory;
  DataSetSize data_sets;
  // When set, the inventory is read from FixtureFile(...) of each list in this directory (a
  // missing file is an empty list) instead of being generated.
  std::string fixtures_dir;
  // When false, GETs are answered without checking the bearer token.
  bool require_token = true;
  std::chrono::seconds token_lifetime{3600};
  // Serve the control surface under "/_sim/" on the same port (the command-line tool does).
  bool control = false;
  int threads = 2;
  ChurnOptions churn;
  EditOptions edits;
};

enum class FaultKind {
  kAccepted,         // 202 without a body, Location naming an asynchronous action
  kStatus,           // `status` with `body` and `content_type`
  kBody,             // 200 with `body` verbatim and `content_type`, e.g. a page with "total":250.0
  kDelay,            // the usual answer, after `delay`
  kHang,             // read the request and never answer (until Stop)
  kClose,            // close the connection without answering
  kRedirect,         // `status` (a 3xx; 302 when `status` is not 3xx) with Location `location`
  kBadLastRun,       // the usual page, its first record's "lastRun" set to "yesterday"
  kWrongKind,        // the usual page, its first record's "name" a number
  kTrailingGarbage,  // the usual page followed by " trailing garbage"
  kTruncated,        // the first half of the usual page
  // The three token faults alter the answer to a grant that succeeds; a refused grant is
  // answered 400 invalid_grant as usual and uses the fault up all the same.
  kCapitalBearer,     // a granted token answer whose token_type is "Bearer"
  kEmptyAccessToken,  // a granted token answer whose access_token is ""
  kNoRefreshToken,    // a granted token answer without refresh_token
  kGzipBomb,          // 200, gzip-encoded: `inflated_bytes` spaces that compress to a few KiB
};

// A scripted answer. Faults are tried in the order added; the first one whose path (and offset,
// when given) matches a request answers it and uses up one of its `times`.
struct Fault {
  std::string path;                    // below "/api/v3/", without query: "token", ...
  std::optional<std::int64_t> offset;  // only requests with this "offset" query value
  int times = 1;                       // kForever: every matching request until ClearFaults
  FaultKind kind = FaultKind::kStatus;
  int status = 500;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};  // waited before any kind of answer
  std::string location;                // kRedirect only
  std::size_t inflated_bytes = 0;      // kGzipBomb only
  std::string retry_after;             // kStatus: a Retry-After header with this value
  static constexpr int kForever = -1;
};

// A fault of `kind` for `path`, the other members at their defaults.
Fault MakeFault(std::string path, FaultKind kind, int times = 1);

// One request as received (control requests under "/_sim/" are not recorded).
struct RecordedRequest {
  std::uint64_t connection = 0;  // the connection's number, 1 for the first one accepted
  std::string method;
  std::string target;  // path and query as on the request line
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;  // as received, after any transfer decoding
};

// The value of the first header named `name` (compared without regard to case).
std::optional<std::string> HeaderValue(const RecordedRequest& request, std::string_view name);

// Enabled jobs per (tenant, status), for the jobs whose organisation exists, organisations of
// equal name summed: what the exporter must report for the inventory as it is now. A VBR job
// whose mappedOrganizationUid names a company counts for that company, any other by its
// organizationUid.
using Counts = std::map<std::pair<std::string, std::string>, std::int64_t>;
struct ExpectedCounts {
  Counts vbr;  // veeam_vbr_jobs: VBR jobs joined with companies
  Counts vbo;  // veeam_vbo_jobs: VBO jobs joined with VBO organisations
};

// What /_sim/state shows: the inventory's generation (one more after each churn step) and the
// counts a truthful exporter serves once it has listed all four lists of that generation.
struct Snapshot {
  std::uint64_t generation = 0;
  ExpectedCounts expected;
  std::uint64_t failing_pages = 0;  // injected so far
  std::uint64_t error_pages = 0;
};

// `veeam_vbr_jobs{status="..",tenant=".."} 5` lines, one per sample, sorted (families by name,
// then by label values), label values escaped as in the Prometheus text format.
std::string ExpectedAsText(const ExpectedCounts& counts);
// {"veeam_vbr_jobs":[{"tenant":..,"status":..,"value":5},...],"veeam_vbo_jobs":[...]}
std::string ExpectedAsJson(const ExpectedCounts& counts);

enum class Outage {
  kNone,
  kHang,    // console requests are read and never answered
  kRefuse,  // the listener is closed; requests on open connections get the connection closed
};

class Simulator {
 public:
  static Result<std::unique_ptr<Simulator>> Start(Options options);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  std::uint16_t Port() const;
  // "http://127.0.0.1:PORT/" or "https://127.0.0.1:PORT/".
  std::string BaseUrl() const;
  // The same server under the host name "localhost", which the TLS certificate covers too: a
  // redirect there goes to another host in the client's eyes.
  std::string LocalhostUrl() const;
  // The CA certificate's PEM file; empty without TLS.
  std::string CaFile() const;

  Status AddFault(
      Fault fault);  // fails on a fault that cannot be answered (kRedirect without location)
  void ClearFaults();
  void SetOutage(Outage outage);  // kNone reopens a closed listener on the same port

  std::vector<RecordedRequest> Requests() const;
  void ClearRequests();
  std::size_t ConnectionsAccepted() const;

  // Makes every access token issued so far invalid (as after a console restart).
  void RevokeTokens();

  ExpectedCounts Expected() const;
  // What /_sim/expected serves: the job counts and the data sets' families together, as sorted
  // sample lines or as JSON ({family: [{label: value, ..., "value": v}]}).
  std::string ExpectedText() const;
  std::string ExpectedJson() const;
  // The generation and its expectation, read together.
  Snapshot Current() const;
  // One churn step now, as the timer takes them; returns the new generation.
  std::uint64_t Churn();
  std::size_t Count(Resource resource) const;
  std::vector<std::string> Uids(Resource resource) const;  // in list order
  // The page body a GET with this limit and offset would be answered with now.
  std::string Page(Resource resource, std::int64_t offset, std::int64_t limit) const;
  // Replaces a whole list by the records of a JSON array (any JSON values).
  Status ReplaceRecords(Resource resource, std::string_view json_array);
  // Renames the company or VBO organisation `uid`.
  Status Rename(std::string_view uid, std::string_view name);
  // Enables or disables the VBR or VBO job `uid`.
  Status SetEnabled(std::string_view uid, bool enabled);
  // Sets the "status" of the VBR job or the "lastStatus" of the VBO job `uid`.
  Status SetJobStatus(std::string_view uid, std::string_view status);

  // The edits logged from entry `from` on (EditOptions), and the number of entries logged so far.
  std::pair<std::vector<JobEdit>, std::size_t> EditsSince(std::size_t from) const;
  // Every VBR job an exporter should count now, with its status.
  std::vector<JobEdit> CountedVBRJobs() const;

  // Closes every connection and the listener and joins the server threads. Idempotent.
  void Stop();

  struct State;  // private to the simulator's sources

 private:
  explicit Simulator(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tallisk::sim
