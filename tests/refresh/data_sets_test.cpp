#include "refresh/data_sets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "collectors/alarm_collector.h"
#include "collectors/cloud_collector.h"
#include "collectors/freshness_collector.h"
#include "collectors/license_collector.h"
#include "collectors/repository_collector.h"
#include "collectors/server_collector.h"
#include "metrics/registry.h"
#include "refresh/data_set_routines.h"
#include "refresh/routines.h"
#include "store/store.h"
#include "support/log_capture.h"
#include "support/scrape_text.h"
#include "veeam/console_test.h"
#include "veeam/login.h"

// The data sets' lists read from the console simulator into their caches, as a scrape shows them.
namespace tallisk::refresh {
namespace {

using veeam::testing::ConsoleTest;

constexpr veeam::Inventory kLists[] = {
    veeam::Inventory::kOrganizations,    veeam::Inventory::kBackupServers,
    veeam::Inventory::kVb365Servers,     veeam::Inventory::kRepositories,
    veeam::Inventory::kCloudTenantUsage, veeam::Inventory::kAlarmTemplates,
    veeam::Inventory::kAlarms,           veeam::Inventory::kLicenseUsage,
    veeam::Inventory::kConsoleLicense};

std::string Scrape(const store::Store& store) {
  metrics::Registry registry;
  EXPECT_TRUE(registry.Register(collectors::NewServerCollector(store)).has_value());
  EXPECT_TRUE(registry.Register(collectors::NewRepositoryCollector(store)).has_value());
  EXPECT_TRUE(registry.Register(collectors::NewCloudCollector(store)).has_value());
  EXPECT_TRUE(registry.Register(collectors::NewAlarmCollector(store)).has_value());
  EXPECT_TRUE(registry.Register(collectors::NewLicenseCollector(store)).has_value());
  EXPECT_TRUE(registry.Register(collectors::NewFreshnessCollector(store)).has_value());
  return testing::ScrapeText(registry);
}

// The data sets' sample lines as series -> value, values as numbers so that 1e+12 and
// 1000000000000 agree.
std::map<std::string, double> DataSetSamples(const std::string& text) {
  std::map<std::string, double> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("veeam_backup_server_info") && !line.starts_with("veeam_vb365_") &&
        !line.starts_with("veeam_repository_") && !line.starts_with("veeam_cloud_") &&
        !line.starts_with("veeam_alarms{") && !line.starts_with("veeam_license_") &&
        !line.starts_with("veeam_console_license_")) {
      continue;
    }
    const auto space = line.rfind(' ');
    out[line.substr(0, space)] = std::strtod(line.c_str() + space + 1, nullptr);
  }
  return out;
}

// The series that differ between two scrapes' samples, a few of them, for a readable failure.
std::string Differences(const std::map<std::string, double>& got,
                        const std::map<std::string, double>& want) {
  std::string out;
  int shown = 0;
  auto note = [&](const std::string& line) {
    if (++shown <= 10) out += line + "\n";
  };
  for (const auto& [series, value] : want) {
    const auto it = got.find(series);
    if (it == got.end()) {
      note("missing " + series);
    } else if (it->second != value) {
      note(series + " " + std::to_string(it->second) + ", want " + std::to_string(value));
    }
  }
  for (const auto& [series, value] : got) {
    if (!want.contains(series)) note("unexpected " + series);
  }
  return out;
}

std::size_t CountOf(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class DataSets : public ConsoleTest {
 public:
  store::Store store;  // each test's own

 protected:
  DataSets() : before_(enabledDataSets) {
    enabledDataSets = {
        .alarms = true, .servers = true, .repositories = true, .cloud = true, .licenses = true};
  }
  ~DataSets() override { enabledDataSets = before_; }

  void RefreshAll() {
    for (veeam::Inventory list : kLists) RefreshInventory(store, list);
  }

 private:
  DataSetSelection before_;
};

// Every family of the two data sets equals what the simulator says a truthful exporter serves:
// tenants of the provider, a reseller and companies, a Microsoft 365 server without instanceUid,
// scale-out repositories and their extents, figures that are null or flagged unavailable, and a
// repository whose server the console does not list; Cloud Connect tenants on one or two cloud
// repositories, one of them assigned to no company, tiers the console does not give; alarms by
// template and status, counted again after churn changed some.
TEST_F(DataSets, FamiliesEqualTheSimulatorsExpectation) {
  ASSERT_TRUE(
      Start({.inventory = {.seed = 7, .companies = 30, .vbo_organizations = 30},
             .data_sets = {.backup_servers = 12, .vb365_servers = 3, .repositories = 130}}));
  ASSERT_TRUE(veeam::Login(false).has_value());
  RefreshAll();
  const std::string text = Scrape(store);
  const auto got = DataSetSamples(text);
  const auto want = DataSetSamples(Sim().ExpectedText());
  EXPECT_EQ(Differences(got, want), "");
  // What the comparison must have covered.
  const std::string expected = Sim().ExpectedText();
  EXPECT_NE(expected.find("tenant=\"Provider Cloud Services\""), std::string::npos);
  EXPECT_NE(expected.find("tenant=\"Northern Cloud Partners\""), std::string::npos);
  EXPECT_NE(expected.find("parent_uid=\"\",repository=\"SOBR"), std::string::npos);
  EXPECT_NE(expected.find("repository=\"SOBR 004 extent 1\""), std::string::npos);
  EXPECT_EQ(expected.find("server_uid=\"\""), std::string::npos) << "a server without a key";
  EXPECT_NE(expected.find(",server=\"\",status="), std::string::npos) << "an orphan repository";
  EXPECT_LT(CountOf(expected, "veeam_repository_capacity_bytes{"),
            CountOf(expected, "veeam_repository_info{"));
  EXPECT_LT(CountOf(expected, "veeam_repository_free_bytes{"),
            CountOf(expected, "veeam_repository_capacity_bytes{"));
  EXPECT_NE(expected.find("veeam_cloud_tenant_quota_bytes{cloud_tenant_uid="), std::string::npos);
  EXPECT_NE(expected.find(",tenant=\"\"} "), std::string::npos) << "a tenant of no company";
  EXPECT_LT(CountOf(expected, "tier=\"archive\""), CountOf(expected, "tier=\"performance\""));
  EXPECT_EQ(CountOf(expected, "veeam_cloud_tenant_quota_bytes{"), 32u);
  // Alarms of a reseller, of an unlisted template, resolved ones; and alarms that changed status.
  EXPECT_NE(expected.find("veeam_alarms{alarm=\"\",category=\"\","), std::string::npos);
  EXPECT_NE(expected.find("tenant=\"Harbor IT Reseller\"}"), std::string::npos);
  EXPECT_NE(expected.find("status=\"Resolved\""), std::string::npos);
  // Licences of the provider and a reseller; the console's licence.
  EXPECT_NE(expected.find("veeam_license_units{kind=\"used\",product="), std::string::npos);
  EXPECT_NE(expected.find("tenant=\"Northern Cloud Partners\",unit="), std::string::npos);
  EXPECT_NE(expected.find("veeam_console_license_info{status=\"Valid\",type=\"Rental\"} 1"),
            std::string::npos);
  EXPECT_NE(expected.find("veeam_console_license_expiration_timestamp_seconds"), std::string::npos);
  EXPECT_EQ(RequestsTo("licensing/console").front().target, "/api/v3/licensing/console");

  // Pages of 100 with the same paging as the inventories; the repositories with their figures.
  const auto repositories = RequestsTo("infrastructure/backupServers/repositories");
  ASSERT_EQ(repositories.size(), 2u);
  EXPECT_EQ(repositories[0].target,
            "/api/v3/infrastructure/backupServers/repositories?expand=BackupRepositoryInfo&limit="
            "100&offset=0");
  EXPECT_EQ(repositories[1].target,
            "/api/v3/infrastructure/backupServers/repositories?expand=BackupRepositoryInfo&limit="
            "100&offset=100");
  EXPECT_EQ(RequestsTo("organizations?").size(), 1u);
  for (const char* list :
       {"organizations", "backup_servers", "vb365_servers", "repositories", "cloud_tenant_usage",
        "alarms", "alarm_templates", "license_usage", "console_license"}) {
    EXPECT_NE(text.find(std::string("tallisk_inventory_refreshes_total{inventory=\"") + list +
                        "\",result=\"complete\"} 1"),
              std::string::npos)
        << list;
  }

  // Churn renames and removes companies and changes server and alarm statuses; what left the
  // console leaves the caches after two complete runs agree.
  Sim().Churn();
  RefreshAll();
  RefreshAll();
  EXPECT_EQ(Differences(DataSetSamples(Scrape(store)), DataSetSamples(Sim().ExpectedText())), "");
}

// A list the console does not know or refuses: one warning per process with the path, the status
// and what to do, the list asked again on its period, the other lists untouched.
TEST_F(DataSets, AnUnknownOrRefusedListWarnsOnceAndIsAskedAgain) {
  ASSERT_TRUE(Start({.inventory = {.seed = 3, .companies = 9}}));
  ASSERT_TRUE(veeam::Login(false).has_value());
  ASSERT_TRUE(Sim()
                  .AddFault({.path = "infrastructure/vb365Servers",
                             .times = sim::Fault::kForever,
                             .kind = sim::FaultKind::kStatus,
                             .status = 404,
                             .body = R"({"errors":[{"message":"Not found.","type":"validation",)"
                                     R"("code":404}],"data":null,"meta":null})"})
                  .has_value());
  ASSERT_TRUE(Sim()
                  .AddFault({.path = "infrastructure/backupServers/repositories",
                             .times = sim::Fault::kForever,
                             .kind = sim::FaultKind::kStatus,
                             .status = 403,
                             .body = R"({"errors":[{"message":"Access denied.","type":"security",)"
                                     R"("code":403}],"data":null,"meta":null})"})
                  .has_value());
  testing::LogCapture log;
  RefreshAll();
  RefreshAll();
  const std::string lines = log.Text();
  EXPECT_EQ(CountOf(lines, "[WARN]"), 2u) << lines;
  EXPECT_EQ(CountOf(lines, "The console has no list 'infrastructure/vb365Servers' (status 404)"),
            1u)
      << lines;
  EXPECT_EQ(CountOf(lines,
                    "The console refuses the list "
                    "'infrastructure/backupServers/repositories' to this account (status "
                    "403)"),
            1u)
      << lines;
  EXPECT_EQ(CountOf(lines, "take the data set out of EXTRA_METRICS"), 2u);
  EXPECT_EQ(CountOf(lines, "asked again every 20m0s"), 2u);
  // The usual error line of each answer, every time.
  EXPECT_EQ(CountOf(lines, "status code '404' recieve from 'infrastructure/vb365Servers?"), 2u);
  EXPECT_EQ(RequestsTo("infrastructure/vb365Servers?").size(), 2u);

  const std::string text = Scrape(store);
  for (const char* list : {"vb365_servers", "repositories"}) {
    EXPECT_NE(text.find(std::string("tallisk_inventory_refreshes_total{inventory=\"") + list +
                        "\",result=\"failed\"} 2"),
              std::string::npos)
        << list;
  }
  EXPECT_NE(text.find("tallisk_inventory_refreshes_total{inventory=\"backup_servers\",result="
                      "\"complete\"} 2"),
            std::string::npos);
  EXPECT_NE(text.find("veeam_backup_server_info{"), std::string::npos);
  EXPECT_EQ(text.find("veeam_vb365_server_info{"), std::string::npos);
}

// A console of 3.5.1 has no Cloud Connect usage list: warned once, the other lists as usual.
TEST_F(DataSets, AConsoleBeforeTheCloudUsageListWarnsOnce) {
  ASSERT_TRUE(
      Start({.inventory = {.seed = 4, .companies = 6, .version = sim::ConsoleVersion::k3_5_1}}));
  ASSERT_TRUE(veeam::Login(false).has_value());
  testing::LogCapture log;
  RefreshInventory(store, veeam::Inventory::kCloudTenantUsage);
  RefreshInventory(store, veeam::Inventory::kCloudTenantUsage);
  RefreshInventory(store, veeam::Inventory::kOrganizations);
  const std::string lines = log.Text();
  EXPECT_EQ(CountOf(lines, "[WARN]"), 1u) << lines;
  EXPECT_EQ(CountOf(lines,
                    "The console has no list "
                    "'infrastructure/sites/tenants/backupResources/usage' (status 404)"),
            1u)
      << lines;
  EXPECT_EQ(store.cloud_tenant_usage.Size(), 0u);
  EXPECT_EQ(store.organizations.Size(), 9u);  // the provider, two resellers, six companies
}

// A server the console stops listing leaves the cache once complete runs agree it is gone, and
// stays after a run that was not complete.
TEST_F(DataSets, AServerGoneFromACompleteListingLeavesTheCache) {
  ASSERT_TRUE(Start({.inventory = {.seed = 11, .companies = 12}}));
  ASSERT_TRUE(veeam::Login(false).has_value());
  RefreshInventory(store, veeam::Inventory::kOrganizations);
  RefreshInventory(store, veeam::Inventory::kBackupServers);
  const std::size_t listed = CountOf(Sim().ExpectedText(), "veeam_backup_server_info{");
  ASSERT_GT(listed, 1u);
  EXPECT_EQ(store.backup_servers.Size(), listed);

  const std::string one =
      R"({"meta":{"pagingInfo":{"total":1,"count":1,"offset":0}},"data":[{"instanceUid":)"
      R"("7d1c2a3b-4e5f-4a6b-8c7d-9e0f1a2b3c4d","name":"vbr-new","organizationUid":null,)"
      R"("version":"12.3.0.310","backupServerRoleType":"Client","status":"Healthy"}]})";
  // A page with no paging information proves nothing: the run is not complete.
  ASSERT_TRUE(Sim()
                  .AddFault({.path = "infrastructure/backupServers",
                             .kind = sim::FaultKind::kBody,
                             .body = R"({"data":[]})"})
                  .has_value());
  RefreshInventory(store, veeam::Inventory::kBackupServers);
  EXPECT_EQ(store.backup_servers.Size(), listed);
  // Complete runs without the others: one is not enough to drop them, the runs that agree are
  // (a removal of most of the cache waits for three).
  ASSERT_TRUE(Sim()
                  .AddFault({.path = "infrastructure/backupServers",
                             .times = 3,
                             .kind = sim::FaultKind::kBody,
                             .body = one})
                  .has_value());
  RefreshInventory(store, veeam::Inventory::kBackupServers);
  EXPECT_EQ(store.backup_servers.Size(), listed + 1);
  RefreshInventory(store, veeam::Inventory::kBackupServers);
  RefreshInventory(store, veeam::Inventory::kBackupServers);
  EXPECT_EQ(store.backup_servers.Size(), 1u);
  const std::string text = Scrape(store);
  EXPECT_NE(text.find("veeam_backup_server_info{role=\"Client\",server=\"vbr-new\",server_uid="
                      "\"7d1c2a3b-4e5f-4a6b-8c7d-9e0f1a2b3c4d\",status=\"Healthy\",tenant=\"\","
                      "version=\"12.3.0.310\"} 1"),
            std::string::npos)
      << text;
}

TEST(DataSetSetting, NamesAndAllSelectTheirSetsAndAnUnknownNameFails) {
  store::Store store;
  struct Case {
    std::string_view text;
    bool ok;
    bool servers;
    bool repositories;
    std::string_view unknown;
  };
  const Case cases[] = {
      {"", true, false, false, ""},
      {"  ", true, false, false, ""},
      {"servers", true, true, false, ""},
      {" repositories ", true, false, true, ""},
      {"servers, repositories", true, true, true, ""},
      {"all", true, true, true, ""},
      {"cloud", true, false, false, ""},
      {"alarms ,cloud", true, false, false, ""},
      {"licenses", true, false, false, ""},
      {"servers,,", true, true, false, ""},
      {"Servers", false, false, false, "Servers"},
      {"servers,alarmz", false, false, false, "alarmz"},
      {"all servers", false, false, false, "all servers"},
  };
  for (const Case& c : cases) {
    const auto parsed = ParseDataSets(c.text);
    ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(parsed.error().message, c.unknown);
      continue;
    }
    EXPECT_EQ(parsed->servers, c.servers) << c.text;
    EXPECT_EQ(parsed->repositories, c.repositories) << c.text;
    EXPECT_EQ(parsed->cloud, c.text == "all" || c.text.ends_with("cloud")) << c.text;
    EXPECT_EQ(parsed->alarms, c.text == "all" || c.text.starts_with("alarms")) << c.text;
    EXPECT_EQ(parsed->licenses, c.text == "all" || c.text == "licenses") << c.text;
  }
  // The lists each selection reads: the organisations whenever one is on, the backup servers for
  // either set.
  EXPECT_TRUE(ListsOf({}).empty());
  EXPECT_EQ(ListsOf({.servers = false, .repositories = true}),
            (std::vector{veeam::Inventory::kOrganizations, veeam::Inventory::kBackupServers,
                         veeam::Inventory::kRepositories}));
  EXPECT_EQ(ListsOf({.servers = true, .repositories = false}),
            (std::vector{veeam::Inventory::kOrganizations, veeam::Inventory::kBackupServers,
                         veeam::Inventory::kVb365Servers}));
  EXPECT_EQ(ListsOf({.cloud = true}),
            (std::vector{veeam::Inventory::kOrganizations, veeam::Inventory::kCloudTenantUsage}));
  EXPECT_EQ(ListsOf({.licenses = true}),
            (std::vector{veeam::Inventory::kOrganizations, veeam::Inventory::kLicenseUsage,
                         veeam::Inventory::kConsoleLicense}));
  EXPECT_EQ(ListsOf({.alarms = true}),
            (std::vector{veeam::Inventory::kOrganizations, veeam::Inventory::kAlarmTemplates,
                         veeam::Inventory::kAlarms}));
}

}  // namespace
}  // namespace tallisk::refresh
