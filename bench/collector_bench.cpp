// The main module's scrape path over full caches (100,000 VBR jobs under 5,000 companies, 20,000
// VBO jobs under 2,000 organisations): counting by tenant and status, the per-job metrics, and a
// refresh page stored into full caches. Memory of the full caches is printed once. Then the data
// sets' collectors over a large provider's lists, gathered afresh as after a refresh.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "collectors/alarm_collector.h"
#include "collectors/cloud_collector.h"
#include "collectors/job_collector.h"
#include "collectors/license_collector.h"
#include "collectors/repository_collector.h"
#include "collectors/server_collector.h"
#include "collectors/veeam_collector.h"
#include "heap_in_use.h"
#include "metrics/body_encoder.h"
#include "metrics/gzip.h"
#include "metrics/registry.h"
#include "store/store.h"

namespace tallisk {
namespace {

constexpr int kCompanies = 5000;
constexpr int kOrganizations = 2000;
constexpr int kVBRJobs = 100000;
constexpr int kVBOJobs = 20000;
constexpr const char* kStatuses[] = {"Success", "Warning", "Failed", "Running", "None"};

std::string Uid(std::mt19937_64& rng) {
  char text[37];
  std::snprintf(text, sizeof text, "%08llx-%04llx-4%03llx-8%03llx-%012llx",
                static_cast<unsigned long long>(rng() & 0xffffffff),
                static_cast<unsigned long long>(rng() & 0xffff),
                static_cast<unsigned long long>(rng() & 0xfff),
                static_cast<unsigned long long>(rng() & 0xfff),
                static_cast<unsigned long long>(rng() & 0xffffffffffff));
  return text;
}

std::vector<veeam::VBRJob> VbrPage(std::mt19937_64& rng, const std::vector<std::string>& orgs,
                                   int from, int n) {
  std::vector<veeam::VBRJob> page;
  for (int i = from; i < from + n; ++i) {
    veeam::VBRJob j;
    j.InstanceUID = Uid(rng);
    j.Name = "Backup job " + std::to_string(i);
    j.BackupServerUID = "7d9c1e2a-0000-4000-8000-0000000000" + std::to_string(10 + i % 50);
    j.OrganizationUID = orgs[rng() % orgs.size()];
    j.Status = kStatuses[rng() % 5];
    j.Type = "BackupVm";
    j.LastRun = {1700000000 + i, 0, 0, true};
    j.LastEndTime.Text = "\"2023-11-14T22:13:20Z\"";
    j.LastDuration = i % 7200;
    j.TransferredData = i * 1000LL;
    j.Destination = "Repository " + std::to_string(i % 40);
    j.IsEnabled = rng() % 10 != 0;
    page.push_back(std::move(j));
  }
  return page;
}

// The benches share one store, filled once, as the process has one.
store::Store store;

// The first VBR jobs stored, as stored, for the benches that store them again changed.
std::vector<veeam::VBRJob> firstVBRJobs;

void Fill() {
  static bool filled = false;
  if (filled) return;
  filled = true;
  // The families are served once each of their inventories ended a run.
  for (veeam::Inventory inventory : veeam::kInventories) {
    store.refresh_results.RecordRefresh(inventory, veeam::ListingResult::kComplete,
                                        std::chrono::system_clock::now(), {});
  }
  std::mt19937_64 rng(7);
  std::vector<std::string> companies, organizations;
  for (int i = 0; i < kCompanies; ++i) {
    veeam::VBROrganization o;
    o.InstanceUID = Uid(rng);
    o.Name = "Company " + std::to_string(i);
    companies.push_back(o.InstanceUID);
    store.VBROrganizations.Store(o.InstanceUID, o);
  }
  for (int i = 0; i < kOrganizations; ++i) {
    veeam::VBOOrganization o;
    o.InstanceUID = Uid(rng);
    o.Name = "Organisation " + std::to_string(i);
    organizations.push_back(o.InstanceUID);
    store.VBOOrganizations.Store(o.InstanceUID, o);
  }
  for (int i = 0; i < kVBRJobs; i += 100) {
    auto page = VbrPage(rng, companies, i, 100);
    store.VBRJobs.StorePage(page);
    if (i < 10000) firstVBRJobs.insert(firstVBRJobs.end(), page.begin(), page.end());
  }
  for (int i = 0; i < kVBOJobs; i += 100) {
    std::vector<veeam::VBOJob> page;
    for (int k = i; k < i + 100; ++k) {
      veeam::VBOJob j;
      j.InstanceUID = Uid(rng);
      j.Name = "Mailbox job " + std::to_string(k);
      j.Vb365OrganizationUID = organizations[rng() % organizations.size()];
      j.LastStatus = kStatuses[rng() % 5];
      j.JobType = "BackupJob";
      j.LastRun = {1700000000 + k, 0, 0, true};
      j.IsEnabled = rng() % 10 != 0;
      page.push_back(std::move(j));
    }
    store.VBOJobs.StorePage(page);
  }
  malloc_trim(0);
  const struct mallinfo2 info = mallinfo2();
  std::printf("full caches: %.1f MiB allocated\n", static_cast<double>(info.uordblks) / (1 << 20));
}

void BM_CountByTenantAndStatus(benchmark::State& state) {
  Fill();
  for (auto _ : state) benchmark::DoNotOptimize(collectors::collectMapProcess(store));
}
BENCHMARK(BM_CountByTenantAndStatus)->Unit(benchmark::kMillisecond);

// Gathers once per iteration; the samples of the last gathering.
std::size_t GatherEach(benchmark::State& state, const metrics::Registry& registry) {
  std::size_t samples = 0;
  for (auto _ : state) {
    auto gathered = registry.Gather();
    samples = 0;
    for (const auto& f : gathered->families) samples += f.samples.size();
    benchmark::DoNotOptimize(gathered);
  }
  return samples;
}

void BM_Gather(benchmark::State& state) {
  Fill();
  metrics::Registry registry;
  (void)registry.Register(collectors::newVeeamCollector(store));
  if (state.range(0)) (void)registry.Register(collectors::NewJobCollector(store));
  (void)registry.Gather();  // steady state: what the registry may reuse is in place
  const std::size_t samples = GatherEach(state, registry);
  state.counters["samples"] = static_cast<double>(samples);
  state.counters["ns_per_sample"] = benchmark::Counter(
      static_cast<double>(samples),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Gather)->Arg(0)->Arg(1)->ArgNames({"job_metrics"})->Unit(benchmark::kMillisecond);

// A whole scrape as the handler makes it: gathering and the body, plain or compressed. held_MiB
// is the heap the registry keeps between scrapes (what it reuses), measured once no body is
// alive. Args: job_metrics; changed, how many of the first VBR jobs a refresh stores changed
// before each scrape, in pages of 100, so that what was gathered for them cannot be reused (1: one
// job, 10000: about what a refresh run stores between two scrapes); gzip.
void BM_Scrape(benchmark::State& state) {
  Fill();
  const std::size_t before = bench::HeapInUse();
  metrics::Registry registry;
  (void)registry.Register(collectors::newVeeamCollector(store));
  if (state.range(0)) (void)registry.Register(collectors::NewJobCollector(store));
  const auto changed = static_cast<std::size_t>(state.range(1));
  const bool gzip = state.range(2) != 0;
  std::vector<veeam::VBRJob> jobs(firstVBRJobs.begin(), firstVBRJobs.begin() + changed);
  auto encode = [&] {
    auto gathered = std::make_shared<const metrics::Gathered>(std::move(*registry.Gather()));
    std::optional<metrics::GzipWriter> writer;
    if (gzip) writer.emplace(std::move(*metrics::GzipWriter::Acquire()));
    return metrics::EncodeBody(gathered, metrics::Format::kText, std::move(writer));
  };
  std::size_t bytes = 0, pieces = 0;
  (void)encode();
  for (auto _ : state) {
    for (std::size_t i = 0; i < jobs.size(); i += 100) {
      for (std::size_t k = i; k < std::min(i + 100, jobs.size()); ++k) ++jobs[k].TransferredData;
      store.VBRJobs.StorePage(
          std::span(jobs).subspan(i, std::min<std::size_t>(100, jobs.size() - i)));
    }
    const metrics::EncodedBody body = encode();
    bytes = body.Size();
    pieces = body.pieces.size();
    benchmark::DoNotOptimize(body);
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
  state.counters["body_pieces"] = static_cast<double>(pieces);
  state.counters["held_MiB"] =
      (static_cast<double>(bench::HeapInUse()) - static_cast<double>(before)) / (1 << 20);
}
BENCHMARK(BM_Scrape)
    ->ArgsProduct({{0, 1}, {0, 1, 10000}, {0, 1}})
    ->ArgNames({"job_metrics", "changed", "gzip"})
    ->Unit(benchmark::kMillisecond);

// One page of a refresh run replacing records of full caches.
void BM_StorePage(benchmark::State& state) {
  Fill();
  std::mt19937_64 rng(9);
  std::vector<std::string> orgs = {"x"};
  auto page = VbrPage(rng, orgs, 0, 100);
  for (auto _ : state) store.VBRJobs.StorePage(page);
}
BENCHMARK(BM_StorePage)->Unit(benchmark::kMicrosecond);

// The data sets at a large provider: 5,000 companies, 200 backup and 200 VB365 servers, 1,000
// repositories, 2,000 Cloud Connect rows, 2,000 alarms of 100 templates, the licence use of 1,250
// companies on one to three server types.
void FillDataSets() {
  static bool filled = false;
  if (filled) return;
  filled = true;
  std::mt19937_64 rng(11);
  std::vector<veeam::Organization> organizations;
  for (int i = 0; i < kCompanies; ++i) {
    organizations.push_back({Uid(rng), "Company " + std::to_string(i), "Company"});
  }
  store.organizations.StorePage(organizations);
  auto owner = [&] { return organizations[rng() % organizations.size()].InstanceUID; };
  std::vector<veeam::BackupServer> servers;
  std::vector<veeam::Vb365Server> vb365;
  for (int i = 0; i < 200; ++i) {
    servers.push_back({Uid(rng), "vbr-" + std::to_string(i), owner(), "12.1.2.172", "Client",
                       rng() % 10 == 0 ? "Inaccessible" : "Healthy"});
    vb365.push_back(
        {Uid(rng), Uid(rng), owner(), "vb365-" + std::to_string(i), "7.1", "Healthy", "Healthy"});
  }
  store.backup_servers.StorePage(servers);
  store.vb365_servers.StorePage(vb365);
  std::vector<veeam::BackupRepository> repositories;
  for (int i = 0; i < 1000; ++i) {
    repositories.push_back(
        {Uid(rng),
         "Repository " + std::to_string(i),
         servers[rng() % servers.size()].InstanceUID,
         {std::int64_t{1} << 40, std::int64_t{1} << 39, std::int64_t{1} << 39,
          std::int64_t{1} << 38, "WinLocal", "Available", "", true, true, true}});
  }
  store.backup_repositories.StorePage(repositories);
  std::vector<veeam::TenantBackupResourceUsage> usage;
  for (int i = 0; i < 2000; ++i) {
    veeam::TenantBackupResourceUsage u;
    u.TenantUID = Uid(rng);
    u.BackupResourceUID = Uid(rng);
    u.InstanceUID = u.TenantUID + "/" + u.BackupResourceUID;
    u.CompanyUID = owner();
    u.StorageQuota = std::int64_t{1} << 40;
    u.UsedStorageQuota = std::int64_t{1} << 39;
    u.PerformanceTierUsage = std::int64_t{1} << 38;
    u.CapacityTierUsage = std::int64_t{1} << 37;
    u.VmBackups = 12;
    u.ServerBackups = 3;
    u.WorkstationBackups = i % 5;
    usage.push_back(std::move(u));
  }
  store.cloud_tenant_usage.StorePage(usage);
  std::vector<veeam::AlarmTemplate> templates;
  for (int i = 0; i < 100; ++i) {
    templates.push_back({Uid(rng), "Alarm " + std::to_string(i), i % 2 ? "BackupVmJob" : "Server"});
  }
  store.alarm_templates.StorePage(templates);
  std::vector<veeam::ActiveAlarm> alarms;
  constexpr const char* kAlarmStatuses[] = {"Error", "Warning", "Info", "Resolved"};
  for (int i = 0; i < 2000; ++i) {
    alarms.push_back({Uid(rng),
                      templates[rng() % templates.size()].InstanceUID,
                      {owner()},
                      {kAlarmStatuses[rng() % 4]}});
  }
  store.active_alarms.StorePage(alarms);
  constexpr const char* kProducts[] = {"BackupAndReplication", "CloudConnect", "VB365"};
  for (int i = 0; i < 1250; i += 50) {
    std::vector<veeam::OrganizationLicenseUsage> page;
    for (int k = i; k < i + 50; ++k) {
      veeam::OrganizationLicenseUsage o;
      o.InstanceUID = o.OrganizationUID = organizations[static_cast<std::size_t>(k)].InstanceUID;
      const std::size_t products = 1 + rng() % 3;
      for (std::size_t p = 0; p < products; ++p) {
        o.Servers.push_back({kProducts[p],
                             {{"Virtual machines", "Instances", 1.5, 0.5, 0.0, 3, 1, 0},
                              {"Workstations", "Points", 0.25, 0.0, 1.0, 2, 0, 1}}});
      }
      page.push_back(std::move(o));
    }
    store.license_usage.StorePage(page);
  }
}

// A data set's collector without its generation, so every gathering runs it.
class Afresh final : public metrics::Collector {
 public:
  explicit Afresh(std::shared_ptr<metrics::Collector> inner) : inner_(std::move(inner)) {}
  void Describe(metrics::DescSink& sink) const override { inner_->Describe(sink); }
  void Collect(metrics::MetricSink& sink) const override { inner_->Collect(sink); }

 private:
  std::shared_ptr<metrics::Collector> inner_;
};

// One data set's families gathered afresh, as the first scrape after its list's refresh does.
// Arg: alarms, servers, repositories, cloud, licenses.
void BM_DataSetGather(benchmark::State& state) {
  FillDataSets();
  constexpr std::shared_ptr<metrics::Collector> (*const kMake[])(const store::Store&) = {
      collectors::NewAlarmCollector, collectors::NewServerCollector,
      collectors::NewRepositoryCollector, collectors::NewCloudCollector,
      collectors::NewLicenseCollector};
  metrics::Registry registry;
  (void)registry.Register(
      std::make_shared<Afresh>(kMake[static_cast<std::size_t>(state.range(0))](store)));
  const std::size_t samples = GatherEach(state, registry);
  state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(BM_DataSetGather)
    ->DenseRange(0, 4)
    ->ArgNames({"data_set"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tallisk

BENCHMARK_MAIN();
