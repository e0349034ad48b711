// What a scrape with basic auth costs: the first check runs bcrypt at cost 10 (htpasswd -nBC 10),
// every later one with the same credentials is a digest and a lookup.
#include <benchmark/benchmark.h>

#include "http/basic_auth.h"

namespace {

using tallisk::http::AuthOutcome;
using tallisk::http::BasicAuth;
using tallisk::http::BasicAuthUsers;

// htpasswd -nbBC 10 prometheus scrape-pass
const BasicAuthUsers kUsers = {
    {"prometheus", "$2y$10$yeW6vTLR2kTbmpQp3FDF4Opm0M5/OaRJ0yb2GQvQQlimaVE4SlwZ."}};
const std::string kHeader = "Basic cHJvbWV0aGV1czpzY3JhcGUtcGFzcw==";  // prometheus:scrape-pass

void BM_FirstCheck(benchmark::State& state) {
  for (auto _ : state) {
    BasicAuth auth;  // nothing remembered yet
    if (auth.Check(kUsers, &kHeader).outcome != AuthOutcome::Accepted)
      state.SkipWithError("refused");
  }
}
BENCHMARK(BM_FirstCheck)->Unit(benchmark::kMillisecond);

void BM_RememberedCheck(benchmark::State& state) {
  BasicAuth auth;
  (void)auth.Check(kUsers, &kHeader);
  for (auto _ : state) {
    if (auth.Check(kUsers, &kHeader).outcome != AuthOutcome::Accepted)
      state.SkipWithError("refused");
  }
}
BENCHMARK(BM_RememberedCheck)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
