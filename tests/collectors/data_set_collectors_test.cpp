/*
 * Fills the store's caches by hand, scrapes one collector through a fresh registry and compares
 * the text it gives. The server, cloud and alarm tests compare the whole output, so an extra
 * series or a changed HELP line fails them; the repository and licence tests look for single lines
 * and for the absence of others. Owners are joined by uid, so the uids in the rows must match
 * those of the stored organisations, except where a missing owner is the case under test. The last
 * test scrapes while two threads keep storing pages.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "collectors/alarm_collector.h"
#include "collectors/cloud_collector.h"
#include "collectors/license_collector.h"
#include "collectors/repository_collector.h"
#include "collectors/server_collector.h"
#include "metrics/registry.h"
#include "store/store.h"
#include "support/scrape_text.h"

// The data sets' collectors over caches filled by hand: the joins they make (owners' names, a
// repository's server), what they leave out, and scrapes while the lists' tasks store.
namespace tallisk::collectors {
namespace {

// Takes over the collector and registers it in a registry that ends with the call, so nothing
// gathered by one scrape can reach the next through the registry.
std::string Scrape(std::shared_ptr<metrics::Collector> collector) {
  metrics::Registry registry;
  EXPECT_TRUE(registry.Register(std::move(collector)).has_value());
  return testing::ScrapeText(registry);
}

// Each test reads a store of its own.
class DataSetCollectors : public ::testing::Test {
 public:
  store::Store store;
};

// One organisation of each kind, referred to by uid in the rows below. The uid "x" is deliberately
// not among them and stands for an owner the console does not list.
const std::vector<veeam::Organization> kOrganizations = {
    {"p", "Provider Co", "Provider"}, {"r", "Reseller One", "Reseller"}, {"c", "Acme", "Company"}};

// The tenant of a server is its owner's name, whatever kind of organisation owns it, and empty for
// an owner the console does not list.
TEST_F(DataSetCollectors, ServersTakeTheirOwnersNames) {
  store.organizations.StorePage(kOrganizations);
  // The third value is the owner's uid. s3 names the unlisted "x" and s4 names nobody; both must
  // still give a series, with an empty tenant, rather than drop out.
  store.backup_servers.StorePage(
      std::vector<veeam::BackupServer>{{"s1", "vbr-cc", "p", "12.3", "CloudConnect", "Healthy"},
                                       {"s2", "vbr-res", "r", "12.3", "Client", "Warning"},
                                       {"s3", "vbr-gone", "x", "11.0", "Client", "Inaccessible"},
                                       {"s4", "vbr-none", "", "12.1", "Unknown", "Unknown"}});
  // The server label comes from "vb365", not from "agent1", which shows up in no label. The last
  // two values are the server's own status and then its agent's, and they differ so that a mix-up
  // of the two would show.
  store.vb365_servers.StorePage(
      std::vector<veeam::Vb365Server>{{"m1", "agent1", "c", "vb365", "8.1", "Healthy", "Error"}});
  // Series come out sorted by their labels, not in the order stored: role is compared first, then
  // server, so s3 and s2 (both Client) come before s1 (CloudConnect) and s4 (Unknown).
  EXPECT_EQ(Scrape(NewServerCollector(store)),
            "# HELP veeam_backup_server_info Veeam Backup & Replication servers of the console, "
            "always 1, with the owner as tenant, the role, the version and the status (Healthy, "
            "Warning, Inaccessible, Unknown).\n"
            "# TYPE veeam_backup_server_info gauge\n"
            "veeam_backup_server_info{role=\"Client\",server=\"vbr-gone\",server_uid=\"s3\","
            "status=\"Inaccessible\",tenant=\"\",version=\"11.0\"} 1\n"
            "veeam_backup_server_info{role=\"Client\",server=\"vbr-res\",server_uid=\"s2\","
            "status=\"Warning\",tenant=\"Reseller One\",version=\"12.3\"} 1\n"
            "veeam_backup_server_info{role=\"CloudConnect\",server=\"vbr-cc\",server_uid=\"s1\","
            "status=\"Healthy\",tenant=\"Provider Co\",version=\"12.3\"} 1\n"
            "veeam_backup_server_info{role=\"Unknown\",server=\"vbr-none\",server_uid=\"s4\","
            "status=\"Unknown\",tenant=\"\",version=\"12.1\"} 1\n"
            "# HELP veeam_vb365_server_info Veeam Backup for Microsoft 365 servers of the console, "
            "always 1, with the owner as tenant, the version, the server's status and its "
            "management agent's status.\n"
            "# TYPE veeam_vb365_server_info gauge\n"
            "veeam_vb365_server_info{agent_status=\"Error\",server=\"vb365\",server_uid=\"m1\","
            "status=\"Healthy\",tenant=\"Acme\",version=\"8.1\"} 1\n");
}

// Builds a repository named "repo " plus its uid. The status, and the type when none is given, are
// filled in here, so the callers spell out just the figures and flags their case is about. An
// empty parent is used for a repository that belongs to no other.
veeam::BackupRepository Repository(const std::string& uid, std::string server, std::string parent,
                                   veeam::BackupRepositoryInfo info) {
  info.ParentRepositoryUID = std::move(parent);
  if (info.Type.empty()) info.Type = "Windows";
  info.Status = "Healthy";
  return {uid, "repo " + uid, std::move(server), std::move(info)};
}

// A scale-out repository and its extents each have their series, the extents naming it; figures
// come only when given and flagged available; a repository on an unlisted server has neither
// server nor tenant.
TEST_F(DataSetCollectors, RepositoriesShowOnlyWhatTheConsoleKnows) {
  store.organizations.StorePage(kOrganizations);
  store.backup_servers.StorePage(
      std::vector<veeam::BackupServer>{{"s1", "vbr-res", "r", "12.3", "Client", "Healthy"}});
  using Info = veeam::BackupRepositoryInfo;
  // Three mixes of figures and flags: "sobr" has all of its figures, "e1" has flags and values
  // that disagree, and "e2" sits on a server that was not stored. Both extents name "sobr" as
  // their parent.
  store.backup_repositories.StorePage(std::vector<veeam::BackupRepository>{
      Repository("sobr", "s1", "",
                 Info{.Capacity = 300,
                      .FreeSpace = 100,
                      .UsedSpace = 200,
                      .BackupSize = 150,
                      .Type = "ScaleOut",
                      .IsCapacityAvailable = true,
                      .IsFreeSpaceAvailable = true,
                      .IsUsedSpaceAvailable = true}),
      // Capacity flagged unavailable (given as 0), free space null, no backup size.
      Repository("e1", "s1", "sobr",
                 Info{.Capacity = 0,
                      .UsedSpace = 50,
                      .IsCapacityAvailable = false,
                      .IsFreeSpaceAvailable = true,
                      .IsUsedSpaceAvailable = true}),
      Repository("e2", "gone", "sobr",
                 Info{.Capacity = 200,
                      .FreeSpace = 80,
                      .IsCapacityAvailable = true,
                      .IsFreeSpaceAvailable = true,
                      .IsUsedSpaceAvailable = false})});
  const std::string text = Scrape(NewRepositoryCollector(store));
  // The newline keeps a value from matching as the start of a longer one, such as 300 in 3000.
  auto has = [&](const std::string& line) { return text.find(line + "\n") != std::string::npos; };
  // The tenant takes two joins: the repository's server uid "s1" leads to vbr-res, and that
  // server's owner "r" leads to Reseller One.
  EXPECT_TRUE(
      has("veeam_repository_info{parent_uid=\"\",repository=\"repo sobr\",repository_uid="
          "\"sobr\",server=\"vbr-res\",status=\"Healthy\",tenant=\"Reseller One\",type="
          "\"ScaleOut\"} 1"))
      << text;
  EXPECT_TRUE(
      has("veeam_repository_info{parent_uid=\"sobr\",repository=\"repo e1\","
          "repository_uid=\"e1\",server=\"vbr-res\",status=\"Healthy\",tenant=\"Reseller "
          "One\",type=\"Windows\"} 1"))
      << text;
  // With no server found for "gone" there is no owner to look up either, so both labels are empty.
  // The parent uid does not depend on the server and stays.
  EXPECT_TRUE(
      has("veeam_repository_info{parent_uid=\"sobr\",repository=\"repo e2\","
          "repository_uid=\"e2\",server=\"\",status=\"Healthy\",tenant=\"\",type="
          "\"Windows\"} 1"))
      << text;
  EXPECT_TRUE(
      has("veeam_repository_capacity_bytes{repository=\"repo sobr\",repository_uid="
          "\"sobr\",tenant=\"Reseller One\"} 300"));
  // A missing server costs e2 its labels but not its figures.
  EXPECT_TRUE(
      has("veeam_repository_capacity_bytes{repository=\"repo e2\",repository_uid=\"e2\","
          "tenant=\"\"} 200"));
  // The two absences have opposite causes. Capacity has a value, 0, but its flag is off; free
  // space has its flag on but no value. Neither a value nor a flag is enough alone, and a capacity
  // of 0 bytes must not be reported for a size that is unknown.
  EXPECT_EQ(text.find("veeam_repository_capacity_bytes{repository=\"repo e1\""), std::string::npos);
  EXPECT_EQ(text.find("veeam_repository_free_bytes{repository=\"repo e1\""), std::string::npos);
  EXPECT_TRUE(
      has("veeam_repository_used_bytes{repository=\"repo e1\",repository_uid=\"e1\","
          "tenant=\"Reseller One\"} 50"));
  EXPECT_EQ(text.find("veeam_repository_used_bytes{repository=\"repo e2\""), std::string::npos);
  // The prefix "repo e" covers both extents, as neither was given a backup size.
  EXPECT_EQ(text.find("veeam_repository_backup_size_bytes{repository=\"repo e"), std::string::npos);
  EXPECT_TRUE(
      has("veeam_repository_backup_size_bytes{repository=\"repo sobr\",repository_uid="
          "\"sobr\",tenant=\"Reseller One\"} 150"));
}

// Tiers and backups only where given, and a backup count of 0 is no series; quotas of 0 are.
TEST_F(DataSetCollectors, CloudUsageLeavesOutWhatIsNotGiven) {
  store.organizations.StorePage(kOrganizations);
  // Both rows are on resource r1 and differ by cloud tenant, so cloud_tenant_uid has to keep their
  // series apart. The first row belongs to company "c" and gets the tenant Acme; the second has no
  // company and gets an empty tenant. No archive tier and no workstation backups are set in either
  // row.
  store.cloud_tenant_usage.StorePage(
      std::vector<veeam::TenantBackupResourceUsage>{{.InstanceUID = "t1/r1",
                                                     .TenantUID = "t1",
                                                     .BackupResourceUID = "r1",
                                                     .CompanyUID = "c",
                                                     .StorageQuota = 1000,
                                                     .UsedStorageQuota = 950,
                                                     .PerformanceTierUsage = 900,
                                                     .CapacityTierUsage = 50,
                                                     .VmBackups = 3,
                                                     .ServerBackups = 0},
                                                    {.InstanceUID = "t2/r1",
                                                     .TenantUID = "t2",
                                                     .BackupResourceUID = "r1",
                                                     .CompanyUID = "",
                                                     .StorageQuota = 0,
                                                     .UsedStorageQuota = 0}});
  // Zero is treated in two ways here. The ServerBackups of 0 gives no kind="server" line, while
  // t2's quota and used storage of 0 each give a sample. The tiers left unset, t2's three and t1's
  // archive, have no line at all.
  EXPECT_EQ(Scrape(NewCloudCollector(store)),
            "# HELP veeam_cloud_tenant_backups Backups a Cloud Connect tenant keeps on one cloud "
            "repository, by kind of source (vm, server, workstation).\n"
            "# TYPE veeam_cloud_tenant_backups gauge\n"
            "veeam_cloud_tenant_backups{cloud_tenant_uid=\"t1\",kind=\"vm\",resource_uid=\"r1\","
            "tenant=\"Acme\"} 3\n"
            "# HELP veeam_cloud_tenant_quota_bytes Storage quota of a Cloud Connect tenant on one "
            "cloud repository, in bytes.\n"
            "# TYPE veeam_cloud_tenant_quota_bytes gauge\n"
            "veeam_cloud_tenant_quota_bytes{cloud_tenant_uid=\"t1\",resource_uid=\"r1\",tenant="
            "\"Acme\"} 1000\n"
            "veeam_cloud_tenant_quota_bytes{cloud_tenant_uid=\"t2\",resource_uid=\"r1\",tenant="
            "\"\"} 0\n"
            "# HELP veeam_cloud_tenant_tier_used_bytes Storage a Cloud Connect tenant uses on one "
            "cloud repository by tier (performance, capacity, archive), in bytes, where the "
            "console gives it.\n"
            "# TYPE veeam_cloud_tenant_tier_used_bytes gauge\n"
            "veeam_cloud_tenant_tier_used_bytes{cloud_tenant_uid=\"t1\",resource_uid=\"r1\","
            "tenant=\"Acme\",tier=\"capacity\"} 50\n"
            "veeam_cloud_tenant_tier_used_bytes{cloud_tenant_uid=\"t1\",resource_uid=\"r1\","
            "tenant=\"Acme\",tier=\"performance\"} 900\n"
            "# HELP veeam_cloud_tenant_used_bytes Storage a Cloud Connect tenant uses of its quota "
            "on one cloud repository, in bytes.\n"
            "# TYPE veeam_cloud_tenant_used_bytes gauge\n"
            "veeam_cloud_tenant_used_bytes{cloud_tenant_uid=\"t1\",resource_uid=\"r1\",tenant="
            "\"Acme\"} 950\n"
            "veeam_cloud_tenant_used_bytes{cloud_tenant_uid=\"t2\",resource_uid=\"r1\",tenant="
            "\"\"} 0\n");
}

// Alarms count by tenant, template and status: templates sharing a name add up, an unlisted
// template or organisation gives empty labels.
TEST_F(DataSetCollectors, AlarmsCountByTenantTemplateAndStatus) {
  store.organizations.StorePage(kOrganizations);
  // t1 and t2 agree in name and category and differ just in uid, so their alarms must end up in
  // the same series.
  store.alarm_templates.StorePage(
      std::vector<veeam::AlarmTemplate>{{"t1", "Job state", "BackupVmJob"},
                                        {"t2", "Job state", "BackupVmJob"},
                                        {"t3", "Backup server state", "BackupServer"}});
  // Storing an empty page must leave the templates already cached in place: the names and
  // categories expected below still come from the page before it.
  store.alarm_templates.StorePage(std::vector<veeam::AlarmTemplate>{});
  // Each row holds the alarm's uid, its template's uid, the organisation and the status. a1 and a2
  // meet in one series with the value 2, although their templates differ. a3 has a1's template and
  // organisation but another status, so it is counted apart. a5 loses its alarm and category
  // labels and keeps its tenant; a6 loses its tenant and keeps the other two.
  std::vector<veeam::ActiveAlarm> alarms = {
      {"a1", "t1", {"c"}, {"Error"}},    {"a2", "t2", {"c"}, {"Error"}},
      {"a3", "t1", {"c"}, {"Resolved"}}, {"a4", "t3", {"p"}, {"Warning"}},
      {"a5", "gone", {"r"}, {"Error"}},  {"a6", "t3", {"x"}, {"Acknowledged"}}};
  store.active_alarms.StorePage(alarms);
  // The five samples add up to 6, the number of alarms stored, so an alarm with a failed lookup is
  // still counted.
  EXPECT_EQ(Scrape(NewAlarmCollector(store)),
            "# HELP veeam_alarms Number of the console's active alarms by the organisation they "
            "are for (tenant), their template's name (alarm) and category, and their latest "
            "status (Error, Warning, Info, Acknowledged, Resolved, ...).\n"
            "# TYPE veeam_alarms gauge\n"
            "veeam_alarms{alarm=\"\",category=\"\",status=\"Error\",tenant=\"Reseller One\"} 1\n"
            "veeam_alarms{alarm=\"Backup server state\",category=\"BackupServer\",status="
            "\"Acknowledged\",tenant=\"\"} 1\n"
            "veeam_alarms{alarm=\"Backup server state\",category=\"BackupServer\",status="
            "\"Warning\",tenant=\"Provider Co\"} 1\n"
            "veeam_alarms{alarm=\"Job state\",category=\"BackupVmJob\",status=\"Error\","
            "tenant=\"Acme\"} 2\n"
            "veeam_alarms{alarm=\"Job state\",category=\"BackupVmJob\",status=\"Resolved\","
            "tenant=\"Acme\"} 1\n");
}

// Licence use sums over an organisation's servers of one type and, for objects, over unit types;
// organisations of one name add up; zeros give no series; the console's licence as it is.
TEST_F(DataSetCollectors, LicencesSumByTenantProductAndWorkload) {
  // a1 and a2 share the name Acme. The tenant label carries the name and not the uid, so their use
  // has to be added up; two separate samples would have identical labels.
  store.organizations.StorePage(std::vector<veeam::Organization>{
      {"a1", "Acme", "Company"}, {"a2", "Acme", "Company"}, {"p", "Provider Co", "Provider"}});
  using W = veeam::LicenseWorkload;
  // After the workload and its unit type come the units used, new and rental, then the object
  // counts in the same order. a1 has two servers of one product, the first with both Instances and
  // Points; a2 adds a third Acme server, and the provider's row is all zeros.
  store.license_usage.StorePage(std::vector<veeam::OrganizationLicenseUsage>{
      {"a1",
       "a1",
       {{"BackupAndReplication",
         {W{"VMs", "Instances", 2.5, 0.0, 1.0, 2, 0, 1},
          W{"VMs", "Points", 1.0, 0.0, 0.0, 3, 0, 0}}},
        {"BackupAndReplication", {W{"VMs", "Instances", 1.0, 0.0, 0.0, 1, 0, 0}}}}},
      {"a2", "a2", {{"BackupAndReplication", {W{"VMs", "Instances", 0.5, 0.5, 0.0, 1, 1, 0}}}}},
      {"p", "p", {{"VB365", {W{"Users", "Instances", 0.0, 0.0, 0.0, 0, 0, 0}}}}}});
  store.console_licenses.StorePage(std::vector<veeam::ConsoleLicense>{
      {"console", 250.0, "Valid", "Rental", veeam::Time{1801440000, 0, 0, true}}});
  const std::string text = Scrape(NewLicenseCollector(store));
  auto has = [&](const std::string& line) { return text.find(line + "\n") != std::string::npos; };
  // The sum crosses servers and organisations: 2.5 and 1.0 from a1's two servers and 0.5 from a2
  // make 4.
  EXPECT_TRUE(
      has("veeam_license_units{kind=\"used\",product=\"BackupAndReplication\",tenant="
          "\"Acme\",unit=\"Instances\",workload=\"VMs\"} 4"))
      << text;
  // Points are not added to Instances: the 1.0 keeps a series of its own under its unit label.
  EXPECT_TRUE(
      has("veeam_license_units{kind=\"used\",product=\"BackupAndReplication\",tenant="
          "\"Acme\",unit=\"Points\",workload=\"VMs\"} 1"));
  EXPECT_TRUE(
      has("veeam_license_units{kind=\"rental\",product=\"BackupAndReplication\","
          "tenant=\"Acme\",unit=\"Instances\",workload=\"VMs\"} 1"));
  EXPECT_TRUE(
      has("veeam_license_units{kind=\"new\",product=\"BackupAndReplication\",tenant="
          "\"Acme\",unit=\"Instances\",workload=\"VMs\"} 0.5"));
  // Objects carry no unit label, so the Points row counts here as well: 2 + 3 + 1 from a1 and 1
  // from a2 make 7.
  EXPECT_TRUE(
      has("veeam_license_objects{kind=\"used\",product=\"BackupAndReplication\","
          "tenant=\"Acme\",workload=\"VMs\"} 7"));
  EXPECT_EQ(text.find("Provider Co"), std::string::npos) << "zeros give no series";
  // Zeros are left out series by series, not by tenant: Acme has new Instances from a2, but its
  // new Points sum to 0 and give no line.
  EXPECT_EQ(text.find("kind=\"new\",product=\"BackupAndReplication\",tenant=\"Acme\",unit="
                      "\"Points\""),
            std::string::npos);
  EXPECT_TRUE(has("veeam_console_license_info{status=\"Valid\",type=\"Rental\"} 1"));
  // The expiry is given in whole Unix seconds, 1801440000, and the text format writes it in
  // exponent form.
  EXPECT_TRUE(has("veeam_console_license_expiration_timestamp_seconds 1.80144e+09")) << text;
  EXPECT_TRUE(has("veeam_console_license_instances 250"));
}

// Scrapes while the organisations' and the servers' tasks store: every scrape sees every server
// once, with the name of one whole version of its owner.
TEST_F(DataSetCollectors, ScrapesDuringRefreshesSeeEveryServerOnce) {
  // All the servers have the same name, owner and role, so server_uid is what makes 300 separate
  // series of them.
  constexpr int kServers = 300;
  std::vector<veeam::BackupServer> servers;
  for (int i = 0; i < kServers; ++i) {
    servers.push_back({"s" + std::to_string(i), "vbr", "o", "12", "Client", "Healthy"});
  }
  // Stored before the threads start, so even the first scrape must find the full number. The owner
  // is not stored yet at that point, which does not change how many lines there are.
  store.backup_servers.StorePage(servers);
  std::atomic<bool> done{false};
  // This thread sets the length of the test: after 200 renamings of the one owner it sets the flag
  // that ends the servers' task and lets the scraping loop stop.
  std::thread organisations_task([&] {
    for (int round = 0; round < 200; ++round) {
      store.organizations.StorePage(
          std::vector<veeam::Organization>{{"o", "Owner " + std::to_string(round), "Company"}});
    }
    done = true;
  });
  // Once started, this thread is the sole user of the vector, so changing it needs no lock. The
  // uids stay the same from round to round, so a stored page replaces servers and must not add to
  // their number or make one vanish for a moment.
  std::thread servers_task([&] {
    for (int round = 0; !done; ++round) {
      for (auto& s : servers) s.Status = round % 2 == 0 ? "Warning" : "Healthy";
      store.backup_servers.StorePage(servers);
    }
  });
  int scrapes = 0;
  // At least three scrapes are made, even if the organisations' task is done before the first one
  // ends.
  while (!done || scrapes < 3) {
    const std::string text = Scrape(NewServerCollector(store));
    std::size_t lines = 0;
    // The opening brace limits the search to samples; in the HELP and TYPE lines the name is
    // followed by a space.
    for (auto at = text.find("veeam_backup_server_info{"); at != std::string::npos;
         at = text.find("veeam_backup_server_info{", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, static_cast<std::size_t>(kServers));
    ++scrapes;
  }
  // The loop ends only after the flag is set, so neither thread has an endless loop left and both
  // joins return.
  organisations_task.join();
  servers_task.join();
}

}  // namespace
}  // namespace tallisk::collectors
