// Wall and CPU time of one full GetVBRJobs listing of 100,000 jobs (1,000 pages) against the
// in-process console simulator, and the TCP connections the console accepted meanwhile.
//
// "CPU" is the benchmark thread's own time (decoding, paging); the counter transport_cpu_s is the
// transport thread's (HTTP, gzip); process_cpu_s includes the simulator's threads as well.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "console_sim.h"
#include "veeam/client.h"

namespace {

using namespace tallisk;

// CPU seconds of the thread named `name` in this process, 0 when there is none.
double ThreadCpuSeconds(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string found;
    std::getline(comm, found);
    if (found != name) continue;
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  return 0;
}

double ProcessCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_GetVBRJobs100k(benchmark::State& state) {
  sim::Options options;
  options.password = "bench";
  options.inventory.vbr_jobs = 100'000;
  options.threads = 2;
  auto started = sim::Simulator::Start(options);
  if (!started) {
    state.SkipWithError(started.error().message.c_str());
    return;
  }
  std::unique_ptr<sim::Simulator> console = std::move(*started);
  veeam::transport::URL = console->BaseUrl() + "api/v3/";
  veeam::Username = options.username;
  veeam::Password = options.password;
  if (const Status s = veeam::Login(false); !s) {
    state.SkipWithError(s.error().message.c_str());
    return;
  }
  static_cast<void>(veeam::GetVBRJobs());  // warms the simulator's page cache

  std::size_t records = 0;
  double transport_cpu = 0, process_cpu = 0, connections = 0;
  for (auto _ : state) {
    const std::size_t accepted_before = console->ConnectionsAccepted();
    const double transport_before = ThreadCpuSeconds("veeam-transport");
    const double process_before = ProcessCpuSeconds();
    const veeam::VBRJobs jobs = veeam::GetVBRJobs();
    process_cpu += ProcessCpuSeconds() - process_before;
    transport_cpu += ThreadCpuSeconds("veeam-transport") - transport_before;
    connections += static_cast<double>(console->ConnectionsAccepted() - accepted_before);
    records = jobs.Data.size();
    benchmark::DoNotOptimize(jobs.Data.data());
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["records"] = static_cast<double>(records);
  state.counters["transport_cpu_s"] = transport_cpu / n;
  state.counters["process_cpu_s"] = process_cpu / n;
  state.counters["new_connections"] = connections / n;
  state.counters["connections_total"] = static_cast<double>(console->ConnectionsAccepted());
  console->Stop();
}
BENCHMARK(BM_GetVBRJobs100k)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
