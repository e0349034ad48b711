/*
 * Checks how inventory lists are read page by page, by running the real client against a simulated
 * console. A test starts the console with a known inventory, logs in, and often plants faults that
 * spoil the answers for a path, or for one offset of it. It then runs a listing and compares three
 * things: the records that came out, the requests the console recorded, and the log lines captured
 * meanwhile. Waiting and token renewal are callbacks in the request options, so tests can record
 * them or skip the pauses. Faults and recorded requests stay with the console, so loops over cases
 * clear them between rounds where they would otherwise carry over.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console_test.h"
#include "support.h"
#include "support/console_records.h"
#include "veeam/client.h"
#include "veeam/getRequest.h"
#include "veeam/paging.h"
#include "veeam/request_observer.h"

namespace tallisk::veeam {
namespace {

using namespace std::chrono_literals;
using testing::ConsoleTest;
using testing::LogCapture;
using testing::LogLine;

// Relative to the API base: the client puts transport::URL in front, while the console records the
// target as "/api/v3/" plus this path. The same text serves to plant faults and to filter recorded
// requests.
constexpr std::string_view kJobsPath = "infrastructure/backupServers/jobs";

// Options that neither wait nor ask for a renewal: failed pages are retried at once.
const RequestOptions kNoPause{.wait = [](std::chrono::milliseconds) {},
                              .renew = [](std::uint64_t) {}};

// Keeps the order of Data, so comparing the result with the console's own list checks order and
// duplicates as well as membership.
template <class Page>
std::vector<std::string> UidsOf(const Page& page) {
  std::vector<std::string> uids;
  for (const auto& record : page.Data) uids.push_back(record.InstanceUID);
  return uids;
}

// Takes the half-open range from `from` to `to`. Only `to` is clamped to the size, so `from` must
// not exceed it: with 250 entries, Slice(all, 200, 250) gives the last 50.
std::vector<std::string> Slice(const std::vector<std::string>& all, std::size_t from,
                               std::size_t to) {
  return {all.begin() + static_cast<std::ptrdiff_t>(from),
          all.begin() + static_cast<std::ptrdiff_t>(std::min(to, all.size()))};
}

// One row per listing function. The functions return different types, so `run` reduces each result
// to its UIDs and the same test body can go over all of them.
struct Listing {
  std::string_view name;
  sim::Resource resource;
  std::function<std::vector<std::string>(const RequestOptions&)> run;
  std::string_view request_failed;  // the log text up to its placeholder
  std::string_view decode_failed;
};

// The log texts differ in more than the name: the two job listings have a blank before the colon,
// the two organisation listings have none. The tests compare these prefixes exactly.
const Listing kListings[] = {
    {"VBR jobs", sim::Resource::kVBRJobs,
     [](const RequestOptions& o) { return UidsOf(GetVBRJobs(o)); },
     "Error when getting VBR Jobs data : ", "Error when unmarshaling VBR Jobs data : "},
    {"VBO jobs", sim::Resource::kVBOJobs,
     [](const RequestOptions& o) { return UidsOf(GetVBOJobs(o)); },
     "Error when getting VBO Jobs data : ", "Error when unmarshaling VBO Jobs data : "},
    {"companies", sim::Resource::kCompanies,
     [](const RequestOptions& o) { return UidsOf(GetVBROrganizations(o)); },
     "Error when getting VBR Organizations data: ",
     "Error when unmarshaling VBR Organizations data: "},
    {"VBO organisations", sim::Resource::kVBOOrganizations,
     [](const RequestOptions& o) { return UidsOf(GetVBOOrganizations(o)); },
     "Error when getting VBO Organizations data: ",
     "Error when unmarshaling VBO Organizations data: "},
};

// Keeps the order of arrival, so an expected list also fixes the sequence of the pages.
std::vector<std::string> Targets(const std::vector<sim::RecordedRequest>& requests) {
  std::vector<std::string> targets;
  for (const auto& r : requests) targets.push_back(r.target);
  return targets;
}

class ListingTest : public ConsoleTest {
 protected:
  // A console with `jobs` VBR jobs and a stored token.
  [[nodiscard]] bool StartWithJobs(std::size_t jobs) {
    // Tests call this more than once to get a console with another number of jobs, each time
    // followed by a new login.
    if (!Start({.inventory = {.vbr_jobs = jobs}})) return false;
    if (const Status s = Login(false); !s) {
      ADD_FAILURE() << s.error().message;
      return false;
    }
    // The login leaves a token request behind; clearing here lets a test count only what its own
    // calls send.
    Sim().ClearRequests();
    return true;
  }
};

// The page size is 100 and a further page is asked only while the next offset is below the total.
// With 250 jobs the offsets are 0, 100 and 200, and 300 ends it; with exactly 100 jobs the second
// page is not asked. An empty list still costs one request, since its total is unknown until then.
TEST_F(ListingTest, PagesFollowTheTotalOfTheLastDecodedPage) {
  struct Case {
    std::size_t total;
    std::vector<std::string> offsets;
  };
  const Case cases[] = {{0, {"0"}}, {100, {"0"}}, {101, {"0", "100"}}, {250, {"0", "100", "200"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    ASSERT_TRUE(StartWithJobs(c.total));
    std::vector<std::string> expected;
    for (const auto& offset : c.offsets) {
      expected.push_back("/api/v3/infrastructure/backupServers/jobs?limit=100&offset=" + offset);
    }
    const VBRJobs jobs = GetVBRJobs();
    EXPECT_EQ(Targets(RequestsTo(kJobsPath)), expected);
    EXPECT_EQ(UidsOf(jobs), Sim().Uids(sim::Resource::kVBRJobs));
  }
}

// The four sizes differ so that a listing reading another one's list would show: 130 needs two
// pages, 201 needs three, 7 is part of a page and 100 fills one exactly.
TEST_F(ListingTest, EachListingReadsItsWholeList) {
  ASSERT_TRUE(Start(
      {.inventory = {.companies = 130, .vbo_organizations = 7, .vbr_jobs = 201, .vbo_jobs = 100}}));
  ASSERT_TRUE(Login(false));
  for (const Listing& l : kListings) {
    SCOPED_TRACE(l.name);
    const auto uids = l.run({});
    EXPECT_EQ(uids, Sim().Uids(l.resource));
    // Two empty lists would compare equal above, so this makes sure that records really came.
    EXPECT_FALSE(uids.empty());
  }
}

// Each listing is failed in two ways, first with no answer at all and then with an answer that
// cannot be decoded. The first page fails on all its attempts, so no second page is asked and the
// size of the inventory plays no part.
TEST_F(ListingTest, EachListingLogsItsOwnFailureTexts) {
  ASSERT_TRUE(StartWithJobs(10));
  for (const Listing& l : kListings) {
    SCOPED_TRACE(l.name);
    const std::string path(sim::ResourcePath(l.resource));
    {
      LogCapture log;
      // The fault has no fixed count because the transport may itself retry a close on a reused
      // connection, which would use up one of a counted number.
      ASSERT_TRUE(Sim().AddFault(
          {.path = path, .times = sim::Fault::kForever, .kind = sim::FaultKind::kClose}));
      EXPECT_TRUE(l.run(kNoPause).empty());
      // A fault without end would go on spoiling this path, so it has to go before the decoding
      // fault is planted.
      Sim().ClearFaults();
      const auto lines = log.Lines();
      ASSERT_EQ(lines.size(), 3u) << log.Text();  // one line per attempt
      // The listing's own text comes first, then the transport's with the full URL and query. The
      // cause after the last colon comes from below and is left out of the comparison.
      const std::string expected = std::string(l.request_failed) +
                                   "error when sending GET request to '" + transport::URL + path +
                                   "?limit=100&offset=0' with error : ";
      for (const LogLine& line : lines) {
        EXPECT_EQ(line.title, "[ERRO]");
        EXPECT_TRUE(line.text.starts_with(expected)) << line.text;
      }
    }
    {
      LogCapture log;
      // Three spoilt answers match the three attempts at a page, so the fault is used up by the
      // listing and needs no clearing.
      ASSERT_TRUE(
          Sim().AddFault({.path = path, .times = 3, .kind = sim::FaultKind::kTrailingGarbage}));
      EXPECT_TRUE(l.run(kNoPause).empty());
      const auto lines = log.Lines();
      ASSERT_EQ(lines.size(), 3u) << log.Text();
      for (const LogLine& line : lines) {
        EXPECT_EQ(line.title, "[ERRO]");
        EXPECT_TRUE(line.text.starts_with(l.decode_failed)) << line.text;
      }
    }
  }
}

TEST_F(ListingTest, RequestsCarryTheThreeHeadersWithTheCurrentToken) {
  ASSERT_TRUE(StartWithJobs(5));
  static_cast<void>(GetVBRJobs());
  // Five jobs fit on one page, hence the single request asserted next, which also guards the index
  // used below.
  const auto sent = RequestsTo(kJobsPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].body, "");
  EXPECT_EQ(sim::HeaderValue(sent[0], "Accept"), "application/json");
  EXPECT_EQ(sim::HeaderValue(sent[0], "Content-Type"), "application/json");
  EXPECT_EQ(sim::HeaderValue(sent[0], "Authorization"), "Bearer " + CurrentBearerToken());
  EXPECT_EQ(sim::HeaderValue(sent[0], "Accept-Encoding"), "gzip");
}

// Before the first login the bearer is empty; the 401 asks for a renewal, and once the login
// has stored a token the page is asked again with it.
TEST_F(ListingTest, ListingBeforeTheFirstLoginSendsAnEmptyBearerThenTheRenewedOne) {
  // No login follows, so the client has no token when the listing begins.
  ASSERT_TRUE(Start({.inventory = {.vbr_jobs = 20}}));
  std::vector<std::uint64_t> refused;
  // kNoPause is const and shared, so the test changes a copy.
  RequestOptions options = kNoPause;
  options.renew = [&](std::uint64_t generation) {
    refused.push_back(generation);
    // A fatal assertion in a callback returns from the callback alone; the listing that called it
    // carries on.
    ASSERT_TRUE(Login(false));
  };
  // Has to be read before the listing, because the login inside `renew` replaces the current
  // bearer.
  const std::uint64_t before = CurrentBearer().generation;
  LogCapture log;
  EXPECT_EQ(GetVBRJobs(options).Data.size(), 20u);

  // Exactly one renewal, and it names the generation the refused request was sent with, not the
  // one the login has just stored.
  EXPECT_EQ(refused, std::vector<std::uint64_t>{before});
  const auto sent = RequestsTo(kJobsPath);
  ASSERT_EQ(sent.size(), 2u);
  std::string authorization = sim::HeaderValue(sent[0], "Authorization").value_or("<none>");
  while (authorization.ends_with(' ')) authorization.pop_back();  // trailing blanks may be trimmed
  EXPECT_EQ(authorization, "Bearer");
  EXPECT_EQ(sim::HeaderValue(sent[1], "Authorization"), "Bearer " + CurrentBearerToken());
  const auto lines = log.Lines();
  // The single line is for the refused attempt; the renewal and the answered second attempt add
  // nothing.
  ASSERT_EQ(lines.size(), 1u) << log.Text();
  EXPECT_EQ(lines[0].title, "[ERRO]");
  EXPECT_TRUE(
      lines[0].text.starts_with("status code '401' recieve from "
                                "'infrastructure/backupServers/jobs?limit=100&offset=0'\n{"))
      << lines[0].text;
}

// With 120 jobs there are two pages. The first is answered 202 twice and then properly, so the
// offsets asked are 0, 0, 0 and 100, which makes the four requests counted below.
TEST_F(ListingTest, AcceptedAnswerIsAskedAgainWithTheTokenCurrentThen) {
  ASSERT_TRUE(StartWithJobs(120));
  ASSERT_TRUE(Sim().AddFault({.path = std::string(kJobsPath),
                              .offset = 0,
                              .times = 2,
                              .kind = sim::FaultKind::kAccepted}));
  std::vector<std::chrono::milliseconds> waits;
  const RequestOptions options{.wait = [&](std::chrono::milliseconds d) {
    waits.push_back(d);
    // Logging in during the second wait puts the change between the second and the third request,
    // so only a client that reads the token afresh for each attempt sends the new one.
    if (waits.size() == 2) {
      ASSERT_TRUE(Login(true));
    }
  }};
  LogCapture log;
  const VBRJobs jobs = GetVBRJobs(options);

  EXPECT_EQ(UidsOf(jobs), Sim().Uids(sim::Resource::kVBRJobs));
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{5s, 5s}));
  const auto sent = RequestsTo(kJobsPath);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].target, sent[1].target);
  EXPECT_EQ(sent[1].target, sent[2].target);
  EXPECT_EQ(sim::HeaderValue(sent[2], "Authorization"), "Bearer " + CurrentBearerToken());
  // Shows that the login really changed the token; without this the check above could pass with
  // the old one.
  EXPECT_NE(sim::HeaderValue(sent[0], "Authorization"), sim::HeaderValue(sent[2], "Authorization"));
  const std::string warning =
      "Empty response receive from 'infrastructure/backupServers/jobs?limit=100&offset=0', "
      "retrying in 5 seconds...";
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u) << log.Text();
  for (const LogLine& line : lines) {
    // A 202 counts as "not ready yet", so it is logged as a warning, unlike the failed answers in
    // the other tests.
    EXPECT_EQ(line.title, "[WARN]");
    EXPECT_EQ(line.text, warning);
  }
}

// A page that stays failed is skipped with the total of the page before: the error answer's body
// is never taken for a page, so it neither ends the listing nor logs a decoding failure.
TEST_F(ListingTest, ServerErrorPageIsLoggedAndSkippedAndTheListingGoesOn) {
  ASSERT_TRUE(StartWithJobs(250));
  const std::string html = "<html><body>Internal error</body></html>";
  ASSERT_TRUE(Sim().AddFault({.path = std::string(kJobsPath),
                              .offset = 100,
                              .times = sim::Fault::kForever,
                              .kind = sim::FaultKind::kStatus,
                              .status = 500,
                              .body = html,
                              .content_type = "text/html"}));
  LogCapture log;
  const VBRJobs jobs = GetVBRJobs(kNoPause);

  const auto all = Sim().Uids(sim::Resource::kVBRJobs);
  // The records expected are 0 to 99 and 200 to 249, 150 in all: the first page gave the total of
  // 250, which carries the listing over the missing page.
  auto expected = Slice(all, 0, 100);
  const auto third = Slice(all, 200, 250);
  expected.insert(expected.end(), third.begin(), third.end());
  EXPECT_EQ(UidsOf(jobs), expected);
  const auto lines = log.Lines();
  // One line for each of the three attempts at offset 100; the pages around it log nothing.
  ASSERT_EQ(lines.size(), 3u) << log.Text();
  for (const LogLine& line : lines) {
    EXPECT_EQ(line.title, "[ERRO]");
    // An answer this short is logged in full on the line after the status; the path is relative
    // and keeps its query.
    EXPECT_EQ(
        line.text,
        "status code '500' recieve from 'infrastructure/backupServers/jobs?limit=100&offset=100'"
        "\n" +
            html);
  }
}

// A page that cannot be decoded contributes no records at all, not even those that could be read
// before the fault, and the listing goes on with the total from the first page.
TEST_F(ListingTest, UndecodableMiddlePageIsSkippedWhole) {
  const sim::FaultKind kinds[] = {sim::FaultKind::kBadLastRun, sim::FaultKind::kWrongKind,
                                  sim::FaultKind::kTrailingGarbage, sim::FaultKind::kTruncated};
  ASSERT_TRUE(StartWithJobs(250));
  // Computed once for all kinds, since the console keeps running and its inventory stays the same
  // through the loop.
  const auto all = Sim().Uids(sim::Resource::kVBRJobs);
  auto expected = Slice(all, 0, 100);
  const auto third = Slice(all, 200, 250);
  expected.insert(expected.end(), third.begin(), third.end());
  for (const sim::FaultKind kind : kinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    // The fault covers exactly the three attempts, so nothing is left of it when the next kind is
    // planted.
    ASSERT_TRUE(
        Sim().AddFault({.path = std::string(kJobsPath), .offset = 100, .times = 3, .kind = kind}));
    LogCapture log;
    EXPECT_EQ(UidsOf(GetVBRJobs(kNoPause)), expected);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 3u) << log.Text();
    for (const LogLine& line : lines) {
      EXPECT_TRUE(line.text.starts_with("Error when unmarshaling VBR Jobs data : "));
    }
  }
}

// Without a first page there is no total, so the listing cannot tell whether more pages exist and
// stops instead of trying offset 100.
TEST_F(ListingTest, FailedFirstPageEndsTheListing) {
  ASSERT_TRUE(StartWithJobs(250));
  ASSERT_TRUE(Sim().AddFault({.path = std::string(kJobsPath),
                              .times = sim::Fault::kForever,
                              .kind = sim::FaultKind::kClose}));
  LogCapture log;
  EXPECT_TRUE(GetVBRJobs(kNoPause).Data.empty());
  // The number of requests is not asserted, because a close on a reused connection can bring an
  // extra one from the transport. The three log lines below count the attempts.
  for (const auto& r : RequestsTo(kJobsPath)) EXPECT_TRUE(r.target.ends_with("&offset=0"));
  EXPECT_EQ(log.Lines().size(), 3u) << log.Text();
}

// The console leaves one request without an answer. The client gives up on it after the limit,
// logs it as a failed send and asks again, and that second attempt is answered.
TEST_F(ListingTest, SlowAnswerEndsAtTheRequestLimitWithTheFullUrl) {
  ASSERT_TRUE(StartWithJobs(10));
  ASSERT_TRUE(Sim().AddFault({.path = std::string(kJobsPath), .kind = sim::FaultKind::kHang}));
  LogCapture log;
  const auto started = std::chrono::steady_clock::now();
  RequestOptions options = kNoPause;
  // The limit holds for a single request, so the second attempt gets its own 300 ms.
  options.limit = 300ms;
  EXPECT_EQ(GetVBRJobs(options).Data.size(), 10u) << "the page is asked again and answered";
  // The wait between attempts does nothing here, so the time measured is mostly the 300 ms limit;
  // the wide bound leaves room for slow machines.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u) << log.Text();
  EXPECT_TRUE(lines[0].text.starts_with(
      "Error when getting VBR Jobs data : error when sending GET request to '" + transport::URL +
      "infrastructure/backupServers/jobs?limit=100&offset=0' with error : "))
      << lines[0].text;
}

// getRequest reports success for a 404: the result holds the body as it came, and the status shows
// up in the log. Callers must not read a present value as a sign of a 200.
TEST_F(ListingTest, ErrorStatusBodyIsReturnedAsData) {
  ASSERT_TRUE(StartWithJobs(1));
  ASSERT_TRUE(Sim().AddFault({.path = "organizations/companies",
                              .kind = sim::FaultKind::kStatus,
                              .status = 404,
                              .body = "no such thing",
                              .content_type = "text/plain"}));
  LogCapture log;
  const Result<std::string> body = getRequest("organizations/companies");
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(*body, "no such thing");
  // The target appears once and without limit or offset: getRequest sends the path as given, does
  // no paging and does not repeat the request after this status.
  EXPECT_EQ(Targets(RequestsTo("organizations")),
            std::vector<std::string>{"/api/v3/organizations/companies"});
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text,
            "status code '404' recieve from 'organizations/companies'\nno such thing");
}

TEST_F(ListingTest, MalformedUrlIsACreationError) {
  ASSERT_TRUE(StartWithJobs(1));
  // The bracket of the IPv6 host is not closed, so the URL cannot be parsed and the call fails
  // while the request is being built, with a text of its own that differs from the one for
  // sending.
  transport::URL = "http://[::1/api/v3/";
  const Result<std::string> body = getRequest("organizations/companies");
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().message.starts_with(
      "error when creating GET request with url :'http://[::1/api/v3/organizations/companies'\n"
      "error returned : "))
      << body.error().message;
}

TEST_F(ListingTest, AllPagesOfAListingShareOneConnection) {
  ASSERT_TRUE(StartWithJobs(1000));
  // Taken after the login, so the connection it opened is already counted and the difference
  // covers the listing alone.
  const std::size_t before = Sim().ConnectionsAccepted();
  EXPECT_EQ(GetVBRJobs().Data.size(), 1000u);
  // 1000 jobs at 100 a page; the total is reached exactly, so no eleventh request follows.
  EXPECT_EQ(RequestsTo(kJobsPath).size(), 10u);
  EXPECT_EQ(Sim().ConnectionsAccepted() - before, 0u) << "the login's connection is reused";
}

// The bearer must not travel to a host other than the one it was meant for, while a redirect
// within the same host has to keep it or the followed request would be refused.
TEST_F(ListingTest, AuthorizationFollowsARedirectOnlyToTheSameHost) {
  struct Case {
    std::string_view what;
    bool other_host;
  };
  const Case cases[] = {{"same host", false}, {"another host", true}};
  ASSERT_TRUE(StartWithJobs(3));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sim().ClearRequests();
    // Both addresses lead to the same simulated console, which is why it can record the followed
    // request in either case; what differs is the host in the URL.
    const std::string base = c.other_host ? Sim().LocalhostUrl() : Sim().BaseUrl();
    ASSERT_TRUE(
        Sim().AddFault({.path = std::string(kJobsPath),
                        .kind = sim::FaultKind::kRedirect,
                        .status = 302,
                        .location = base + "api/v3/organizations/companies?limit=100&offset=0"}));
    LogCapture log;
    // The redirect lands on another resource, so the listing's result says nothing here; what
    // counts is the request the console recorded.
    static_cast<void>(GetVBRJobs(kNoPause));
    const auto followed = RequestsTo("organizations/companies");
    ASSERT_FALSE(followed.empty());
    if (c.other_host) {
      // The header has to be absent altogether, not merely empty.
      EXPECT_FALSE(sim::HeaderValue(followed[0], "Authorization"));
    } else {
      EXPECT_EQ(sim::HeaderValue(followed[0], "Authorization"), "Bearer " + CurrentBearerToken());
    }
  }
}

TEST_F(ListingTest, RedirectLoopFailsAfterTenRedirects) {
  ASSERT_TRUE(StartWithJobs(3));
  ASSERT_TRUE(Sim().AddFault({.path = "organizations/companies",
                              .times = sim::Fault::kForever,
                              .kind = sim::FaultKind::kRedirect,
                              .status = 302,
                              .location = Sim().BaseUrl() + "api/v3/organizations/companies"}));
  const Result<std::string> body = getRequest("organizations/companies");
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().message.starts_with("error when sending GET request to '" +
                                               transport::URL +
                                               "organizations/companies' with error : "))
      << body.error().message;
  // The first request plus the ten redirects followed. The eleventh answer is a redirect too, and
  // the call then ends as a sending error instead of returning that answer's body.
  EXPECT_EQ(RequestsTo("organizations/companies").size(), 11u);
}

// What the request observer was told, in order.
struct Observed {
  // The members are static because the observer callbacks capture nothing and so can reach no
  // instance. This makes the record shared by the whole process, and one Observed should live at a
  // time.
  static inline std::mutex mutex;
  static inline std::vector<std::pair<std::string, long>> requests;  // guarded by mutex
  static inline int logins = 0;                                      // guarded by mutex

  // Only what happens after construction is recorded, so the object has to exist before the login
  // a test wants to see.
  Observed() {
    SetRequestObserver({.request =
                            [](const ConsoleRequest& r) {
                              std::lock_guard lock(mutex);
                              requests.emplace_back(r.request, r.status);
                            },
                        .login_succeeded =
                            [](std::chrono::system_clock::time_point) {
                              std::lock_guard lock(mutex);
                              ++logins;
                            }});
  }
  // The observer is removed before the record is emptied, so that the next test starts from
  // nothing.
  ~Observed() {
    SetRequestObserver({});
    std::lock_guard lock(mutex);
    requests.clear();
    logins = 0;
  }
};

TEST_F(ListingTest, EveryAttemptIsReportedWithItsStatusOrAsAnError) {
  // Comes before StartWithJobs, whose login supplies the first expected entry, the token request
  // with status 200.
  const Observed observed;
  ASSERT_TRUE(StartWithJobs(250));
  ASSERT_TRUE(Sim().AddFault(
      {.path = std::string(kJobsPath), .offset = 0, .kind = sim::FaultKind::kAccepted}));
  // Two closes are needed to fail one attempt, since the transport absorbs the first by itself;
  // with one, no entry with status 0 would appear.
  ASSERT_TRUE(Sim().AddFault(
      {.path = std::string(kJobsPath), .offset = 100, .times = 2, .kind = sim::FaultKind::kClose}));
  // Planted after the first login, so that one succeeds and the login at the end of the test is
  // refused.
  ASSERT_TRUE(Sim().AddFault({.path = "token", .kind = sim::FaultKind::kStatus, .status = 401}));
  LogCapture log;
  static_cast<void>(GetVBRJobs(kNoPause));
  static_cast<void>(Login(false));

  std::lock_guard lock(Observed::mutex);
  // The first close of the reused connection is retried by the transport itself; the second is
  // the page's failed attempt, which the listing asks again.
  const std::vector<std::pair<std::string, long>> expected = {
      {"token", 200},    {"vbr_jobs", 202}, {"vbr_jobs", 200}, {"vbr_jobs", 0},
      {"vbr_jobs", 200}, {"vbr_jobs", 200}, {"token", 401}};
  // Page 0 gives 202 and 200, page 100 gives 0 and 200, page 200 gives 200, with a token request
  // on either side. Status 0 stands for an attempt that got no answer.
  EXPECT_EQ(Observed::requests, expected);
  EXPECT_EQ(Observed::logins, 1) << "only the accepted token answer counts as a login";
}

// Records of one ListInventory<kVBRJobs> run, with its summary.
struct JobsRun {
  ListingSummary summary;
  std::size_t records = 0;
};

// The callback receives each page's records as it arrives, so `records` also counts what came
// before or after a failed page, which the summary's result alone would not tell.
JobsRun ListJobs(const RequestOptions& options) {
  JobsRun run;
  run.summary = ListInventory<Inventory::kVBRJobs>(
      [&run](std::vector<VBRJob>& page) { run.records += page.size(); }, options);
  return run;
}

// An error answer that outlasts its retries is a failed page whatever its body: the listing keeps
// the total it had and goes on, so only that page is missing.
TEST_F(ListingTest, ErrorAnswersAreFailedPagesWhateverTheirBody) {
  ASSERT_TRUE(StartWithJobs(250));
  struct Body {
    std::string_view text, type;
  };
  const std::string error = tallisk::testing::console::ErrorBody("Access denied", "security", 403);
  const Body json{error, "application/json"};
  const Body html{"<html><body>Something went wrong</body></html>", "text/html"};
  struct Case {
    std::int64_t offset;
    ListingResult result;
    std::size_t records;
    // Empty when no page ever told a total, which differs from 0, the total of a console that
    // holds nothing.
    std::optional<std::int64_t> listed_total;
  };
  const Case cases[] = {
      {0, ListingResult::kFailed, 0, std::nullopt},  // the first page's total never came
      {100, ListingResult::kPartial, 150, 250},      // the third page still comes
  };
  // 401 belongs here as well, because the `renew` of kNoPause does nothing: the page is asked
  // again with the same token and stays refused.
  for (const int status : {401, 403, 429, 500, 520}) {
    for (const Body& body : {json, html}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << status << " " << body.type << " at " << c.offset);
        // The previous round's fault has no end and sits on the same path, so it must go before
        // the next one is planted.
        Sim().ClearFaults();
        ASSERT_TRUE(Sim().AddFault({.path = std::string(kJobsPath),
                                    .offset = c.offset,
                                    .times = sim::Fault::kForever,
                                    .kind = sim::FaultKind::kStatus,
                                    .status = status,
                                    .body = std::string(body.text),
                                    .content_type = std::string(body.type)}));
        LogCapture quiet;
        const JobsRun run = ListJobs(kNoPause);
        EXPECT_EQ(run.summary.result, c.result);
        EXPECT_EQ(run.records, c.records);
        // Counts pages, not attempts: the three failed attempts at one offset make a single failed
        // page.
        EXPECT_EQ(run.summary.failed_pages, 1);
        EXPECT_EQ(run.summary.listed_total, c.listed_total);
        EXPECT_FALSE(run.summary.verified);
      }
    }
  }
}

// Each kind of failed answer, how long the listing waits before asking again, and how many asks
// the page gets.
TEST_F(ListingTest, FailedPagesAreAskedAgainByTheirStatus) {
  ASSERT_TRUE(StartWithJobs(120));
  struct Case {
    std::string_view name;
    sim::FaultKind kind;
    int status;
    std::string retry_after;
    int times;  // answers spoilt
    // One entry for each pause between two asks, so it is one shorter than `asks`; after the last
    // failed attempt there is no further wait.
    std::vector<std::chrono::milliseconds> waits;
    std::size_t asks;  // of the first page
    ListingResult result;
  };
  using K = sim::FaultKind;
  using R = ListingResult;
  // The usual wait is 5 s. Retry-After in seconds replaces it for a 429, up to 60 s, so 120
  // becomes 60 and 0 means at once; a date is not read and leaves the 5 s. A 500 ignores the
  // header. Three attempts are the most a page gets here, so two failures still end complete and
  // three do not.
  const Case cases[] = {
      {"500 once", K::kStatus, 500, "", 1, {5s}, 2, R::kComplete},
      {"520 twice", K::kStatus, 520, "", 2, {5s, 5s}, 3, R::kComplete},
      {"500 three times: given up", K::kStatus, 500, "", 3, {5s, 5s}, 3, R::kFailed},
      {"403 once", K::kStatus, 403, "", 1, {5s}, 2, R::kComplete},
      {"429 with Retry-After 7", K::kStatus, 429, "7", 1, {7s}, 2, R::kComplete},
      {"429 with Retry-After 120: capped", K::kStatus, 429, "120", 1, {60s}, 2, R::kComplete},
      {"429 with Retry-After 0", K::kStatus, 429, "0", 1, {0s}, 2, R::kComplete},
      {"503 without Retry-After", K::kStatus, 503, "", 1, {5s}, 2, R::kComplete},
      {"503 with a date",
       K::kStatus,
       503,
       "Wed, 21 Oct 2026 07:28:00 GMT",
       1,
       {5s},
       2,
       R::kComplete},
      {"500 ignores Retry-After", K::kStatus, 500, "30", 1, {5s}, 2, R::kComplete},
      {"no answer within the limit", K::kHang, 0, "", 1, {5s}, 2, R::kComplete},
      {"undecodable", K::kTruncated, 0, "", 1, {5s}, 2, R::kComplete},
      {"202 is not a failure", K::kAccepted, 0, "", 1, {5s}, 2, R::kComplete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sim().ClearFaults();
    Sim().ClearRequests();
    ASSERT_TRUE(
        Sim().AddFault({.path = std::string(kJobsPath),
                        .offset = 0,
                        .times = c.times,
                        .kind = c.kind,
                        .status = c.status,
                        .body = R"({"errors":[{"message":"busy","type":"server","code":1}]})",
                        .retry_after = c.retry_after}));
    std::vector<std::chrono::milliseconds> waits;
    RequestOptions options = kNoPause;
    // Keeps the row without an answer short; the console's other answers come well within it.
    options.limit = 300ms;
    // Records the pause instead of sleeping, so a row that asks for 60 s costs no time.
    options.wait = [&](std::chrono::milliseconds d) { waits.push_back(d); };
    LogCapture quiet;
    const JobsRun run = ListJobs(options);
    EXPECT_EQ(waits, c.waits);
    std::size_t asks = 0;
    // Only the first page counts; "offset=100" does not end with "offset=0", so the second page is
    // left out.
    for (const auto& r : RequestsTo(kJobsPath)) asks += r.target.ends_with("offset=0") ? 1 : 0;
    EXPECT_EQ(asks, c.asks);
    EXPECT_EQ(run.summary.result, c.result);
    // With 120 jobs a recovered first page leads on to the second, while a lost one ends the
    // listing with nothing.
    EXPECT_EQ(run.records, c.result == R::kComplete ? 120u : 0u);
  }
}

// A 401 asks for one renewal, then the page once more at once with the new token; a console that
// keeps refusing gets the ordinary retries after that, and no second renewal for the same page.
TEST_F(ListingTest, UnauthorizedPageRenewsTheTokenOnceAndAsksAgain) {
  ASSERT_TRUE(StartWithJobs(150));
  struct Case {
    std::string_view name;
    int times;  // 401 answers at offset 0
    std::size_t asks;
    std::size_t waits;
    ListingResult result;
  };
  // The ask that follows the renewal comes without a wait and on top of the usual three. Refused
  // twice: ask, renew, ask, wait, ask, so three asks and one wait. Refused throughout: one more
  // wait and ask, so four and two, and then the page is given up.
  const Case cases[] = {
      {"refused once", 1, 2, 0, ListingResult::kComplete},
      {"refused with the new token too", 2, 3, 1, ListingResult::kComplete},
      {"refused always", 10, 4, 2, ListingResult::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sim().ClearFaults();
    Sim().ClearRequests();
    ASSERT_TRUE(Sim().AddFault({.path = std::string(kJobsPath),
                                .offset = 0,
                                .times = c.times,
                                .kind = sim::FaultKind::kStatus,
                                .status = 401}));
    // Read before the run, because the login in `renew` moves on to a new generation.
    const std::uint64_t sent = CurrentBearer().generation;
    std::vector<std::uint64_t> refused;
    std::size_t waits = 0;
    RequestOptions options = kNoPause;
    options.wait = [&](std::chrono::milliseconds) { ++waits; };
    options.renew = [&](std::uint64_t generation) {
      refused.push_back(generation);
      ASSERT_TRUE(Login(true));
    };
    LogCapture quiet;
    const JobsRun run = ListJobs(options);
    // A single entry even when the new token is refused too, which is what keeps a refusing
    // console from causing a login per attempt.
    EXPECT_EQ(refused, std::vector<std::uint64_t>{sent});
    const auto requests = RequestsTo(kJobsPath);
    std::size_t asks = 0;
    for (const auto& r : requests) asks += r.target.ends_with("offset=0") ? 1 : 0;
    EXPECT_EQ(asks, c.asks);
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(run.summary.result, c.result);
    // Every request after the renewal carries the new token.
    EXPECT_EQ(sim::HeaderValue(requests.back(), "Authorization"), "Bearer " + CurrentBearerToken());
  }
}

// A page with fewer records than asked before the end of the list: the run is partial, and the
// next offset follows what came, so the records after the short page are still read.
TEST_F(ListingTest, ShortPagesAreReadOnFromWhatCame) {
  ASSERT_TRUE(StartWithJobs(250));
  struct Case {
    std::string_view name;
    std::int64_t records;  // served at offset 100
    std::vector<std::string> offsets;
    ListingResult result;
    std::size_t distinct;  // records received
  };
  // Half a page: 50 records at offset 100 lead to 150, where the last 100 follow, so all 250
  // arrive and the run is still partial. Empty page: the listing steps from 100 to 101 and then to
  // 201, giving 100 + 0 + 100 + 49 = 249.
  const Case cases[] = {
      {"half a page", 50, {"0", "100", "150"}, ListingResult::kPartial, 250},
      // Nothing tells where the list went on: one step, and the record there is missed.
      {"an empty page", 0, {"0", "100", "101", "201"}, ListingResult::kPartial, 249},
      {"a full page", 100, {"0", "100", "200"}, ListingResult::kComplete, 250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sim().ClearFaults();
    Sim().ClearRequests();
    // A genuine page body for offset 100 that holds fewer records, so the answer decodes well and
    // still carries the total.
    std::string body = Sim().Page(sim::Resource::kVBRJobs, 100, c.records);
    ASSERT_TRUE(Sim().AddFault({.path = std::string(kJobsPath),
                                .offset = 100,
                                .kind = sim::FaultKind::kBody,
                                .body = body}));
    const auto all = Sim().Uids(sim::Resource::kVBRJobs);
    std::vector<std::string> uids;
    const ListingSummary summary = ListInventory<Inventory::kVBRJobs>(
        [&](std::vector<VBRJob>& page) {
          for (const auto& job : page) uids.push_back(job.InstanceUID);
        },
        kNoPause);
    std::vector<std::string> offsets;
    for (const auto& r : RequestsTo(kJobsPath)) {
      // The offset is the last query parameter, so the text after the last '=' is its value.
      offsets.push_back(r.target.substr(r.target.rfind('=') + 1));
    }
    EXPECT_EQ(offsets, c.offsets);
    EXPECT_EQ(summary.result, c.result);
    EXPECT_EQ(summary.verified, c.result == ListingResult::kComplete);
    // unique finds only neighbouring duplicates, so the list has to be sorted first. The range it
    // returns starts at the end exactly when nothing was repeated.
    std::ranges::sort(uids);
    EXPECT_EQ(std::ranges::unique(uids).begin(), uids.end()) << "no record came twice";
    EXPECT_EQ(uids.size(), c.distinct);
    EXPECT_EQ(all.size(), 250u);
  }
}

// Only a run whose every page came whole with its paging information vouches for the list; the
// total may change between pages (a record created or deleted meanwhile) without spoiling it.
TEST_F(ListingTest, VerifiedOnlyWhenEveryPageCameWholeWithItsPaging) {
  ASSERT_TRUE(StartWithJobs(250));
  // Takes the page as the console would write it and replaces the first occurrence of `from`. If
  // that text is missing the test fails, so a case cannot pass by serving an unchanged page.
  const auto page = [this](std::int64_t offset, std::string_view from, std::string_view to) {
    std::string body = Sim().Page(sim::Resource::kVBRJobs, offset, 100);
    const std::size_t at = body.find(from);
    EXPECT_NE(at, std::string::npos) << body.substr(0, 80);
    if (at != std::string::npos) body.replace(at, from.size(), to);
    return body;
  };
  struct Case {
    std::string_view name;
    std::string body;  // answers offset 100 with 200; empty: no fault
    bool verified;
    std::optional<std::int64_t> listed_total;
  };
  // A page without paging information reads as total 0, which ends the listing at once: complete,
  // but unverified. In the pagingInfo row the old object moves under "x", which keeps the JSON
  // well formed. A total of 300 on the middle page is replaced by 250 from the last one.
  const Case cases[] = {
      {"every page as the console writes it", "", true, 250},
      {"a middle page without meta", R"({"data":[]})", false, 0},
      {"a middle page that is null", "null", false, 0},
      {"a middle page whose pagingInfo is null",
       page(100, R"("pagingInfo":{"total":250,)", R"("pagingInfo":null,"x":{"total":250,)"), false,
       0},
      {"a middle page with a larger total", page(100, R"("total":250)", R"("total":300)"), true,
       250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sim().ClearFaults();
    if (!c.body.empty()) {
      ASSERT_TRUE(Sim().AddFault({.path = std::string(kJobsPath),
                                  .offset = 100,
                                  .kind = sim::FaultKind::kBody,
                                  .body = c.body}));
    }
    LogCapture quiet;
    const JobsRun run = ListJobs(kNoPause);
    // Complete and verified are separate: the listing met no failed or short page in any row, yet
    // some rows lack the paging information that would confirm it.
    EXPECT_EQ(run.summary.result, ListingResult::kComplete);
    EXPECT_EQ(run.summary.verified, c.verified);
    EXPECT_EQ(run.summary.listed_total, c.listed_total);
  }

  // A console that holds nothing says so with its paging information.
  ASSERT_TRUE(StartWithJobs(0));
  // The total is 0 here as in the rows without paging information, but this time the console said
  // so itself; `verified` is what tells the two apart.
  const JobsRun empty = ListJobs(kNoPause);
  EXPECT_EQ(empty.summary.listed_total, 0);
  EXPECT_TRUE(empty.summary.verified);
}

// The cut must not split a UTF-8 sequence, so it moves back to the start of a character that would
// cross 4096 bytes. The length in brackets is that of the whole body, not of what was kept.
TEST(LoggedBodyTest, LongBodiesAreCutAtFourKibibytesWithTheirLength) {
  const std::string ascii(4096, 'a');
  // "é" is two bytes, "€" three: placed so that the cut falls inside them.
  const std::string two_byte = std::string(4095, 'a') + "\xc3\xa9" + "tail";
  const std::string three_byte = std::string(4094, 'a') + "\xe2\x82\xac" + "tail";
  // Here 4093 + 3 is exactly 4096, so the character ends at the cut and is kept whole; the four
  // bytes of "tail" make the length 4100.
  const std::string on_the_edge = std::string(4093, 'a') + "\xe2\x82\xac" + "tail";
  struct Case {
    std::string_view name;
    std::string body;
    std::string logged;
  };
  // In the two-byte row the character takes bytes 4096 and 4097, so 4095 are kept of 4095 + 2 + 4
  // = 4101. In the three-byte row it begins one byte earlier and 4094 are kept. Bodies of up to
  // 4096 bytes get no suffix.
  const Case cases[] = {
      {"short", "{\"error\":\"denied\"}", "{\"error\":\"denied\"}"},
      {"exactly 4 KiB", ascii, ascii},
      {"one byte more", ascii + "b", ascii + " … (4097 bytes)"},
      {"1 MiB", std::string(1 << 20, 'x'), std::string(4096, 'x') + " … (1048576 bytes)"},
      {"two-byte sequence across the cut", two_byte, std::string(4095, 'a') + " … (4101 bytes)"},
      {"three-byte sequence across the cut", three_byte,
       std::string(4094, 'a') + " … (4101 bytes)"},
      {"three-byte sequence ending at the cut", on_the_edge,
       std::string(4093, 'a') + "\xe2\x82\xac … (4100 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoggedBody(c.body), c.logged);
  }
}

// The shortening applies to the log alone and through the real request path, where the test above
// calls LoggedBody directly.
TEST_F(ListingTest, LongErrorBodyIsLoggedCut) {
  ASSERT_TRUE(StartWithJobs(1));
  ASSERT_TRUE(Sim().AddFault({.path = std::string(kJobsPath),
                              .kind = sim::FaultKind::kStatus,
                              .status = 500,
                              .body = std::string(1 << 20, 'x'),
                              .content_type = "text/plain"}));
  LogCapture log;
  const Result<std::string> body = getRequest(kJobsPath);
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(body->size(), 1u << 20);  // the caller still gets it whole
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "status code '500' recieve from 'infrastructure/backupServers/jobs'\n" +
                               std::string(4096, 'x') + " … (1048576 bytes)");
}

// The next offset is the current one plus the records received, or nothing when the sum would pass
// the largest 64-bit value. kMax - 100 plus 100 just fits; kMax - 99 plus 100 is one too many.
// Signed overflow is undefined in C++, so the check cannot rely on the sum wrapping round.
TEST(PagingTest, OffsetEndsTheListingBeforeItWouldOverflow) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(NextOffset(0, 100), 100);
  EXPECT_EQ(NextOffset(kMax - 100, 100), kMax);
  EXPECT_EQ(NextOffset(kMax - 99, 100), std::nullopt);
  EXPECT_EQ(NextOffset(kMax, 1), std::nullopt);
}

}  // namespace
}  // namespace tallisk::veeam
