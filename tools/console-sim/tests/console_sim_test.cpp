/*
 * Drives running simulators with libcurl over real sockets and compares what they serve with what
 * their C++ interface reports. Tests start simulators of their own, so they share no state and can
 * run in any order. Client sends the requests, Login gets a token, and ListUrl and ListAll read
 * the pages. The churn tests rebuild the expected counts from the listed pages with JoinListed,
 * which checks the simulator's own sum against an independent one.
 */
#include "console_sim.h"

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tallisk::sim {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The outcome of one request. `status` stays 0 when no HTTP answer arrived, so a refused
// connection or a failed handshake is told by `code`.
struct Answer {
  long status = 0;
  std::string body;
  std::string content_encoding;
  std::string location;
  CURLcode code = CURLE_OK;
};

// Lets unique_ptr release the handle through curl's own function, which also closes the connection
// the handle kept open.
struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
// A header list is a chain of separately allocated nodes, and this function frees the whole chain
// from its head.
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// One curl handle per client, so its requests share a connection as the exporter's would.
class Client {
 public:
  explicit Client(std::string ca_file = {})
      : curl_(curl_easy_init()), ca_file_(std::move(ca_file)) {}

  // An empty token still sends the header, with nothing after Bearer. curl keeps only a pointer to
  // the list, so `headers` has to live until Send returns.
  Answer Get(const std::string& url, const std::string& token, bool gzip = false) {
    std::unique_ptr<curl_slist, ListDeleter> headers(
        curl_slist_append(nullptr, ("Authorization: Bearer " + token).c_str()));
    // A handle remembers its options from one request to the next; without this line a Get after a
    // Post would go out as a POST again.
    curl_easy_setopt(curl_.get(), CURLOPT_HTTPGET, 1L);
    return Send(url, headers.get(), gzip);
  }

  Answer Post(const std::string& url, const std::string& form) {
    std::unique_ptr<curl_slist, ListDeleter> headers(
        curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"));
    // Also switches the handle to POST. curl does not copy the text, so `form` must stay alive
    // until the transfer is over, which the call to Send below ensures.
    curl_easy_setopt(curl_.get(), CURLOPT_POSTFIELDS, form.c_str());
    return Send(url, headers.get(), false);
  }

 private:
  // curl calls this once for each chunk of the body, so it appends. Returning anything but the
  // full size would abort the transfer.
  static size_t Collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  }
  // curl passes one header line per call, without a terminating null but with its line end, so the
  // string is built from the length and CR and LF are stripped from the value.
  static size_t CollectHeader(char* data, size_t size, size_t count, void* out) {
    std::string line(data, size * count);
    if (line.rfind("Location:", 0) == 0) {
      auto* answer = static_cast<Answer*>(out);
      // 9 is the length of "Location:", so the rest of the line is the value with its leading
      // blank.
      answer->location = line.substr(9);
      std::erase_if(answer->location, [](char c) { return c == ' ' || c == '\r' || c == '\n'; });
    }
    if (line.rfind("Content-Encoding:", 0) == 0 || line.rfind("content-encoding:", 0) == 0) {
      auto* answer = static_cast<Answer*>(out);
      // 17 is the length of "Content-Encoding:", the same in both spellings tested above.
      answer->content_encoding = line.substr(17);
      std::erase_if(answer->content_encoding,
                    [](char c) { return c == ' ' || c == '\r' || c == '\n'; });
    }
    return size * count;
  }

  // Runs one transfer on the shared handle. The pointers to `answer` that stay behind in the
  // handle are set anew here before the next transfer uses them.
  Answer Send(const std::string& url, curl_slist* headers, bool gzip) {
    Answer answer;
    CURL* curl = curl_.get();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // With "gzip" curl asks for compression and undoes it, so `body` is plain text while
    // `content_encoding` still tells how it travelled. nullptr sends no Accept-Encoding and clears
    // the setting of an earlier request.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, gzip ? "gzip" : nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CollectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
    // Turns an answer that never comes into a failed request after 20 seconds instead of a test
    // that hangs.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    // Keeps a proxy set in the environment from taking requests meant for 127.0.0.1.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // Without a CA file curl keeps its default trust store, which does for plain HTTP.
    if (!ca_file_.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file_.c_str());
    answer.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
  }

  std::unique_ptr<CURL, EasyDeleter> curl_;
  std::string ca_file_;
};

// Holds characters that mean something in a form (&, =, +, % and a space) and a letter outside
// ASCII, so a login works only if the escaping here and the decoding in the simulator agree.
constexpr const char* kPassword = "p&ss=w+rd %ü";

// Sets the password, without which Start refuses. A failed start is recorded with its message and
// gives nullptr, so callers must assert on the result before using it.
std::unique_ptr<Simulator> StartSimulator(Options options = {}) {
  options.password = kPassword;
  auto simulator = Simulator::Start(std::move(options));
  EXPECT_TRUE(simulator.has_value()) << (simulator ? "" : simulator.error().message);
  return simulator ? std::move(*simulator) : nullptr;
}

// A space becomes %20 and a plus %2B, so the plus is not read back as a space. curl allocates the
// result, hence the copy and the curl_free.
std::string Escaped(std::string_view text) {
  char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  std::string out(escaped);
  curl_free(escaped);
  return out;
}

std::string PasswordForm() {
  return "grant_type=password&password=" + Escaped(kPassword) + "&username=admin";
}

// Text that is not valid JSON makes parse throw, which fails the calling test.
boost::json::object Json(const std::string& text) { return boost::json::parse(text).as_object(); }

// Costs one request, which Requests also records: a test that counts requests has to include it.
std::string Login(Client& client, const Simulator& simulator) {
  Answer answer = client.Post(simulator.BaseUrl() + "api/v3/token", PasswordForm());
  EXPECT_EQ(answer.status, 200) << answer.body;
  return std::string(Json(answer.body)["access_token"].as_string());
}

// The limit is fixed at 100 and the offset counts records, not pages: offset 200 asks for records
// 200 to 299.
std::string ListUrl(const Simulator& simulator, Resource resource, std::int64_t offset) {
  return simulator.BaseUrl() + "api/v3/" + std::string(ResourcePath(resource)) +
         "?limit=100&offset=" + std::to_string(offset);
}

// Reads 250 jobs in pages of 100: two full pages, one of 50, then offsets 250 and 900 at and
// beyond the end, which must give status 200 with no records and still a total of 250.
TEST(ConsoleSimTest, PagesHonourLimitAndOffsetOnOneConnection) {
  Options options;
  options.inventory.vbr_jobs = 250;
  auto simulator = StartSimulator(options);
  ASSERT_TRUE(simulator);
  Client client;
  const std::string token = Login(client, *simulator);

  struct Case {
    std::int64_t offset;
    std::int64_t count;
    bool gzip;
  };
  // Gathers the ids across all pages, so the comparison after the loop catches a record skipped,
  // repeated or out of order at a page boundary.
  std::vector<std::string> listed;
  for (const Case& c : {Case{0, 100, true}, Case{100, 100, false}, Case{200, 50, true},
                        Case{250, 0, false}, Case{900, 0, true}}) {
    SCOPED_TRACE(c.offset);
    Answer answer = client.Get(ListUrl(*simulator, Resource::kVBRJobs, c.offset), token, c.gzip);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.content_encoding, c.gzip ? "gzip" : "");
    // curl has already undone any compression, so gzipped and plain answers must both equal the
    // text from Page.
    EXPECT_EQ(answer.body, simulator->Page(Resource::kVBRJobs, c.offset, 100));
    auto page = Json(answer.body);
    const auto& paging = page["meta"].as_object().at("pagingInfo").as_object();
    EXPECT_EQ(paging.at("total").as_int64(), 250);
    EXPECT_EQ(paging.at("count").as_int64(), c.count);
    EXPECT_EQ(paging.at("offset").as_int64(), c.offset);
    for (const auto& job : page["data"].as_array()) {
      listed.emplace_back(job.as_object().at("instanceUid").as_string());
    }
  }
  EXPECT_THAT(listed, ElementsAreArray(simulator->Uids(Resource::kVBRJobs)));

  // A compressed page is not served from before an edit.
  ASSERT_TRUE(simulator->SetEnabled(listed[5], false));
  Answer edited = client.Get(ListUrl(*simulator, Resource::kVBRJobs, 0), token, true);
  EXPECT_EQ(edited.body, simulator->Page(Resource::kVBRJobs, 0, 100));
  EXPECT_THAT(edited.body, HasSubstr(R"("isEnabled":false)"));

  // Login and listings went through one Client, so a second connection would mean that the
  // simulator had closed the first between requests.
  EXPECT_EQ(simulator->ConnectionsAccepted(), 1u);
  const auto requests = simulator->Requests();
  // One login, five pages and one more page after the edit make 7; entry 0 is the login and entry
  // 1 the first page.
  ASSERT_EQ(requests.size(), 7u);
  EXPECT_EQ(requests[1].target, "/api/v3/infrastructure/backupServers/jobs?limit=100&offset=0");
  // The client sent "Authorization"; asking in lower case shows that the lookup ignores case.
  EXPECT_EQ(HeaderValue(requests[1], "authorization"), "Bearer " + token);
  EXPECT_EQ(requests[0].body, PasswordForm());
}

// Two simulators with seed 7 must serve equal pages, and one with seed 8 must differ from them in
// each list.
TEST(ConsoleSimTest, GeneratedInventoryIsDeterministicAndFilled) {
  Options options;
  options.inventory.seed = 7;
  auto first = StartSimulator(options);
  auto second = StartSimulator(options);
  options.inventory.seed = 8;
  auto other = StartSimulator(options);
  ASSERT_TRUE(first && second && other);
  for (Resource resource : kAllResources) {
    const std::string page = first->Page(resource, 0, 1000);
    EXPECT_EQ(page, second->Page(resource, 0, 1000));
    EXPECT_NE(page, other->Page(resource, 0, 1000));
    // Two quotes in a row would appear wherever a text member is empty, so searching the raw page
    // covers all members without naming them.
    EXPECT_THAT(page, ::testing::Not(HasSubstr("\"\"")))
        << "an empty text member in " << ResourcePath(resource);
  }
  const auto expected = first->Expected();
  EXPECT_FALSE(expected.vbr.empty());
  EXPECT_FALSE(expected.vbo.empty());
}

// Starts with nothing generated and puts in records by hand, so the counts can be followed by eye.
// c1 and c2 are both called Acme, so their jobs add up under one name.
TEST(ConsoleSimTest, ExpectedCountsJoinEnabledJobsWithExistingOrganisationsByName) {
  Options options;
  options.inventory = {
      .seed = 1, .companies = 0, .vbo_organizations = 0, .vbr_jobs = 0, .vbo_jobs = 0};
  auto simulator = StartSimulator(options);
  ASSERT_TRUE(simulator);
  ASSERT_TRUE(simulator->ReplaceRecords(Resource::kCompanies, R"([
      {"instanceUid":"c1","name":"Acme"},
      {"instanceUid":"c2","name":"Acme"},
      {"instanceUid":"c3","name":"Globex"}])"));
  ASSERT_TRUE(simulator->ReplaceRecords(Resource::kVBRJobs, R"([
      {"instanceUid":"j1","organizationUid":"c1","status":"Success","isEnabled":true},
      {"instanceUid":"j2","organizationUid":"c2","status":"Success","isEnabled":true},
      {"instanceUid":"j3","organizationUid":"c2","status":"Failed","isEnabled":true},
      {"instanceUid":"j4","organizationUid":"c3","status":"Success","isEnabled":false},
      {"instanceUid":"j5","organizationUid":"gone","status":"Success","isEnabled":true},
      null])"));
  // j1 and j2 give Acme two Success and j3 one Failed. j4 is disabled, j5 belongs to no listed
  // company and the null entry is no job, so none of these three counts.
  EXPECT_EQ(simulator->Expected().vbr, (Counts{{{"Acme", "Failed"}, 1}, {{"Acme", "Success"}, 2}}));

  ASSERT_TRUE(simulator->Rename("c2", "Initech"));
  ASSERT_TRUE(simulator->SetEnabled("j4", true));
  // The rename takes j2 and j3 to Initech and leaves j1 alone under Acme; enabling j4 brings in
  // Globex.
  EXPECT_EQ(simulator->Expected().vbr, (Counts{{{"Acme", "Success"}, 1},
                                               {{"Globex", "Success"}, 1},
                                               {{"Initech", "Failed"}, 1},
                                               {{"Initech", "Success"}, 1}}));
  EXPECT_THAT(simulator->Page(Resource::kCompanies, 0, 100), HasSubstr(R"("name":"Initech")"));
  // The text form sorts its lines by status before tenant, unlike Counts, whose key begins with
  // the tenant. That is why the Failed line of Initech comes first here.
  EXPECT_EQ(ExpectedAsText(simulator->Expected()),
            "veeam_vbr_jobs{status=\"Failed\",tenant=\"Initech\"} 1\n"
            "veeam_vbr_jobs{status=\"Success\",tenant=\"Acme\"} 1\n"
            "veeam_vbr_jobs{status=\"Success\",tenant=\"Globex\"} 1\n"
            "veeam_vbr_jobs{status=\"Success\",tenant=\"Initech\"} 1\n");
  EXPECT_FALSE(simulator->Rename("nobody", "x"));

  // Jobs of a server the provider hosts carry its uid, no company's: the company they are
  // assigned to counts them, and an assignment to no listed company falls back to the owner.
  ASSERT_TRUE(simulator->ReplaceRecords(Resource::kVBRJobs, R"([
      {"instanceUid":"h1","organizationUid":"provider","mappedOrganizationUid":"c3","status":"Success","isEnabled":true},
      {"instanceUid":"h2","organizationUid":"provider","mappedOrganizationUid":null,"status":"Success","isEnabled":true},
      {"instanceUid":"h3","organizationUid":"provider","mappedOrganizationUid":"gone","status":"Success","isEnabled":true},
      {"instanceUid":"h4","organizationUid":"c1","mappedOrganizationUid":"gone","status":"Warning","isEnabled":true},
      {"instanceUid":"h5","organizationUid":"c1","mappedOrganizationUid":"c3","status":"Failed","isEnabled":true}])"));
  // h1 and h5 count for Globex through their assignment, h5 although c1 owns it. The assignment of
  // h4 leads nowhere, so it falls back to Acme. h2 and h3 end at "provider", which is no listed
  // company, and drop out.
  EXPECT_EQ(
      simulator->Expected().vbr,
      (Counts{{{"Acme", "Warning"}, 1}, {{"Globex", "Failed"}, 1}, {{"Globex", "Success"}, 1}}));
}

// Runs two simulators that differ only in the console version. The older one must show a
// permissions array and flat service flags, the newer one no permissions and its services nested
// under hostedServices and remoteServices.
TEST(ConsoleSimTest, GeneratedRecordsHaveTheConsolesShapes) {
  const auto records = [](const Simulator& simulator, Resource resource) {
    return Json(simulator.Page(resource, 0, 1000))["data"].as_array();
  };
  Options options;
  options.inventory.version = ConsoleVersion::k3_5_1;
  auto old_console = StartSimulator(options);
  options.inventory.version = ConsoleVersion::k3_7;
  auto new_console = StartSimulator(options);
  ASSERT_TRUE(old_console && new_console);
  for (const auto& company : records(*old_console, Resource::kCompanies)) {
    const auto& record = company.as_object();
    EXPECT_TRUE(record.at("permissions").is_array());
    EXPECT_TRUE(record.at("companyServices").as_object().at("isFileLevelRestoreEnabled").is_bool());
    EXPECT_FALSE(record.contains("ownerCredentials"));
  }
  for (const auto& company : records(*new_console, Resource::kCompanies)) {
    const auto& record = company.as_object();
    EXPECT_FALSE(record.contains("permissions"));
    const auto& services = record.at("companyServices").as_object();
    EXPECT_TRUE(services.contains("hostedServices") && services.contains("remoteServices"));
    EXPECT_TRUE(record.at("_embedded").is_null());
  }
  EXPECT_THAT(new_console->Page(Resource::kCompanies, 0, 100), HasSubstr(R"(,"errors":null})"));

  // Hosted servers' jobs: the provider's uid, no company's, and most of them assigned.
  const auto jobs = records(*new_console, Resource::kVBRJobs);
  // The uids of the listed companies tell the two kinds of job apart: a job whose organizationUid
  // is not among them runs on a hosted server.
  std::set<std::string> companies;
  for (const auto& company : records(*new_console, Resource::kCompanies)) {
    companies.insert(std::string(company.at("instanceUid").as_string()));
  }
  std::map<std::string, int> statuses;
  int hosted = 0, assigned = 0, never_ran = 0, with_tasks = 0;
  for (const auto& value : jobs) {
    const auto& job = value.as_object();
    ++statuses[std::string(job.at("status").as_string())];
    const bool on_hosted = !companies.contains(std::string(job.at("organizationUid").as_string()));
    hosted += on_hosted;
    assigned += on_hosted && job.at("mappedOrganizationUid").is_string();
    // A VBR job that never ran has the text None as its status along with null times, while an
    // Office 365 job has null for the status too.
    if (job.at("status") == "None") {
      ++never_ran;
      EXPECT_TRUE(job.at("lastRun").is_null() && job.at("lastDuration").is_null());
    }
    with_tasks += !job.at("lastSessionTasks").as_array().empty();
    EXPECT_TRUE(job.contains("schedule") && job.contains("uniqueUid"));
  }
  // The bounds from here on rest on the default inventory and its fixed seed, so they give the
  // same result on each run; a change to the generator's defaults or proportions can move the
  // numbers across them.
  EXPECT_GT(hosted, 60);
  EXPECT_GT(assigned, hosted / 2);
  EXPECT_GT(never_ran, 0);
  EXPECT_GT(with_tasks, 0);
  EXPECT_GT(statuses["Success"], static_cast<int>(jobs.size()) / 2);
  EXPECT_GE(statuses.size(), 5u);
  // Office 365 jobs that never ran have a null status and null times.
  bool null_status = false;
  for (const auto& value : records(*new_console, Resource::kVBOJobs)) {
    const auto& job = value.as_object();
    if (job.at("lastStatus").is_null()) null_status = job.at("lastRun").is_null();
  }
  EXPECT_TRUE(null_status);
  // The three forms of time: seven fraction digits with an offset, three with Z, none.
  const std::string page = new_console->Page(Resource::kVBRJobs, 0, 1000);
  // The eight characters after T are hh:mm:ss, as in T08:15:30.1234567+02:00. The closing quote
  // pins the end of the value, so a longer form cannot match by its beginning.
  EXPECT_THAT(page, ::testing::ContainsRegex(R"(T[0-9:]{8}\.[0-9]{7}[+-][0-9]{2}:[0-9]{2}")"));
  EXPECT_THAT(page, ::testing::ContainsRegex(R"(T[0-9:]{8}\.[0-9]{3}Z")"));
  EXPECT_THAT(page, ::testing::ContainsRegex(R"(T[0-9:]{8}[+-][0-9]{2}:[0-9]{2}")"));
}

// Follows tokens through their life: a list is refused without one, a password grants a pair, the
// refresh token renews it once, and RevokeTokens ends it.
TEST(ConsoleSimTest, TokenGrantsAndBearerChecks) {
  auto simulator = StartSimulator();
  ASSERT_TRUE(simulator);
  Client client;
  const std::string token_url = simulator->BaseUrl() + "api/v3/token";
  const std::string list_url = ListUrl(*simulator, Resource::kCompanies, 0);

  EXPECT_EQ(client.Get(list_url, "").status, 401);
  Answer granted = client.Post(token_url, PasswordForm());
  ASSERT_EQ(granted.status, 200);
  auto pair = Json(granted.body);
  EXPECT_EQ(pair["token_type"].as_string(), "bearer");
  EXPECT_EQ(pair["expires_in"].as_int64(), 3600);
  const std::string first_refresh(pair["refresh_token"].as_string());
  EXPECT_EQ(client.Get(list_url, std::string(pair["access_token"].as_string())).status, 200);

  // Using a refresh token also spends it. The same token is tried again in the table below and
  // must then be refused.
  Answer refreshed =
      client.Post(token_url, "grant_type=refresh_token&refresh_token=" + first_refresh);
  ASSERT_EQ(refreshed.status, 200);
  struct Case {
    std::string form;
    long status;
  };
  EXPECT_TRUE(pair["mfa_token"].is_null() && pair["encrypted_code"].is_null()) << granted.body;
  // All of these are refused with status 400. They cover a wrong password, an unknown user, a
  // wrong password on the second-factor account, a spent and an empty refresh token, and an
  // unknown grant type.
  for (const Case& c : {
           Case{"grant_type=password&password=wrong&username=admin", 400},
           Case{"grant_type=password&password=" + Escaped(kPassword) + "&username=root", 400},
           Case{"grant_type=password&password=wrong&username=mfa-admin", 400},
           Case{"grant_type=refresh_token&refresh_token=" + first_refresh, 400},  // used up
           Case{"grant_type=refresh_token&refresh_token=", 400},
           Case{"grant_type=client_credentials", 400},
       }) {
    SCOPED_TRACE(c.form);
    Answer answer = client.Post(token_url, c.form);
    EXPECT_EQ(answer.status, c.status);
    auto refusal = Json(answer.body);
    EXPECT_TRUE(refusal.contains("error_description") && refusal.contains("error_uri"))
        << answer.body;
    // Bad credentials and bad refresh tokens share one error code; only the grant type that the
    // endpoint does not know gets another.
    EXPECT_EQ(refusal["error"],
              c.form.starts_with("grant_type=client") ? "unsupported_grant_type" : "invalid_grant");
  }
  // The account with multi-factor authentication: a right password gets a second-factor token
  // and no access token.
  Answer mfa = client.Post(
      token_url, "grant_type=password&password=" + Escaped(kPassword) + "&username=mfa-admin");
  EXPECT_EQ(mfa.status, 200);
  auto asked = Json(mfa.body);
  EXPECT_TRUE(asked["access_token"].is_null()) << mfa.body;
  EXPECT_TRUE(asked["mfa_token"].is_string()) << mfa.body;
  // Neither the refused attempts nor the second-factor login in between may have ended the access
  // token from the refresh.
  const std::string fresh(Json(refreshed.body)["access_token"].as_string());
  EXPECT_EQ(client.Get(list_url, fresh).status, 200);
  simulator->RevokeTokens();
  // The same token worked one request earlier, so the 401 comes from the revocation alone.
  Answer revoked = client.Get(list_url, fresh);
  EXPECT_EQ(revoked.status, 401);
  EXPECT_TRUE(Json(revoked.body)["errors"].as_array()[0].as_object().contains("code"))
      << revoked.body;
}

// Tokens are switched off, so the lists answer without a login. A fault meets requests for its
// path, and for its offset if one is set, and is gone after its number of uses.
TEST(ConsoleSimTest, ScriptedFaultsAnswerTheirPathAndOffsetThenRunOut) {
  Options options;
  options.require_token = false;
  options.inventory.vbo_jobs = 250;
  auto simulator = StartSimulator(options);
  ASSERT_TRUE(simulator);
  const std::string jobs = std::string(ResourcePath(Resource::kVBOJobs));

  // Of the two uses the request for `queued` takes the first and the second row of the table the
  // other, so the third row gets the normal page.
  Fault accepted = MakeFault(jobs, FaultKind::kAccepted, 2);
  accepted.offset = 100;
  ASSERT_TRUE(simulator->AddFault(accepted));
  // Status and number of uses stay at their defaults, which the table below expects to be 500 and
  // one use.
  Fault html = MakeFault("organizations/companies", FaultKind::kStatus);
  html.body = "<html>oops</html>";
  html.content_type = "text/html";
  ASSERT_TRUE(simulator->AddFault(html));
  ASSERT_TRUE(simulator->AddFault(MakeFault(jobs, FaultKind::kBadLastRun)));
  // MakeFault leaves the location unset, and AddFault does not take a redirect without one.
  EXPECT_FALSE(simulator->AddFault(MakeFault(jobs, FaultKind::kRedirect)));

  Client client;
  struct Case {
    std::string url;
    long status;
    std::string body_part;
  };
  const std::string companies = ListUrl(*simulator, Resource::kCompanies, 0);
  // A 202 carries no body; its Location names the action by a 36-character id. The path and offset
  // both match the first fault, so the lastRun fault for the same path stays unused.
  Answer queued = client.Get(ListUrl(*simulator, Resource::kVBOJobs, 100), "", true);
  EXPECT_EQ(queued.status, 202);
  EXPECT_EQ(queued.body, "");
  EXPECT_THAT(
      queued.location,
      ::testing::MatchesRegex(R"(http://127\.0\.0\.1:[0-9]+/api/v3/asyncActions/[-0-9a-f]{36})"));
  // The rows depend on their order, since each request uses up a fault. Offset 0 is outside the
  // first fault and takes the lastRun one; offset 100 is accepted once more and then listed;
  // companies fails once and then lists its 12 records.
  for (const Case& c : {
           Case{ListUrl(*simulator, Resource::kVBOJobs, 0), 200, R"("lastRun":"yesterday")"},
           Case{ListUrl(*simulator, Resource::kVBOJobs, 100), 202, ""},
           Case{ListUrl(*simulator, Resource::kVBOJobs, 100), 200, R"("offset":100)"},
           Case{companies, 500, "<html>oops</html>"},
           Case{companies, 200, R"("total":12)"},
       }) {
    SCOPED_TRACE(c.url);
    Answer answer = client.Get(c.url, "", true);
    EXPECT_EQ(answer.status, c.status);
    if (c.body_part.empty()) {
      EXPECT_EQ(answer.body, "");
    } else {
      EXPECT_THAT(answer.body, HasSubstr(c.body_part));
    }
  }

  // Without this fault the type is "bearer" in lower case, as the token test checks.
  Fault bearer = MakeFault("token", FaultKind::kCapitalBearer);
  ASSERT_TRUE(simulator->AddFault(bearer));
  Answer token = client.Post(simulator->BaseUrl() + "api/v3/token", PasswordForm());
  EXPECT_EQ(Json(token.body)["token_type"].as_string(), "Bearer");
}

// SetOutage returns only after the listener has changed, so no pause is needed before a request.
// The address stays valid because the listener comes back on the same port.
TEST(ConsoleSimTest, OutagesRefuseThenRecover) {
  Options options;
  options.require_token = false;
  auto simulator = StartSimulator(options);
  ASSERT_TRUE(simulator);
  const std::string url = ListUrl(*simulator, Resource::kCompanies, 0);
  simulator->SetOutage(Outage::kRefuse);
  // A temporary Client opens a new connection for its request; a kept one would not notice that
  // the listener is closed.
  EXPECT_EQ(Client().Get(url, "").code, CURLE_COULDNT_CONNECT);
  simulator->SetOutage(Outage::kNone);
  EXPECT_EQ(Client().Get(url, "").status, 200);
}

TEST(ConsoleSimTest, TlsIsTrustedOnlyThroughItsCa) {
  Options options;
  options.tls = true;
  options.require_token = false;
  auto simulator = StartSimulator(options);
  ASSERT_TRUE(simulator);
  ASSERT_THAT(simulator->BaseUrl(), ::testing::StartsWith("https://127.0.0.1:"));
  const std::string ca = simulator->CaFile();
  ASSERT_FALSE(ca.empty());

  for (const std::string& base : {simulator->BaseUrl(), simulator->LocalhostUrl()}) {
    SCOPED_TRACE(base);
    Answer answer =
        Client(ca).Get(base + "api/v3/organizations/companies?limit=5&offset=0", "", true);
    EXPECT_EQ(answer.code, CURLE_OK) << curl_easy_strerror(answer.code);
    EXPECT_EQ(answer.status, 200);
  }
  // Any other trust store (here: an empty one) must refuse the throwaway certificate.
  const std::string empty = ca + ".empty";
  // Opening for writing and closing at once leaves a file without a single certificate, so curl
  // trusts nobody.
  std::fclose(std::fopen(empty.c_str(), "w"));
  EXPECT_NE(Client(empty).Get(simulator->BaseUrl() + "api/v3/token", "").code, CURLE_OK);
  std::remove(empty.c_str());

  // The options named no CA file, so the simulator made this one and Stop has to remove it. `ca`
  // is a copy of the path.
  simulator->Stop();
  EXPECT_EQ(std::fopen(ca.c_str(), "r"), nullptr) << "the temporary CA file outlived Stop";
}

// Only two lists get a file. The VBR jobs have none and count 0, so a missing file means an empty
// list and not a failed start.
TEST(ConsoleSimTest, FixturesReplaceTheGeneratedInventory) {
  // mkdtemp writes the final name over the six X, so this has to be a writable array.
  char dir_template[] = "/tmp/console-sim-fixtures-XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  auto write = [&](std::string_view file, std::string_view text) {
    std::FILE* out = std::fopen((dir + "/" + std::string(file)).c_str(), "w");
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
  };
  // The member is spelled "Name" here, and its value must still turn up as the tenant in the
  // expected counts below.
  write(FixtureFile(Resource::kVBOOrganizations),
        R"([{"instanceUid":"o1","Name":"contoso.onmicrosoft.com"}])");
  write(
      FixtureFile(Resource::kVBOJobs),
      R"([{"instanceUid":"j1","vb365OrganizationUid":"o1","lastStatus":"Warning","isEnabled":true}])");
  Options options;
  options.fixtures_dir = dir;
  auto simulator = StartSimulator(options);
  ASSERT_TRUE(simulator);
  EXPECT_EQ(simulator->Count(Resource::kVBRJobs), 0u);
  EXPECT_EQ(simulator->Expected().vbo, (Counts{{{"contoso.onmicrosoft.com", "Warning"}, 1}}));
  simulator.reset();

  write(FixtureFile(Resource::kCompanies), R"({"data":[]})");
  // Start is called directly because StartSimulator would record the wanted refusal as a failure,
  // so the password has to be set here.
  options.password = kPassword;
  EXPECT_FALSE(Simulator::Start(options).has_value()) << "a fixture that is not an array";
  // rmdir removes only an empty directory, so the files go first. Lists that were never written
  // have no file, and remove simply fails for them.
  for (Resource resource : kAllResources)
    std::remove((dir + "/" + std::string(FixtureFile(resource))).c_str());
  rmdir(dir.c_str());
}

// Lists every page of a list with limit 100, as the exporter does.
std::vector<boost::json::object> ListAll(Client& client, const Simulator& simulator,
                                         const std::string& token, Resource resource) {
  std::vector<boost::json::object> records;
  // Stops at the first page with fewer than 100 records and does not look at the total. A list of
  // exactly 200 records therefore takes a third request, which comes back empty.
  for (std::int64_t offset = 0;; offset += 100) {
    Answer answer = client.Get(ListUrl(simulator, resource, offset), token, true);
    EXPECT_EQ(answer.status, 200) << answer.body;
    auto page = Json(answer.body);
    const auto& data = page["data"].as_array();
    for (const auto& record : data) records.push_back(record.as_object());
    if (data.size() < 100) return records;
  }
}

// A missing member, a null and a value of another type all give an empty string, so callers need
// not tell them apart.
std::string Text(const boost::json::object& record, std::string_view key) {
  const auto* value = record.if_contains(key);
  return value != nullptr && value->is_string() ? std::string(value->as_string()) : std::string();
}

// The counts of a truthful exporter that has just listed everything, joined here from the pages
// as served rather than from the simulator's own bookkeeping.
// A VBR job assigned to a listed company is that company's.
std::string OwnerOf(const boost::json::object& job, const std::set<std::string>& listed,
                    std::string_view org_key) {
  // An assignment that is missing, null or to a company not listed falls back to `org_key`: mapped
  // to c3 gives c3 while c3 is listed, and the owner's uid once it is not.
  const std::string mapped = Text(job, "mappedOrganizationUid");
  return listed.contains(mapped) ? mapped : Text(job, org_key);
}

// Maps uids to names first, then counts enabled jobs by name and status. Organisations that share
// a name share a count, and a job whose owner is not listed is left out.
Counts JoinListed(const std::vector<boost::json::object>& jobs,
                  const std::vector<boost::json::object>& organizations, std::string_view org_key,
                  std::string_view status_key) {
  std::map<std::string, std::string> names;
  std::set<std::string> listed;
  for (const auto& organization : organizations) {
    names[Text(organization, "instanceUid")] = Text(organization, "name");
    listed.insert(Text(organization, "instanceUid"));
  }
  Counts counts;
  for (const auto& job : jobs) {
    const auto* enabled = job.if_contains("isEnabled");
    if (enabled == nullptr || !enabled->as_bool()) continue;
    auto name = names.find(OwnerOf(job, listed, org_key));
    // A null status comes out of Text as an empty string and is counted under that key, so the
    // simulator's own counts must do the same to agree.
    if (name != names.end()) ++counts[{name->second, Text(job, status_key)}];
  }
  return counts;
}

// A repeated uid makes the set smaller than the list it came from, which is how the churn test
// finds duplicates.
std::set<std::string> Uids(const std::vector<boost::json::object>& records) {
  std::set<std::string> uids;
  for (const auto& record : records) uids.insert(Text(record, "instanceUid"));
  return uids;
}

// Jobs whose organisation is not listed.
std::set<std::string> Orphans(const std::vector<boost::json::object>& jobs,
                              const std::vector<boost::json::object>& organizations,
                              std::string_view org_key) {
  // Applies the same owner rule as JoinListed. Even a fresh inventory can have orphans, since jobs
  // of hosted servers may have no assignment, so callers compare numbers instead of expecting
  // none.
  const auto organization_uids = Uids(organizations);
  std::set<std::string> orphans;
  for (const auto& job : jobs) {
    if (!organization_uids.contains(OwnerOf(job, organization_uids, org_key))) {
      orphans.insert(Text(job, "instanceUid"));
    }
  }
  return orphans;
}

// Takes four churn steps and lists everything again after each. No period is set, so nothing
// changes while the pages are read, and the snapshot taken afterwards must describe the same
// inventory.
TEST(ConsoleSimChurnTest, ExpectationFollowsTheListedPagesThroughChurn) {
  Options options;
  options.control = true;
  options.inventory = {
      .seed = 3, .companies = 40, .vbo_organizations = 20, .vbr_jobs = 450, .vbo_jobs = 160};
  // The inventory's own seed: the churn must still draw ids that no record bears.
  options.churn.seed = 3;
  auto simulator = StartSimulator(options);
  ASSERT_TRUE(simulator);
  Client client;
  const std::string token = Login(client, *simulator);

  // The two kinds of job differ only in their lists and member names, so the checks run over this
  // table. `counts` is a pointer to member that picks the matching half of ExpectedCounts.
  struct Family {
    Resource jobs;
    Resource organizations;
    std::string_view org_key;
    std::string_view status_key;
    Counts ExpectedCounts::*counts;
  };
  const Family families[] = {
      {Resource::kVBRJobs, Resource::kCompanies, "organizationUid", "status", &ExpectedCounts::vbr},
      {Resource::kVBOJobs, Resource::kVBOOrganizations, "vb365OrganizationUid", "lastStatus",
       &ExpectedCounts::vbo},
  };
  std::map<Resource, std::vector<boost::json::object>> before;
  for (Resource resource : kAllResources)
    before[resource] = ListAll(client, *simulator, token, resource);

  for (std::uint64_t step = 1; step <= 4; ++step) {
    SCOPED_TRACE(step);
    // Half the steps through the control surface, as the soak takes them.
    if (step % 2 == 0) {
      Answer churned = client.Post(simulator->BaseUrl() + "_sim/churn", "");
      // The control path answers with the new generation as text, "2" and a line end at step 2,
      // and it needs no token.
      EXPECT_EQ(churned.body, std::to_string(step) + "\n");
    } else {
      EXPECT_EQ(simulator->Churn(), step);
    }
    std::map<Resource, std::vector<boost::json::object>> now;
    for (Resource resource : kAllResources)
      now[resource] = ListAll(client, *simulator, token, resource);
    const Snapshot snapshot = simulator->Current();
    EXPECT_EQ(snapshot.generation, step);

    for (const Family& family : families) {
      SCOPED_TRACE(ResourcePath(family.jobs));
      const auto& jobs = now[family.jobs];
      const auto& organizations = now[family.organizations];
      EXPECT_EQ(snapshot.expected.*family.counts,
                JoinListed(jobs, organizations, family.org_key, family.status_key));
      EXPECT_EQ(Uids(jobs).size(), jobs.size()) << "an instanceUid listed twice";
      EXPECT_EQ(Uids(organizations).size(), organizations.size()) << "an instanceUid listed twice";

      // Every kind of change happened: records left, new ones came, statuses and flags moved.
      const auto old_jobs = Uids(before[family.jobs]);
      const auto new_jobs = Uids(jobs);
      std::vector<std::string> left, came;
      // set_difference needs sorted ranges, which the two sets are. The first call finds uids that
      // went, the second uids that came.
      std::ranges::set_difference(old_jobs, new_jobs, std::back_inserter(left));
      std::ranges::set_difference(new_jobs, old_jobs, std::back_inserter(came));
      EXPECT_FALSE(left.empty());
      EXPECT_FALSE(came.empty());
      const auto old_organizations = Uids(before[family.organizations]);
      EXPECT_NE(old_organizations, Uids(organizations));
      int status_changes = 0, toggles = 0;
      std::map<std::string, boost::json::object> previous;
      for (const auto& job : before[family.jobs]) previous[Text(job, "instanceUid")] = job;
      for (const auto& job : jobs) {
        auto it = previous.find(Text(job, "instanceUid"));
        // Only a job present before and after the step can show a change, so new ones are passed
        // over.
        if (it == previous.end()) continue;
        status_changes += Text(job, family.status_key) != Text(it->second, family.status_key);
        toggles += job.at("isEnabled") != it->second.at("isEnabled");
      }
      // The seed is fixed, so whether a step brings each kind of change is settled for all runs
      // and not left to chance.
      EXPECT_GT(status_changes, 0);
      EXPECT_GT(toggles, 0);
      // A deleted organisation takes its jobs along; a re-created one moves them to its new id.
      const auto orphans = Orphans(jobs, organizations, family.org_key);
      const auto old_orphans =
          Orphans(before[family.jobs], before[family.organizations], family.org_key);
      // The number may fall, since an orphan can itself be removed, but a step must not raise it.
      EXPECT_LE(orphans.size(), old_orphans.size()) << "a job left without its organisation";
    }
    // The control surface reads the generation and its expectation together.
    auto state = Json(client.Get(simulator->BaseUrl() + "_sim/state", "").body);
    EXPECT_EQ(state["generation"].as_int64(), static_cast<std::int64_t>(step));
    // Compares text and not values, so the control path has to write its members in the same order
    // as ExpectedAsJson.
    EXPECT_EQ(boost::json::serialize(state["expected"]), ExpectedAsJson(snapshot.expected));
    // The next step is measured against this one and not against the start, so each of the four
    // steps has to show its own changes.
    before = std::move(now);
  }
}

// Two generators with one seed give the same numbers, so ids drawn by churn could repeat those of
// the inventory. Long lists, 3000 VBR jobs among them, give such a repeat many places to show.
TEST(ConsoleSimChurnTest, NewIdsAreNewWhenChurnAndInventoryShareASeed) {
  Options options;
  options.inventory = {
      .seed = 1, .companies = 200, .vbo_organizations = 60, .vbr_jobs = 3000, .vbo_jobs = 600};
  options.churn.seed = 1;
  auto simulator = StartSimulator(options);
  ASSERT_TRUE(simulator);
  for (int step = 1; step <= 3; ++step) {
    simulator->Churn();
    for (Resource resource : kAllResources) {
      const auto uids = simulator->Uids(resource);
      EXPECT_EQ(std::set<std::string>(uids.begin(), uids.end()).size(), uids.size())
          << "step " << step << ": an instanceUid twice in " << ResourcePath(resource);
    }
  }
}

// All three start from the same inventory, so a difference after the steps comes from the churn
// seed alone: 5 and 5 must agree, and 6 must differ.
TEST(ConsoleSimChurnTest, TheSameSeedReplaysTheSameSteps) {
  Options options;
  options.churn.seed = 5;
  auto first = StartSimulator(options);
  auto second = StartSimulator(options);
  options.churn.seed = 6;
  auto other = StartSimulator(options);
  ASSERT_TRUE(first && second && other);
  for (int step = 0; step < 3; ++step) {
    first->Churn();
    second->Churn();
    other->Churn();
  }
  bool differs = false;
  for (Resource resource : kAllResources) {
    EXPECT_EQ(first->Page(resource, 0, 1000), second->Page(resource, 0, 1000));
    // One list that differs is enough, since two seeds may leave another list alike.
    differs = differs || first->Page(resource, 0, 1000) != other->Page(resource, 0, 1000);
  }
  EXPECT_TRUE(differs);
}

// `still` keeps the default period and must not move, while `churning` steps every 5 ms on its own
// thread.
TEST(ConsoleSimChurnTest, TimerStepsOnlyWhenAPeriodIsSet) {
  Options options;
  auto still = StartSimulator(options);
  options.churn.period = std::chrono::milliseconds(5);
  auto churning = StartSimulator(options);
  ASSERT_TRUE(still && churning);
  const std::string pages = still->Page(Resource::kVBRJobs, 0, 1000);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls for up to 10 seconds instead of sleeping for a fixed time, so a slow machine does not
  // fail the test and a fast one does not wait.
  while (churning->Current().generation < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(churning->Current().generation, 3u);
  EXPECT_EQ(still->Current().generation, 0u);
  EXPECT_EQ(still->Page(Resource::kVBRJobs, 0, 1000), pages);
  churning->Stop();  // joins the timer's thread; a hang here fails by the test's timeout
  const auto stopped_at = churning->Current().generation;
  // 30 ms is six periods of 5 ms, time enough for a thread that was still running to move the
  // generation. Reading it after Stop works because Stop leaves the data in place.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(churning->Current().generation, stopped_at);
}

// At 100 percent each list request gets an injected page, yet the login before the loop must still
// succeed. Failing pages carry a body that is no JSON object, error pages an object with an errors
// array.
TEST(ConsoleSimChurnTest, InjectedPagesMeetListsButNeverTheTokenEndpoint) {
  struct Case {
    const char* name;
    double failing;
    double error;
    std::vector<long> statuses;
    bool json_object;
  };
  for (const Case& c : {Case{"failing", 100, 0, {502, 503, 504}, false},
                        Case{"error", 0, 100, {403, 429, 520}, true}}) {
    SCOPED_TRACE(c.name);
    Options options;
    options.churn.failing_pages = c.failing;
    options.churn.error_pages = c.error;
    auto simulator = StartSimulator(options);
    ASSERT_TRUE(simulator);
    Client client;
    const std::string token = Login(client, *simulator);
    for (Resource resource : kAllResources) {
      Answer answer = client.Get(ListUrl(*simulator, resource, 0), token, true);
      EXPECT_THAT(c.statuses, ::testing::Contains(answer.status));
      std::error_code ec;
      // This overload reports bad JSON through `ec` and does not throw, as a body that does not
      // parse is what the failing case expects.
      auto body = boost::json::parse(answer.body, ec);
      EXPECT_EQ(!ec && body.is_object(), c.json_object) << answer.body;
      if (c.json_object) {
        const auto& error = body.as_object().at("errors").as_array().at(0).as_object();
        EXPECT_TRUE(error.contains("message") && error.contains("type") && error.contains("code"));
      }
    }
    const Snapshot snapshot = simulator->Current();
    // One request went to each of the four lists and each met an injected page; the login adds
    // nothing to the counters.
    EXPECT_EQ(snapshot.failing_pages + snapshot.error_pages, 4u);
    EXPECT_EQ(snapshot.generation, 0u) << "an injected page is no change of the inventory";
  }
}

// Default options carry no password. Start checks this first, so the refusal comes before a state,
// a socket or a thread is made.
TEST(ConsoleSimTest, StartRefusesAnEmptyPassword) {
  auto simulator = Simulator::Start(Options{});
  EXPECT_FALSE(simulator.has_value());
}

}  // namespace
}  // namespace tallisk::sim
