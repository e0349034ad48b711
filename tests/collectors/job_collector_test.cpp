/*
 * Checks the metrics that the job collectors derive from a store of backup jobs and organisations.
 * Each test fills a store, gathers it through a registry and inspects the resulting bodies, mostly
 * as text read back into samples. Some tests take a new registry for each scrape; others keep one
 * and compare it with a new one, to show that reuse between gatherings changes no byte. Two tests
 * store from other threads while scraping. Every test calls EveryInventoryRanOnce on its store
 * before it scrapes, and a job's organisation must be cached before its series can appear.
 */
#include "collectors/job_collector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "../metrics/every_body.h"
#include "collectors/veeam_collector.h"
#include "metrics/body_encoder.h"
#include "metrics/registry.h"
#include "store/store.h"
#include "support/named.h"
#include "support/ran_once.h"
#include "support/scrape_text.h"

namespace tallisk::collectors {
namespace {

using Labels = std::map<std::string, std::string>;
// One exposition line taken apart. The value stays the printed text, so tests can compare the
// exact number format, such as 1.7000000005e+09.
struct Sample {
  std::string family;
  Labels labels;
  std::string value;
};

// The samples of a text exposition; label values here hold no quotes or escapes.
std::vector<Sample> Parse(const std::string& text) {
  std::vector<Sample> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("#")) continue;
    Sample s;
    // A sample line must have a label block: the family ends at the first brace, and the value
    // starts after the last closing brace and blank. A line without labels would leave both
    // searches at npos and be split wrongly.
    const auto brace = line.find('{');
    const auto close = line.rfind("} ");
    s.family = line.substr(0, brace);
    s.value = line.substr(close + 2);
    for (std::string_view rest = std::string_view(line).substr(brace + 1, close - brace - 1);
         !rest.empty();) {
      // Each turn takes one pair off the front. With tenant="Contoso",status="Failed" left, eq is
      // 6 and end is 15, so the value is the 7 characters from position 8.
      const auto eq = rest.find("=\"");
      const auto end = rest.find('"', eq + 2);
      s.labels[std::string(rest.substr(0, eq))] = rest.substr(eq + 2, end - eq - 2);
      // Skips the closing quote and the comma after it. The last pair has no comma, so end + 2 is
      // one past the size there; the min keeps remove_prefix within the view and leaves it empty,
      // which ends the loop.
      rest.remove_prefix(std::min(rest.size(), end + 2));
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::string Text(const metrics::Registry& registry) { return testing::ScrapeText(registry); }

// A new registry for each call, so nothing from an earlier gathering can be reused. Both
// collectors are registered because the tests compare count families with per-job families from
// one scrape.
std::vector<Sample> Scrape(const store::Store& store) {
  metrics::Registry registry;
  EXPECT_TRUE(registry.Register(newVeeamCollector(store)).has_value());
  EXPECT_TRUE(registry.Register(NewJobCollector(store)).has_value());
  return Parse(Text(registry));
}

// sum by (tenant, status) of the per-job status family, and the count family as it is.
std::map<std::pair<std::string, std::string>, double> ByTenantAndStatus(
    const std::vector<Sample>& samples, std::string_view family) {
  std::map<std::pair<std::string, std::string>, double> out;
  for (const Sample& s : samples) {
    if (s.family == family) {
      // A missing pair starts at 0, so per-job samples of 1 add up to a count, and two
      // organisations with the same name fall into one tenant. at() throws when a sample lacks
      // either label.
      out[{s.labels.at("tenant"), s.labels.at("status")}] += std::stod(s.value);
    }
  }
  return out;
}

using testing::Named;

veeam::VBRJob VBR(std::string uid, std::string name, std::string org, std::string status,
                  bool enabled = true) {
  veeam::VBRJob j;
  j.InstanceUID = std::move(uid);
  j.Name = std::move(name);
  j.OrganizationUID = std::move(org);
  j.Status = std::move(status);
  j.Type = "BackupVm";
  j.IsEnabled = enabled;
  return j;
}

// An enabled Office 365 job named "Mail".
veeam::VBOJob Mail(std::string uid, std::string org, std::string status) {
  veeam::VBOJob j;
  j.InstanceUID = std::move(uid);
  j.Name = "Mail";
  j.JobType = "BackupJob";
  j.Vb365OrganizationUID = std::move(org);
  j.LastStatus = std::move(status);
  j.IsEnabled = true;
  return j;
}

// `jobs` jobs of organisation `org`, uids from `prefix`, all with the status "Round <round>".
std::vector<veeam::VBRJob> Round(const std::string& prefix, const std::string& org, int jobs,
                                 int round) {
  // The uids are the same in each round, so storing a later round replaces the earlier jobs rather
  // than adding to them. Since a whole page shares one status, a scrape that mixes two rounds
  // shows two statuses.
  std::vector<veeam::VBRJob> page;
  for (int i = 0; i < jobs; ++i) {
    page.push_back(VBR(prefix + std::to_string(i), "job " + std::to_string(i), org,
                       "Round " + std::to_string(round)));
  }
  return page;
}

// Eight VBR jobs go in and five must come out: j6 is disabled, j7 names an organisation that is
// not cached, and j8 is stored under a key other than its uid. The five sum to Contoso Failed 2,
// Contoso Success 1, Fabrikam Success 1 and Fabrikam with an empty status 1.
TEST(JobCollector, OneSeriesSetPerCountedJobSummingToTheCounts) {
  store::Store store;
  testing::EveryInventoryRanOnce(store);
  store.VBROrganizations.Store("c1", Named<veeam::VBROrganization>("c1", "Contoso"));
  store.VBROrganizations.Store("c2", Named<veeam::VBROrganization>("c2", "Contoso"));  // same name
  store.VBROrganizations.Store("c3", Named<veeam::VBROrganization>("c3", "Fabrikam"));
  auto timed = VBR("0f8e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b", "Nightly", "c1", "Failed");
  // Half a second past 1700000000, which must print as 1.7000000005e+09; the third member, 60,
  // must not shift that value.
  timed.LastRun = {1700000000, 500000000, 60, true};
  timed.LastDuration = 3600;
  timed.TransferredData = 1073741824;
  store.VBRJobs.Store(timed.InstanceUID, timed);
  store.VBRJobs.Store("j2", VBR("j2", "Nightly", "c2", "Failed"));  // same name, other job
  store.VBRJobs.Store("j3", VBR("j3", "Weekly", "c2", "Success"));
  store.VBRJobs.Store("j4", VBR("j4", "Hourly", "c3", ""));
  auto year_one = VBR("j5", "Old", "c3", "Success");
  // The fourth member is true, as it is for the job that ran, so the sample has to be withheld
  // because of the instant itself.
  year_one.LastRun = {-62135596800, 0, 0, true};
  store.VBRJobs.Store("j5", year_one);
  store.VBRJobs.Store("j6", VBR("j6", "Off", "c1", "Failed", false));  // disabled
  store.VBRJobs.Store("j7", VBR("j7", "Lost", "gone", "Failed"));      // organisation not cached
  store.VBRJobs.Store("j8", VBR("other", "Moved", "c1", "Failed"));    // key differs from its uid

  store.VBOOrganizations.Store("o1", Named<veeam::VBOOrganization>("o1", "Contoso"));
  veeam::VBOJob mail = Mail("v1", "o1", "Running");
  mail.NextRun = {1700007200, 0, 0, true};
  store.VBOJobs.Store("v1", mail);

  const auto samples = Scrape(store);
  for (auto [perJob, counts] : {std::pair{"veeam_vbr_job_status", "veeam_vbr_jobs"},
                                {"veeam_vbo_job_status", "veeam_vbo_jobs"}}) {
    // Ties the two families together: a job counted without a series, or shown without being
    // counted, breaks the equality.
    EXPECT_EQ(ByTenantAndStatus(samples, perJob), ByTenantAndStatus(samples, counts)) << perJob;
  }

  // family → job_uid → (labels, value)
  std::map<std::string, std::map<std::string, std::pair<Labels, std::string>>> by_family;
  for (const Sample& s : samples) {
    if (!s.labels.contains("job_uid")) continue;  // the counts
    // emplace refuses a second entry for the same family and job_uid, so a repeated series fails
    // here instead of going unnoticed.
    EXPECT_TRUE(
        by_family[s.family].emplace(s.labels.at("job_uid"), std::pair(s.labels, s.value)).second)
        << s.family << " " << s.labels.at("job_uid");
  }
  const std::string uid = "0f8e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
  const Labels nightly = {{"tenant", "Contoso"}, {"job_name", "Nightly"}, {"job_uid", uid}};
  auto with = [](Labels l, std::string type, std::string status) {
    l["type"] = std::move(type);
    l["status"] = std::move(status);
    return l;
  };
  using Series = std::map<std::string, std::pair<Labels, std::string>>;
  // Only the keys matter here; the empty values are not compared. Equal size plus every key
  // present means exactly these five jobs.
  const Series counted = {{uid, {}}, {"j2", {}}, {"j3", {}}, {"j4", {}}, {"j5", {}}};
  for (const char* family : {"veeam_vbr_job_status", "veeam_vbr_job_last_duration_seconds",
                             "veeam_vbr_job_transferred_bytes"}) {
    EXPECT_EQ(by_family[family].size(), counted.size()) << family;
    for (const auto& [key, _] : counted)
      EXPECT_TRUE(by_family[family].contains(key)) << family << key;
  }
  EXPECT_EQ(by_family["veeam_vbr_job_status"][uid],
            std::pair(with(nightly, "BackupVm", "Failed"), std::string("1")));
  // Only the job that ran has a last-run time: the zero and year-1 instants give no sample.
  EXPECT_EQ(by_family["veeam_vbr_job_last_run_timestamp_seconds"],
            (Series{{uid, {nightly, "1.7000000005e+09"}}}));
  EXPECT_EQ(by_family["veeam_vbr_job_last_duration_seconds"][uid],
            std::pair(nightly, std::string("3600")));
  EXPECT_EQ(by_family["veeam_vbr_job_transferred_bytes"][uid],
            std::pair(nightly, std::string("1.073741824e+09")));
  const Labels mail_labels = {{"tenant", "Contoso"}, {"job_name", "Mail"}, {"job_uid", "v1"}};
  EXPECT_EQ(by_family["veeam_vbo_job_status"],
            (Series{{"v1", {with(mail_labels, "BackupJob", "Running"), "1"}}}));
  // The mail job has a next run but no last run, so the whole family must be absent. operator[]
  // would create the entry, hence contains.
  EXPECT_FALSE(by_family.contains("veeam_vbo_job_last_run_timestamp_seconds"));
  EXPECT_EQ(by_family["veeam_vbo_job_next_run_timestamp_seconds"],
            (Series{{"v1", {mail_labels, "1.7000072e+09"}}}));
}

// Jobs of a server the provider hosts carry the provider's uid, which no company bears: the
// company a job is assigned to counts it, in the counts and in the per-job families alike.
TEST(JobCollector, AssignedJobsCountForTheirCompany) {
  store::Store store;
  testing::EveryInventoryRanOnce(store);
  store.VBROrganizations.Store("as-c1", Named<veeam::VBROrganization>("as-c1", "Assigned One"));
  store.VBROrganizations.Store("as-c2", Named<veeam::VBROrganization>("as-c2", "Assigned Two"));
  // An empty mapped means no assignment. as-provider is never stored as an organisation, so a job
  // that has only that uid counts for nobody.
  struct Job {
    const char* uid;
    const char* org;
    const char* mapped;
    const char* status;
  };
  const Job jobs[] = {
      {"as-j1", "as-c1", "", "Success"},               // a company's own server, unassigned
      {"as-j2", "as-provider", "as-c2", "Success"},    // hosted, assigned
      {"as-j3", "as-provider", "as-c2", "Failed"},     // hosted, assigned
      {"as-j4", "as-provider", "", "Success"},         // hosted, unassigned: nobody's
      {"as-j5", "as-provider", "as-late", "Success"},  // assigned to a company not cached
      {"as-j6", "as-c1", "as-c2", "Warning"},          // assigned away from the server's owner
      {"as-j7", "as-c1", "as-late", "Warning"},        // assigned to no cached company: the owner
  };
  // Stores every job again under the same key, so one store can go from unassigned to assigned.
  auto store_jobs = [&](bool assigned) {
    for (const Job& j : jobs) {
      veeam::VBRJob job = VBR(j.uid, j.uid, j.org, j.status);
      if (assigned) job.MappedOrganizationUID = j.mapped;
      store.VBRJobs.Store(j.uid, job);
    }
  };
  using Counts = std::map<std::pair<std::string, std::string>, double>;
  auto ours = [](const std::vector<Sample>& samples, std::string_view family) {
    Counts out;
    for (const auto& [labels, n] : ByTenantAndStatus(samples, family)) {
      if (labels.first.starts_with("Assigned") || labels.first == "Late") out[labels] = n;
    }
    return out;
  };
  struct Case {
    const char* what;
    bool assigned;
    bool late_company;
    Counts want;
  };
  // The same seven jobs seen three ways. By owner, as-j6 and as-j7 make two warnings for Assigned
  // One. By assignment, as-j6 moves to Assigned Two, while as-j7 falls back to its owner because
  // as-late is not cached. Once as-late is stored, as-j7 leaves Assigned One, and as-j5, counted
  // for nobody until then, appears under Late.
  const Case cases[] = {
      {"by the server's owner only",
       false,
       false,
       {{{"Assigned One", "Success"}, 1}, {{"Assigned One", "Warning"}, 2}}},
      {"by assignment",
       true,
       false,
       {{{"Assigned One", "Success"}, 1},
        {{"Assigned One", "Warning"}, 1},
        {{"Assigned Two", "Failed"}, 1},
        {{"Assigned Two", "Success"}, 1},
        {{"Assigned Two", "Warning"}, 1}}},
      {"the assigned company arrives",
       true,
       true,
       {{{"Assigned One", "Success"}, 1},
        {{"Assigned Two", "Failed"}, 1},
        {{"Assigned Two", "Success"}, 1},
        {{"Assigned Two", "Warning"}, 1},
        {{"Late", "Success"}, 1},
        {{"Late", "Warning"}, 1}}},
  };
  // The cases build on each other in one store: as-late is not removed again, so the case that
  // stores it has to come last.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store_jobs(c.assigned);
    if (c.late_company) {
      store.VBROrganizations.Store("as-late", Named<veeam::VBROrganization>("as-late", "Late"));
    }
    const auto samples = Scrape(store);
    EXPECT_EQ(ours(samples, "veeam_vbr_jobs"), c.want);
    EXPECT_EQ(ours(samples, "veeam_vbr_job_status"), c.want);
  }
}

// Per-job scrapes while both tasks of the family store: each scrape has every job once.
TEST(JobCollector, ScrapesDuringARefreshShowEachJobOnce) {
  store::Store store;
  testing::EveryInventoryRanOnce(store);
  store.VBROrganizations.Store("rc", Named<veeam::VBROrganization>("rc", "Refreshing"));
  constexpr int kJobs = 500;
  auto page = [](int round) { return Round("r", "rc", kJobs, round); };
  store.VBRJobs.StorePage(page(0));
  std::atomic<bool> done{false};
  // done is set only after the last store, so the scrape loop and the organisations task keep
  // running for as long as pages are being stored.
  std::thread jobs_task([&] {
    for (int round = 1; round <= 5; ++round) store.VBRJobs.StorePage(page(round));
    done = true;
  });
  std::thread organisations_task([&] {
    for (int i = 0; !done; ++i) {
      // A new key each time makes the organisation cache grow while it is read. No job refers to
      // these organisations, so the set of job series must stay the same.
      store.VBROrganizations.Store("g" + std::to_string(i),
                                   Named<veeam::VBROrganization>("g", "Grown"));
    }
  });
  int scrapes = 0;
  // At least three scrapes run even if all five rounds are stored before the first one ends.
  while (!done || scrapes < 3) {
    const auto samples = Scrape(store);
    std::set<std::string> uids;
    for (const Sample& s : samples) {
      if (s.family == "veeam_vbr_job_status" && s.labels.at("tenant") == "Refreshing") {
        EXPECT_TRUE(uids.insert(s.labels.at("job_uid")).second);
      }
    }
    // The insert above catches a repeated job, this size a lost one. An ASSERT in this loop would
    // return early and destroy threads that are still joinable, which calls std::terminate.
    EXPECT_EQ(uids.size(), static_cast<std::size_t>(kJobs));
    ++scrapes;
  }
  jobs_task.join();
  organisations_task.join();
}

// One registry scraped again after each change of what the collectors read: the change shows at
// the very next gathering, which is what a registry that never gathered before gives.
TEST(JobCollector, EveryChangeOfItsInputsShowsInTheNextGathering) {
  store::Store store;
  testing::EveryInventoryRanOnce(store);
  metrics::Registry kept;
  ASSERT_TRUE(kept.Register(newVeeamCollector(store)));
  ASSERT_TRUE(kept.Register(NewJobCollector(store)));
  auto scrape_afresh = [&store] {
    metrics::Registry fresh;
    EXPECT_TRUE(fresh.Register(newVeeamCollector(store)));
    EXPECT_TRUE(fresh.Register(NewJobCollector(store)));
    return Text(fresh);
  };
  store.VBROrganizations.Store("nc1", Named<veeam::VBROrganization>("nc1", "Next One"));
  store.VBOOrganizations.Store("no1", Named<veeam::VBOOrganization>("no1", "Next One"));
  store.VBRJobs.Store("nj1", VBR("nj1", "First", "nc1", "Success"));
  veeam::VBOJob mail = Mail("nv1", "no1", "Success");
  store.VBOJobs.Store("nv1", mail);

  struct Case {
    const char* what;
    std::function<void()> change;
    bool shows = true;  // false: the job is not counted yet, so the output stays as it was
  };
  // The order matters, as each change works on the state the earlier ones left: nj2 must exist
  // before its status changes or it is turned off, and nj3 stays unseen until the next step stores
  // nc-late. mail is captured by reference, so its new next run is kept in the outer variable too.
  const Case cases[] = {
      {"a new job", [&] { store.VBRJobs.Store("nj2", VBR("nj2", "Second", "nc1", "Failed")); }},
      {"a job's status",
       [&] { store.VBRJobs.Store("nj2", VBR("nj2", "Second", "nc1", "Warning")); }},
      {"a job's last run",
       [&] {
         auto j = VBR("nj1", "First", "nc1", "Success");
         j.LastRun = {1700000100, 0, 0, true};
         store.VBRJobs.Store("nj1", j);
       }},
      {"a job turned off",
       [&] { store.VBRJobs.Store("nj2", VBR("nj2", "Second", "nc1", "Warning", false)); }},
      {"an organisation's name",
       [&] {
         store.VBROrganizations.Store("nc1", Named<veeam::VBROrganization>("nc1", "Renamed"));
       }},
      {"a job naming an organisation not known yet",
       [&] { store.VBRJobs.Store("nj3", VBR("nj3", "Waiting", "nc-late", "Failed")); }, false},
      {"the organisation it waited for",
       [&] {
         store.VBROrganizations.Store("nc-late", Named<veeam::VBROrganization>("nc-late", "Late"));
       }},
      {"a VBO job's next run",
       [&mail, &store] {
         mail.NextRun = {1700009000, 0, 0, true};
         store.VBOJobs.Store("nv1", mail);
       }},
      {"a VBO organisation's name",
       [&] {
         store.VBOOrganizations.Store("no1", Named<veeam::VBOOrganization>("no1", "Mail Renamed"));
       }},
  };
  std::string before = Text(kept);
  // Two scrapes of an unchanged store must be equal byte for byte, otherwise a difference after a
  // change would prove nothing.
  ASSERT_EQ(before, Text(kept));
  for (const Case& c : cases) {
    c.change();
    const std::string after = Text(kept);
    // Three separate claims: the output moved exactly when the case says so, it equals that of a
    // registry without history, and scraping again with no change in between gives the same text.
    EXPECT_EQ(after != before, c.shows) << c.what;
    EXPECT_EQ(after, scrape_afresh()) << c.what;
    EXPECT_EQ(Text(kept), after) << c.what;
    before = after;
  }
}

// Scrapes of one registry, which reuses what it gathered, while the jobs task stores rounds: every
// scrape shows one whole round, and the scrape after the last store shows the last round.
// Every format's body, plain and then compressed (inflated again).
std::vector<std::string> Bodies(const metrics::Registry& registry) {
  return metrics::testing::Bodies(registry, false);
}

// Jobs over several ranges of the cache: a registry that reuses the unchanged ranges serves the
// bytes of one that gathers everything afresh, in every format, after each kind of change, and
// the change shows at its very next scrape.
TEST(JobCollector, ReusedPiecesAreTheBytesOfAFreshGatheringAcrossChanges) {
  store::Store store;
  testing::EveryInventoryRanOnce(store);
  store.VBROrganizations.Store("pc", Named<veeam::VBROrganization>("pc", "Pieces"));
  store.VBOOrganizations.Store("po", Named<veeam::VBOOrganization>("po", "Office"));
  // Three full ranges and ten jobs more, so a change can hit one range while others stay as they
  // were. The cases below also need enough jobs for pj4100 to exist and for 2500 records to be
  // stored again.
  constexpr int kJobs = 3 * store::RecordCache<veeam::VBRJob>::kRangeEntries + 10;
  std::vector<veeam::VBRJob> all = Round("pj", "pc", kJobs, 0);
  for (std::size_t at = 0; at < all.size(); at += 100) {
    store.VBRJobs.StorePage(
        std::span(all).subspan(at, std::min<std::size_t>(100, all.size() - at)));
  }
  store.VBOJobs.Store("pv", Mail("pv", "po", "Success"));
  metrics::Registry kept;
  ASSERT_TRUE(kept.Register(NewJobCollector(store)));
  auto fresh = [&] {
    metrics::Registry registry;
    EXPECT_TRUE(registry.Register(NewJobCollector(store)));
    return Bodies(registry);
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    bool shows = true;  // false: nothing the families show changes
  };
  const Case cases[] = {
      {"nothing", [&] {}, false},
      {"pages of the first ranges stored again unchanged",
       [&] {
         for (std::size_t at = 0; at < 2500; at += 100) {
           store.VBRJobs.StorePage(std::span(all).subspan(at, 100));
         }
       },
       false},
      {"a job in the first range",
       [&] { store.VBRJobs.Store("pj5", VBR("pj5", "j", "pc", "Failed")); }},
      {"a job in the third range",
       [&] { store.VBRJobs.Store("pj4100", VBR("pj4100", "j", "pc", "Warning")); }},
      {"the same record stored again",
       [&] { store.VBRJobs.Store("pj4100", VBR("pj4100", "j", "pc", "Warning")); }, false},
      {"a new job at the end",
       [&] { store.VBRJobs.Store("pjnew", VBR("pjnew", "n", "pc", "Success")); }},
      {"a job turned off",
       [&] { store.VBRJobs.Store("pj1500", VBR("pj1500", "j", "pc", "Success", false)); }},
      {"an organisation's name",
       [&] { store.VBROrganizations.Store("pc", Named<veeam::VBROrganization>("pc", "Renamed")); }},
      {"the organisation stored again unchanged",
       [&] { store.VBROrganizations.Store("pc", Named<veeam::VBROrganization>("pc", "Renamed")); },
       false},
      {"a VBO job", [&] { store.VBOJobs.Store("pv", Mail("pv", "po", "Failed")); }},
      {"jobs removed by a complete run",
       [&] {
         // These calls must keep their order: the run begins, 500 jobs are stored in it, then the
         // jobs not stored since are removed. The stored ones, pj2000 to pj2499, were not altered
         // by an earlier case, so the removals alone change the output.
         store.VBRJobs.BeginRun();
         store.VBRJobs.StorePage(std::span(all).subspan(2000, 500));
         (void)store.VBRJobs.RemoveNotStoredThisRun();
       }},
  };
  std::vector<std::string> before;
  for (const Case& c : cases) {
    c.change();
    const std::vector<std::string> now = Bodies(kept);
    // Four formats, plain at 0 to 3 and compressed at 4 to 7, so entry i and entry i + 4 must hold
    // the same bytes once inflated.
    ASSERT_EQ(now.size(), 8u);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(now[i], now[i + 4]) << c.what << ": plain and compressed differ, format " << i;
    }
    EXPECT_EQ(now, fresh()) << c.what;
    EXPECT_EQ(Bodies(kept), now) << c.what << ": the reused scrape differs";
    // The first case has nothing to compare with and only sets the baseline, so its shows flag
    // goes unchecked.
    if (!before.empty()) {
      EXPECT_EQ(now != before, c.shows) << c.what;
    }
    before = now;
  }
}

// Two threads scrape one shared registry while a third stores twenty rounds of 200 jobs. A reused
// gathering must be as whole as a new one, and must not be served once a later store has returned.
TEST(JobCollector, ReusedGatheringsNeverOutliveAStore) {
  store::Store store;
  testing::EveryInventoryRanOnce(store);
  metrics::Registry registry;
  ASSERT_TRUE(registry.Register(NewJobCollector(store)));
  store.VBROrganizations.Store("rr", Named<veeam::VBROrganization>("rr", "Reused"));
  constexpr int kJobs = 200;
  auto page = [](int round) { return Round("rr", "rr", kJobs, round); };
  // Jobs per status in one scrape. A whole round gives one entry, such as Round 7 with 200; a mix
  // of two rounds gives two entries, and lost jobs give a smaller number.
  auto rounds = [&] {
    std::map<std::string, int> seen;
    for (const Sample& s : Parse(Text(registry))) {
      if (s.family == "veeam_vbr_job_status" && s.labels.at("tenant") == "Reused") {
        ++seen[s.labels.at("status")];
      }
    }
    return seen;
  };
  // Round 0 and its organisation are in the store before the scrapers start, since an empty result
  // would count as torn.
  store.VBRJobs.StorePage(page(0));
  std::atomic<bool> done{false};
  std::thread jobs_task([&] {
    for (int round = 1; round <= 20; ++round) store.VBRJobs.StorePage(page(round));
    done = true;
  });
  std::vector<std::thread> scrapers;
  std::atomic<int> torn{0};
  for (int t = 0; t < 2; ++t) {
    scrapers.emplace_back([&] {
      while (!done) {
        const auto seen = rounds();
        if (seen.size() != 1 || seen.begin()->second != kJobs) ++torn;
      }
    });
  }
  jobs_task.join();
  for (auto& t : scrapers) t.join();
  EXPECT_EQ(torn, 0);
  // No store is under way by now, so an earlier round here would be a gathering reused past the
  // store that outdated it.
  EXPECT_EQ(rounds(), (std::map<std::string, int>{{"Round 20", kJobs}}));
}

}  // namespace
}  // namespace tallisk::collectors
