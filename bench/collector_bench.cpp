// The main module's scrape path over full caches (100,000 VBR jobs under 5,000 companies, 20,000
// VBO jobs under 2,000 organisations): counting by tenant and status, the per-job metrics, and a
// refresh page stored into full caches. Memory of the full caches is printed once.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "collectors/collector.h"
#include "collectors/job_collector.h"
#include "heap_in_use.h"
#include "metrics/body_encoder.h"
#include "metrics/gzip.h"
#include "metrics/registry.h"
#include "store/caches.h"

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

std::vector<veeam::VBRJob> vbrPage(std::mt19937_64& rng, const std::vector<std::string>& orgs,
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

// The first VBR jobs stored, as stored, for the benches that store them again changed.
std::vector<veeam::VBRJob> firstVBRJobs;

void Fill() {
  static bool filled = false;
  if (filled) return;
  filled = true;
  std::mt19937_64 rng(7);
  std::vector<std::string> companies, organizations;
  for (int i = 0; i < kCompanies; ++i) {
    veeam::VBROrganization o;
    o.InstanceUID = Uid(rng);
    o.Name = "Company " + std::to_string(i);
    companies.push_back(o.InstanceUID);
    VBROrganizations.Store(o.InstanceUID, o);
  }
  for (int i = 0; i < kOrganizations; ++i) {
    veeam::VBOOrganization o;
    o.InstanceUID = Uid(rng);
    o.Name = "Organisation " + std::to_string(i);
    organizations.push_back(o.InstanceUID);
    VBOOrganizations.Store(o.InstanceUID, o);
  }
  for (int i = 0; i < kVBRJobs; i += 100) {
    auto page = vbrPage(rng, companies, i, 100);
    VBRJobs.StorePage(page);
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
    VBOJobs.StorePage(page);
  }
  malloc_trim(0);
  const struct mallinfo2 info = mallinfo2();
  std::printf("full caches: %.1f MiB allocated\n", static_cast<double>(info.uordblks) / (1 << 20));
}

void BM_CountByTenantAndStatus(benchmark::State& state) {
  Fill();
  for (auto _ : state) benchmark::DoNotOptimize(collectMapProcess());
}
BENCHMARK(BM_CountByTenantAndStatus)->Unit(benchmark::kMillisecond);

void BM_Gather(benchmark::State& state) {
  Fill();
  metrics::Registry registry;
  (void)registry.Register(newVeeamCollector());
  if (state.range(0)) (void)registry.Register(newJobCollector());
  (void)registry.Gather();  // steady state: what the registry may reuse is in place
  std::size_t samples = 0;
  for (auto _ : state) {
    auto gathered = registry.Gather();
    samples = 0;
    for (const auto& f : gathered->families) samples += f.samples.size();
    benchmark::DoNotOptimize(gathered);
  }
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
  (void)registry.Register(newVeeamCollector());
  if (state.range(0)) (void)registry.Register(newJobCollector());
  const auto changed = static_cast<std::size_t>(state.range(1));
  const bool gzip = state.range(2) != 0;
  std::vector<veeam::VBRJob> jobs(firstVBRJobs.begin(), firstVBRJobs.begin() + changed);
  auto encode = [&] {
    auto gathered = std::make_shared<const metrics::Gathered>(std::move(*registry.Gather()));
    std::optional<metrics::GzipWriter> writer;
    if (gzip) writer.emplace(std::move(*metrics::GzipWriter::Acquire()));
    return metrics::EncodeBody(gathered, metrics::Format::Text, std::move(writer));
  };
  std::size_t bytes = 0, pieces = 0;
  (void)encode();
  for (auto _ : state) {
    for (std::size_t i = 0; i < jobs.size(); i += 100) {
      for (std::size_t k = i; k < std::min(i + 100, jobs.size()); ++k) ++jobs[k].TransferredData;
      VBRJobs.StorePage(std::span(jobs).subspan(i, std::min<std::size_t>(100, jobs.size() - i)));
    }
    const metrics::Body body = encode();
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
  auto page = vbrPage(rng, orgs, 0, 100);
  for (auto _ : state) VBRJobs.StorePage(page);
}
BENCHMARK(BM_StorePage)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tallisk

BENCHMARK_MAIN();
