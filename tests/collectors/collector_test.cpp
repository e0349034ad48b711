#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <numeric>
#include <thread>
#include <tuple>

#include "../metrics/every_body.h"
#include "collectors/count_table.h"
#include "collectors/veeam_collector.h"
#include "metrics/body_encoder.h"
#include "metrics/registry.h"
#include "store/store.h"
#include "support/named.h"
#include "support/ran_once.h"
#include "support/scrape_text.h"

namespace tallisk::collectors {
namespace {

veeam::VBRJob VBR(std::string uid, std::string org, std::string status, bool enabled = true) {
  veeam::VBRJob j;
  j.InstanceUID = std::move(uid);
  j.OrganizationUID = std::move(org);
  j.Status = std::move(status);
  j.IsEnabled = enabled;
  return j;
}

veeam::VBOJob VBO(std::string uid, std::string org, std::string status, bool enabled = true) {
  veeam::VBOJob j;
  j.InstanceUID = std::move(uid);
  j.Vb365OrganizationUID = std::move(org);
  j.LastStatus = std::move(status);
  j.IsEnabled = enabled;
  return j;
}

using testing::Named;

// Each test fills a store of its own and reads it through a registry of its own.
std::string Scrape(const store::Store& store) {
  metrics::Registry registry;
  EXPECT_TRUE(registry.Register(newVeeamCollector(store)).has_value());
  return testing::ScrapeText(registry);
}

TEST(Collector, EmptyCachesGiveNoFamilyAtAll) {
  store::Store store;
  testing::EveryInventoryRanOnce(store);
  EXPECT_EQ(Scrape(store), "");
  const auto counts = collectMapProcess(store);
  EXPECT_TRUE(counts.vboJobs.empty());
  EXPECT_TRUE(counts.vbrJobs.empty());
}

TEST(Collector, CountsEnabledJobsPerTenantNameAndStatus) {
  store::Store store;
  testing::EveryInventoryRanOnce(store);
  // Two companies share a name: their jobs add up under one tenant.
  store.VBROrganizations.Store("c1", Named<veeam::VBROrganization>("c1", "Contoso"));
  store.VBROrganizations.Store("c2", Named<veeam::VBROrganization>("c2", "Contoso"));
  store.VBROrganizations.Store("c3", Named<veeam::VBROrganization>("c3", "Fab|#|rikam"));
  store.VBROrganizations.Store("c4", Named<veeam::VBROrganization>("c4", ""));
  for (auto [uid, org, status] : {std::tuple{"j1", "c1", "Success"},
                                  {"j2", "c1", "Success"},
                                  {"j3", "c2", "Success"},
                                  {"j4", "c2", "Success"},
                                  {"j5", "c2", "Success"},
                                  {"j6", "c2", "Failed"},
                                  {"j7", "c3", "Warning"},
                                  {"j8", "c4", ""}}) {
    store.VBRJobs.Store(uid, VBR(uid, org, status));
  }
  store.VBRJobs.Store("j9", VBR("j9", "c1", "Success", false));   // disabled
  store.VBRJobs.Store("j10", VBR("j10", "nowhere", "Success"));   // organisation not cached
  store.VBRJobs.Store("j11", VBR("other-uid", "c1", "Success"));  // key differs from its uid

  // The same organisation in the Office 365 cache is a separate family.
  store.VBOOrganizations.Store("o1", Named<veeam::VBOOrganization>("o1", "Contoso"));
  store.VBOJobs.Store("v1", VBO("v1", "o1", "Success"));
  store.VBOJobs.Store("v2", VBO("v2", "o1", "Running"));
  store.VBOJobs.Store("v3",
                      VBO("v3", "c1", "Success"));  // a company uid is no Office 365 organisation

  EXPECT_EQ(Scrape(store),
            "# HELP veeam_vbo_jobs Number of Veeam Backup for Office 365 jobs\n"
            "# TYPE veeam_vbo_jobs gauge\n"
            "veeam_vbo_jobs{status=\"Running\",tenant=\"Contoso\"} 1\n"
            "veeam_vbo_jobs{status=\"Success\",tenant=\"Contoso\"} 1\n"
            "# HELP veeam_vbr_jobs Number of Veeam Backup & Replication jobs\n"
            "# TYPE veeam_vbr_jobs gauge\n"
            "veeam_vbr_jobs{status=\"\",tenant=\"\"} 1\n"
            "veeam_vbr_jobs{status=\"Failed\",tenant=\"Contoso\"} 1\n"
            "veeam_vbr_jobs{status=\"Success\",tenant=\"Contoso\"} 5\n"
            "veeam_vbr_jobs{status=\"rikam|#|Warning\",tenant=\"Fab\"} 1\n");

  // A job whose organisation arrives later is counted from then on; a renamed organisation
  // moves its jobs to the new tenant.
  store.VBROrganizations.Store("nowhere", Named<veeam::VBROrganization>("nowhere", "Late"));
  store.VBROrganizations.Store("c3", Named<veeam::VBROrganization>("c3", "Fabrikam"));
  const auto counts = collectMapProcess(store);
  EXPECT_EQ(counts.vbrJobs.at("Late|#|Success"), 1);
  EXPECT_EQ(counts.vbrJobs.at("Fabrikam|#|Warning"), 1);
  EXPECT_FALSE(counts.vbrJobs.contains("Fab|#|rikam|#|Warning"));
}

// Names holding the separator: two different (name, status) pairs that split into the same
// labels are one series, as their composite keys are one key.
TEST(Collector, PairsThatSplitAlikeAreOneSeries) {
  store::Store store;
  testing::EveryInventoryRanOnce(store);
  store.VBROrganizations.Store("s1", Named<veeam::VBROrganization>("s1", "A|#|B"));
  store.VBROrganizations.Store("s2", Named<veeam::VBROrganization>("s2", "A"));
  store.VBRJobs.Store("sj1", VBR("sj1", "s1", "C"));
  store.VBRJobs.Store("sj2", VBR("sj2", "s2", "B|#|C"));
  EXPECT_EQ(collectMapProcess(store).vbrJobs.at("A|#|B|#|C"), 2);
  const std::string text = Scrape(store);
  const std::string line = "veeam_vbr_jobs{status=\"B|#|C\",tenant=\"A\"} 2\n";
  ASSERT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.find(line), text.rfind(line)) << text;
}

// Scrapes while the two tasks of a family store: the jobs task replaces every job with a status
// never seen before, the organisations task adds organisations. Every scrape counts each job
// once, under a status of one whole round.
TEST(Collector, ScrapesDuringARefreshCountEachJobOnce) {
  store::Store store;
  testing::EveryInventoryRanOnce(store);
  store.VBROrganizations.Store("rc", Named<veeam::VBROrganization>("rc", "Refreshing"));
  constexpr int kJobs = 2000;
  constexpr int kRounds = 5;
  auto page = [](int round, int from) {
    std::vector<veeam::VBRJob> jobs;
    for (int i = from; i < from + 100 && i < kJobs; ++i) {
      jobs.push_back(VBR("r" + std::to_string(i), "rc", "Round " + std::to_string(round)));
    }
    return jobs;
  };
  for (int i = 0; i < kJobs; i += 100) store.VBRJobs.StorePage(page(0, i));
  std::atomic<bool> done{false};
  std::thread jobs_task([&] {
    for (int round = 1; round <= kRounds; ++round) {
      for (int i = 0; i < kJobs; i += 100) store.VBRJobs.StorePage(page(round, i));
    }
    done = true;
  });
  std::thread organisations_task([&] {
    for (int i = 0; !done; ++i) {
      const std::string uid = "grown" + std::to_string(i);
      store.VBROrganizations.Store(uid, Named<veeam::VBROrganization>(uid, "Grown " + uid));
    }
  });
  int scrapes = 0;
  while (!done || scrapes < 3) {
    const auto counts = collectMapProcess(store);
    std::int64_t total = 0;
    for (const auto& [key, n] : counts.vbrJobs) {
      if (key.starts_with("Refreshing|#|Round ")) total += n;
    }
    EXPECT_EQ(total, kJobs);
    ++scrapes;
  }
  jobs_task.join();
  organisations_task.join();
  EXPECT_EQ(collectMapProcess(store).vbrJobs.at("Refreshing|#|Round 5"), kJobs);
}

using metrics::testing::Bodies;

// One registry scraped again and again reuses its gathering of the counts; a registry that never
// gathered before collects them afresh. Both give the same bytes in every format, plain or
// compressed, and each change of the caches shows at the kept registry's very next scrape.
TEST(Collector, ReusedCountsAreTheBytesOfAFreshGatheringAcrossChanges) {
  for (bool gzip_first : {true, false}) {
    store::Store store;  // each round its own
    testing::EveryInventoryRanOnce(store);
    const std::string p = gzip_first ? "bz" : "bp";
    store.VBROrganizations.Store(p + "c1", Named<veeam::VBROrganization>(p + "c1", "Bytes " + p));
    store.VBOOrganizations.Store(p + "o1", Named<veeam::VBOOrganization>(p + "o1", "Bytes " + p));
    store.VBRJobs.Store(p + "j1", VBR(p + "j1", p + "c1", "Success"));
    store.VBOJobs.Store(p + "v1", VBO(p + "v1", p + "o1", "Success"));
    metrics::Registry kept;
    ASSERT_TRUE(kept.Register(newVeeamCollector(store)));
    auto fresh = [&store, gzip_first] {
      metrics::Registry registry;
      EXPECT_TRUE(registry.Register(newVeeamCollector(store)));
      return Bodies(registry, gzip_first);
    };
    struct Case {
      const char* what;
      std::function<void()> change;
      bool shows = true;  // false: nothing counted changes, so neither does the output
    };
    const Case cases[] = {
        {"nothing", [] {}, false},
        {"a new job", [&] { store.VBRJobs.Store(p + "j2", VBR(p + "j2", p + "c1", "Failed")); }},
        {"a job's status",
         [&] { store.VBRJobs.Store(p + "j2", VBR(p + "j2", p + "c1", "Warning")); }},
        {"a job turned off",
         [&] { store.VBRJobs.Store(p + "j1", VBR(p + "j1", p + "c1", "Success", false)); }},
        {"a job turned on",
         [&] { store.VBRJobs.Store(p + "j1", VBR(p + "j1", p + "c1", "Success")); }},
        {"an organisation's name",
         [&] {
           store.VBROrganizations.Store(p + "c1",
                                        Named<veeam::VBROrganization>(p + "c1", "Renamed " + p));
         }},
        {"a job of an organisation not cached yet",
         [&] { store.VBRJobs.Store(p + "j3", VBR(p + "j3", p + "late", "Failed")); }, false},
        {"that organisation",
         [&] {
           store.VBROrganizations.Store(p + "late",
                                        Named<veeam::VBROrganization>(p + "late", "L " + p));
         }},
        {"a VBO job's status",
         [&] { store.VBOJobs.Store(p + "v1", VBO(p + "v1", p + "o1", "Running")); }},
    };
    std::vector<std::string> before;
    for (const Case& c : cases) {
      c.change();
      const std::vector<std::string> now = Bodies(kept, gzip_first);
      ASSERT_EQ(now.size(), 8u);
      for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(now[i], now[i + 4]) << c.what << ": plain and compressed differ, format " << i;
      }
      EXPECT_EQ(now, fresh()) << c.what;
      EXPECT_EQ(Bodies(kept, gzip_first), now) << c.what << ": the reused scrape differs";
      if (!before.empty()) {
        EXPECT_EQ(now != before, c.shows) << c.what;
      }
      before = now;
    }
  }
}

// Compressed scrapes of one registry while the jobs task stores rounds of a status: each body
// inflates to one whole round, and the scrape after the last store shows the last round.
TEST(Collector, ReusedCompressedCountsNeverOutliveAStore) {
  store::Store store;
  testing::EveryInventoryRanOnce(store);
  store.VBROrganizations.Store("zc", Named<veeam::VBROrganization>("zc", "Zipped"));
  constexpr int kJobs = 300;
  auto page = [](int round) {
    std::vector<veeam::VBRJob> jobs;
    for (int i = 0; i < kJobs; ++i) {
      jobs.push_back(VBR("z" + std::to_string(i), "zc", "Round " + std::to_string(round)));
    }
    return jobs;
  };
  metrics::Registry registry;
  ASSERT_TRUE(registry.Register(newVeeamCollector(store)));
  // The lines of tenant "Zipped" in an inflated text body.
  auto lines = [&] {
    const std::string body = Bodies(registry, true).at(0);
    std::vector<std::string> out;
    for (std::size_t at = body.find("tenant=\"Zipped\"} "); at != std::string::npos;
         at = body.find("tenant=\"Zipped\"} ", at + 1)) {
      const std::size_t from = body.rfind('\n', at) + 1;
      out.push_back(body.substr(from, body.find('\n', at) - from));
    }
    return out;
  };
  auto line = [](int round) {
    return "veeam_vbr_jobs{status=\"Round " + std::to_string(round) + "\",tenant=\"Zipped\"} " +
           std::to_string(kJobs);
  };
  store.VBRJobs.StorePage(page(0));
  std::atomic<bool> done{false};
  std::thread jobs_task([&] {
    for (int round = 1; round <= 30; ++round) store.VBRJobs.StorePage(page(round));
    done = true;
  });
  std::vector<std::thread> scrapers;
  std::atomic<int> torn{0};
  for (int t = 0; t < 2; ++t) {
    scrapers.emplace_back([&] {
      while (!done) {
        const auto seen = lines();
        if (seen.size() != 1 || !seen[0].ends_with("} " + std::to_string(kJobs))) ++torn;
      }
    });
  }
  jobs_task.join();
  for (auto& t : scrapers) t.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(lines(), std::vector<std::string>{line(30)});
}

// The count table against a plain map, for tables that stay flat and for statuses that are free
// text (one per job), which must not grow it to statuses x tenants.
TEST(CountTable, CountsEveryPairInTheGivenOrderWithinAFewCellsPerJob) {
  store::Store store;
  testing::EveryInventoryRanOnce(store);
  struct Case {
    const char* what;
    std::size_t tenants;
    std::size_t statuses;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> jobs;  // (status, tenant)
    bool sparse;
  };
  std::vector<Case> cases = {
      {"few statuses", 3, 2, {{0, 0}, {0, 0}, {1, 2}, {0, 1}, {1, 0}}, false},
      {"one tenant, a status per job", 1, 4, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, false},
  };
  Case free_text{"a status per job among many tenants", 500, 2000, {}, true};
  for (std::uint32_t j = 0; j < 2000; ++j) free_text.jobs.push_back({j, j * 7 % 500});
  // Statuses spread late: the table is flat at first and moves once it would grow too wide.
  Case late{"a few shared statuses, then many", 300, 0, {}, true};
  for (std::uint32_t j = 0; j < 900; ++j) {
    late.jobs.push_back({j < 600 ? j % 3 : j - 597, j % 300});
  }
  late.statuses = 303;
  cases.push_back(std::move(free_text));
  cases.push_back(std::move(late));

  for (const Case& c : cases) {
    CountTable table(c.tenants, c.jobs.size());
    std::vector<std::int32_t> row(c.statuses, -1);  // status -> its number in the table
    std::vector<std::uint32_t> status_of;           // table number -> status
    for (auto [s, t] : c.jobs) {
      if (row[s] < 0) {
        row[s] = static_cast<std::int32_t>(table.AddStatus());
        status_of.push_back(s);
      }
      table.Add(static_cast<std::uint32_t>(row[s]), t);
    }
    EXPECT_EQ(table.Sparse(), c.sparse) << c.what;
    EXPECT_LE(table.Cells(), CountTable::kCellsPerJob * c.jobs.size() + c.tenants) << c.what;

    // Descending status and tenant order, so the order given is the order seen.
    std::vector<std::uint32_t> status_order(table.Statuses()), tenant_order(c.tenants);
    std::iota(status_order.begin(), status_order.end(), 0u);
    std::iota(tenant_order.begin(), tenant_order.end(), 0u);
    std::ranges::sort(status_order, std::greater<>{},
                      [&](std::uint32_t n) { return status_of[n]; });
    std::ranges::sort(tenant_order, std::greater<>{});
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::int64_t, std::greater<>> want;
    for (auto [s, t] : c.jobs) ++want[{s, t}];
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::int64_t>> got, expected;
    table.ForEach(status_order, tenant_order,
                  [&](std::uint32_t n, std::uint32_t t, std::int64_t k) {
                    got.emplace_back(status_of[n], t, k);
                  });
    for (const auto& [pair, k] : want) expected.emplace_back(pair.first, pair.second, k);
    EXPECT_EQ(got, expected) << c.what;
  }
}

// Free-text statuses through the whole collector: every job its own status, some shared, over
// many tenants; the samples are those of a plain count, in the exposition's order.
TEST(Collector, ManyDistinctStatusesAreCountedLikeFewOnes) {
  store::Store store;
  testing::EveryInventoryRanOnce(store);
  constexpr int kOrgs = 400;
  constexpr int kJobs = 1500;
  for (int o = 0; o < kOrgs; ++o) {
    const std::string uid = "fo" + std::to_string(o);
    store.VBOOrganizations.Store(uid,
                                 Named<veeam::VBOOrganization>(uid, "Free " + std::to_string(o)));
  }
  std::map<std::pair<std::string, std::string>, int> want;  // (status, tenant) in byte order
  std::vector<veeam::VBOJob> page;
  for (int j = 0; j < kJobs; ++j) {
    const int org = j * 13 % kOrgs;
    const std::string status = j % 5 == 0 ? "Failed" : "Failed: error " + std::to_string(j);
    page.push_back(VBO("fj" + std::to_string(j), "fo" + std::to_string(org), status));
    ++want[{status, "Free " + std::to_string(org)}];
  }
  store.VBOJobs.StorePage(page);
  std::string expected;
  for (const auto& [pair, n] : want) {
    expected += "veeam_vbo_jobs{status=\"" + pair.first + "\",tenant=\"" + pair.second + "\"} " +
                std::to_string(n) + "\n";
  }
  std::string got;
  const std::string text = Scrape(store);
  for (std::size_t at = text.find("tenant=\"Free "); at != std::string::npos;
       at = text.find("tenant=\"Free ", at + 1)) {
    const std::size_t from = text.rfind('\n', at) + 1;
    got += text.substr(from, text.find('\n', at) + 1 - from);
  }
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace tallisk::collectors
