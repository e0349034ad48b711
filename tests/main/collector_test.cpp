#include "collector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "metrics/registry.h"
#include "metrics/text_format.h"
#include "routines.h"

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

template <class Org>
Org Named(std::string uid, std::string name) {
  Org o;
  o.InstanceUID = std::move(uid);
  o.Name = std::move(name);
  return o;
}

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
  for (auto [uid, org, status] : {std::tuple{"j1", "c1", "Success"}, {"j2", "c1", "Success"},
                                  {"j3", "c2", "Success"}, {"j4", "c2", "Success"},
                                  {"j5", "c2", "Success"}, {"j6", "c2", "Failed"},
                                  {"j7", "c3", "Warning"}, {"j8", "c4", ""}}) {
    VBRJobs.Store(uid, VBR(uid, org, status));
  }
  VBRJobs.Store("j9", VBR("j9", "c1", "Success", false));      // disabled
  VBRJobs.Store("j10", VBR("j10", "nowhere", "Success"));      // organisation not cached
  VBRJobs.Store("j11", VBR("other-uid", "c1", "Success"));     // key differs from its uid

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

// Scrapes while the job task replaces records: every scrape counts each job once.
TEST(Collector, ScrapesDuringARefreshCountEachJobOnce) {
  VBROrganizations.Store("rc", Named<veeam::VBROrganization>("rc", "Refreshing"));
  constexpr int kJobs = 2000;
  for (int i = 0; i < kJobs; ++i) {
    const std::string uid = "r" + std::to_string(i);
    VBRJobs.Store(uid, VBR(uid, "rc", "Success"));
  }
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int round = 0; round < 5; ++round) {
      for (int i = 0; i < kJobs; ++i) {
        const std::string uid = "r" + std::to_string(i);
        VBRJobs.Store(uid, VBR(uid, "rc", round % 2 ? "Success" : "Warning"));
      }
    }
    done = true;
  });
  int scrapes = 0;
  while (!done || scrapes < 3) {
    const auto counts = collectMapProcess();
    std::int64_t total = 0;
    for (const char* status : {"Success", "Warning"}) {
      if (auto it = counts.vbrJobs.find(std::string("Refreshing|#|") + status);
          it != counts.vbrJobs.end()) {
        total += it->second;
      }
    }
    EXPECT_EQ(total, kJobs);
    ++scrapes;
  }
  writer.join();
}

}  // namespace
}  // namespace tallisk
