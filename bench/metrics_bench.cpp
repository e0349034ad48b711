// A scrape of 100,000 job samples plus the default collectors: gathering, and encoding as text,
// delimited protobuf and gzip-compressed text, against plain zlib level 6 on the same bytes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "heap_in_use.h"
#include "metrics/body_encoder.h"
#include "metrics/exposition/handler.h"
#include "metrics/process_collector.h"
#include "metrics/registry.h"
#include "metrics/runtime_collector.h"

namespace tallisk::metrics {
namespace {

constexpr int kTenants = 20000;
constexpr const char* kStatuses[] = {"Success", "Warning", "Failed", "Running", "None"};
constexpr int kJobSamples = kTenants * 5;

// Sends one gauge per tenant and status in a fixed shuffled order, as a hash map iteration would.
class JobCollector final : public Collector {
 public:
  JobCollector() {
    const char* words[] = {"Contoso",         "Northwind", "Fabrikam",  "Tailspin",  "Wingtip",
                           "Adventure Works", "Litware",   "Proseware", "Woodgrove", "Alpine Ski"};
    const char* kinds[] = {"Ltd", "GmbH", "Inc.", "S.A.", "Holding", "Bank", "Clinic"};
    std::mt19937 rng(42);
    for (int t = 0; t < kTenants; ++t) {
      std::string tenant =
          std::string(words[rng() % 10]) + " " + kinds[rng() % 7] + " " + std::to_string(10000 + t);
      for (const char* status : kStatuses) {
        pairs_.push_back({tenant, status, static_cast<double>(1 + rng() % 40)});
      }
    }
    std::shuffle(pairs_.begin(), pairs_.end(), rng);
  }
  // What Collect reads, without a registry: the collector's own share of a gathering.
  std::size_t Touch() const {
    std::size_t sum = 0;
    for (const Pair& p : pairs_) {
      for (char c : p.tenant) sum += static_cast<unsigned char>(c);
      for (char c : p.status) sum += static_cast<unsigned char>(c);
      sum += static_cast<std::size_t>(p.count);
    }
    return sum;
  }
  void Describe(DescSink& sink) const override { sink.Send(desc_); }
  void Collect(MetricSink& sink) const override {
    for (const Pair& p : pairs_)
      sink.Send(*desc_, ValueType::kGauge, p.count, {p.tenant, p.status});
  }

 private:
  struct Pair {
    std::string tenant;
    std::string status;
    double count;
  };
  std::vector<Pair> pairs_;
  std::shared_ptr<const Desc> desc_ =
      *NewDesc("veeam_vbr_jobs", "Number of Veeam Backup & Replication jobs", {"tenant", "status"});
};

JobCollector& TheJobs() {
  static JobCollector* jobs = new JobCollector;
  return *jobs;
}

Registry& TheRegistry() {
  static Registry* r = [] {
    auto* reg = new Registry;
    (void)reg->Register(NewProcessCollector());
    (void)reg->Register(NewRuntimeCollector());
    (void)reg->Register(std::shared_ptr<Collector>(&TheJobs(), [](Collector*) {}));
    (void)exposition::NewHandler(*reg);
    return reg;
  }();
  return *r;
}

std::size_t Encode(const std::shared_ptr<const Gathered>& g, Format format, bool gzip) {
  std::optional<GzipWriter> writer;
  if (gzip) writer.emplace(std::move(*GzipWriter::Acquire()));
  return EncodeBody(g, format, std::move(writer)).Size();
}

void PerSample(benchmark::State& state) {
  state.counters["ns_per_sample"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kJobSamples / 1e9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Heap bytes still in use after scrapes in every format have ended, over those in use before the
// first: what pools and per-thread buffers keep. Registered first, so it sees the first scrape.
void BM_RetainedAfterScrapes(benchmark::State& state) {
  static const std::size_t kBefore = (TheRegistry(), bench::HeapInUse());
  for (auto _ : state) {
    for (auto [format, gzip] :
         {std::pair{Format::kText, false}, std::pair{Format::kProtoDelimited, false},
          std::pair{Format::kText, true}}) {
      auto g = std::make_shared<const Gathered>(std::move(*TheRegistry().Gather()));
      benchmark::DoNotOptimize(Encode(g, format, gzip));
    }
  }
  state.counters["retained_bytes"] =
      static_cast<double>(bench::HeapInUse()) - static_cast<double>(kBefore);
}

void BM_Gather(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(TheRegistry().Gather());
  PerSample(state);
}

void BM_CollectorAlone(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(TheJobs().Touch());
  PerSample(state);
}

// Gather and encode, as one scrape does; arg: format, gzip.
void BM_Scrape(benchmark::State& state) {
  const auto format = static_cast<Format>(state.range(0));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto g = std::make_shared<const Gathered>(std::move(*TheRegistry().Gather()));
    bytes = Encode(g, format, state.range(1) != 0);
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
  PerSample(state);
}

// Encoding alone, from one gathering.
void BM_Encode(benchmark::State& state) {
  const auto g = std::make_shared<const Gathered>(std::move(*TheRegistry().Gather()));
  const auto format = static_cast<Format>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(Encode(g, format, state.range(1) != 0));
  PerSample(state);
}

// zlib alone at a given level with the gzip wrapper, over the same text body: speed and size.
void BM_Zlib(benchmark::State& state) {
  const auto g = std::make_shared<const Gathered>(std::move(*TheRegistry().Gather()));
  std::string text = EncodeBody(g, Format::kText, std::nullopt).Joined();
  std::string out(deflateBound(nullptr, text.size()) + 64, '\0');
  std::size_t compressed = 0;
  for (auto _ : state) {
    z_stream z{};
    deflateInit2(&z, static_cast<int>(state.range(0)), Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(text.data());
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    compressed = z.total_out;
    deflateEnd(&z);
  }
  state.counters["text_bytes"] = static_cast<double>(text.size());
  state.counters["gzip_bytes"] = static_cast<double>(compressed);
  PerSample(state);
}

constexpr int kText = static_cast<int>(Format::kText);
constexpr int kDelimited = static_cast<int>(Format::kProtoDelimited);

BENCHMARK(BM_RetainedAfterScrapes)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectorAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gather)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scrape)
    ->ArgsProduct({{kText, kDelimited}, {0}})
    ->Args({kText, 1})
    ->ArgNames({"format", "gzip"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode)
    ->ArgsProduct({{kText, kDelimited}, {0}})
    ->Args({kText, 1})
    ->ArgNames({"format", "gzip"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zlib)->Arg(1)->Arg(3)->Arg(6)->ArgName("level")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tallisk::metrics

BENCHMARK_MAIN();
