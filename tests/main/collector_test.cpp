#include "collector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "caches.h"
#include "metrics/registry.h"
#include "metrics/text_format.h"
#include "named.h"

namespace tallisk {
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

// The caches are process-wide and only grow, so each test uses keys of its own and reads the
// scrape through a registry of its own.
std::string Scrape() {
  metrics::Registry registry;
  EXPECT_TRUE(registry.Register(newVeeamCollector()).has_value());
  auto gathered = registry.Gather();
  EXPECT_TRUE(gathered.has_value());
  std::string text;
  for (const auto& family : gathered->families) metrics::AppendTextFamily(*gathered, family, text);
  return text;
}

TEST(Collector, EmptyCachesGiveNoFamilyAtAll) {
  EXPECT_EQ(Scrape(), "");
  const auto counts = collectMapProcess();
  EXPECT_TRUE(counts.vboJobs.empty());
  EXPECT_TRUE(counts.vbrJobs.empty());
}

TEST(Collector, CountsEnabledJobsPerTenantNameAndStatus) {
  // Two companies share a name: their jobs add up under one tenant.
  VBROrganizations.Store("c1", Named<veeam::VBROrganization>("c1", "Contoso"));
  VBROrganizations.Store("c2", Named<veeam::VBROrganization>("c2", "Contoso"));
  VBROrganizations.Store("c3", Named<veeam::VBROrganization>("c3", "Fab|#|rikam"));
  VBROrganizations.Store("c4", Named<veeam::VBROrganization>("c4", ""));
  for (auto [uid, org, status] : {std::tuple{"j1", "c1", "Success"},
                                  {"j2", "c1", "Success"},
                                  {"j3", "c2", "Success"},
                                  {"j4", "c2", "Success"},
                                  {"j5", "c2", "Success"},
                                  {"j6", "c2", "Failed"},
                                  {"j7", "c3", "Warning"},
                                  {"j8", "c4", ""}}) {
    VBRJobs.Store(uid, VBR(uid, org, status));
  }
  VBRJobs.Store("j9", VBR("j9", "c1", "Success", false));   // disabled
  VBRJobs.Store("j10", VBR("j10", "nowhere", "Success"));   // organisation not cached
  VBRJobs.Store("j11", VBR("other-uid", "c1", "Success"));  // key differs from its uid

  // The same organisation in the Office 365 cache is a separate family.
  VBOOrganizations.Store("o1", Named<veeam::VBOOrganization>("o1", "Contoso"));
  VBOJobs.Store("v1", VBO("v1", "o1", "Success"));
  VBOJobs.Store("v2", VBO("v2", "o1", "Running"));
  VBOJobs.Store("v3", VBO("v3", "c1", "Success"));  // a company uid is no Office 365 organisation

  EXPECT_EQ(Scrape(),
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
  VBROrganizations.Store("nowhere", Named<veeam::VBROrganization>("nowhere", "Late"));
  VBROrganizations.Store("c3", Named<veeam::VBROrganization>("c3", "Fabrikam"));
  const auto counts = collectMapProcess();
  EXPECT_EQ(counts.vbrJobs.at("Late|#|Success"), 1);
  EXPECT_EQ(counts.vbrJobs.at("Fabrikam|#|Warning"), 1);
  EXPECT_FALSE(counts.vbrJobs.contains("Fab|#|rikam|#|Warning"));
}

// Names holding the separator: two different (name, status) pairs that split into the same
// labels are one series, as their composite keys are one key.
TEST(Collector, PairsThatSplitAlikeAreOneSeries) {
  VBROrganizations.Store("s1", Named<veeam::VBROrganization>("s1", "A|#|B"));
  VBROrganizations.Store("s2", Named<veeam::VBROrganization>("s2", "A"));
  VBRJobs.Store("sj1", VBR("sj1", "s1", "C"));
  VBRJobs.Store("sj2", VBR("sj2", "s2", "B|#|C"));
  EXPECT_EQ(collectMapProcess().vbrJobs.at("A|#|B|#|C"), 2);
  const std::string text = Scrape();
  const std::string line = "veeam_vbr_jobs{status=\"B|#|C\",tenant=\"A\"} 2\n";
  ASSERT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.find(line), text.rfind(line)) << text;
}

// Scrapes while the two tasks of a family store: the jobs task replaces every job with a status
// never seen before, the organisations task adds organisations. Every scrape counts each job
// once, under a status of one whole round.
TEST(Collector, ScrapesDuringARefreshCountEachJobOnce) {
  VBROrganizations.Store("rc", Named<veeam::VBROrganization>("rc", "Refreshing"));
  constexpr int kJobs = 2000;
  constexpr int kRounds = 5;
  auto page = [](int round, int from) {
    std::vector<veeam::VBRJob> jobs;
    for (int i = from; i < from + 100 && i < kJobs; ++i) {
      jobs.push_back(VBR("r" + std::to_string(i), "rc", "Round " + std::to_string(round)));
    }
    return jobs;
  };
  for (int i = 0; i < kJobs; i += 100) VBRJobs.StorePage(page(0, i));
  std::atomic<bool> done{false};
  std::thread jobsTask([&] {
    for (int round = 1; round <= kRounds; ++round) {
      for (int i = 0; i < kJobs; i += 100) VBRJobs.StorePage(page(round, i));
    }
    done = true;
  });
  std::thread organisationsTask([&] {
    for (int i = 0; !done; ++i) {
      const std::string uid = "grown" + std::to_string(i);
      VBROrganizations.Store(uid, Named<veeam::VBROrganization>(uid, "Grown " + uid));
    }
  });
  int scrapes = 0;
  while (!done || scrapes < 3) {
    const auto counts = collectMapProcess();
    std::int64_t total = 0;
    for (const auto& [key, n] : counts.vbrJobs) {
      if (key.starts_with("Refreshing|#|Round ")) total += n;
    }
    EXPECT_EQ(total, kJobs);
    ++scrapes;
  }
  jobsTask.join();
  organisationsTask.join();
  EXPECT_EQ(collectMapProcess().vbrJobs.at("Refreshing|#|Round 5"), kJobs);
}

}  // namespace
}  // namespace tallisk
