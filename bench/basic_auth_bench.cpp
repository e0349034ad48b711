// What a scrape with basic auth costs: the first check runs bcrypt at cost 10 (htpasswd -nBC 10),
// every later one with the same credentials is a digest and a lookup. Then a remembered scrape's
// latency while 40 connections send wrong passwords back to back, served by two threads standing
// in for the server's I/O threads: with bcrypt run on those threads (as the guard did before) and
// with the guard as it is.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/guard.h"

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
    if (auth.Check(kUsers, &kHeader).outcome != AuthOutcome::kAccepted)
      state.SkipWithError("refused");
  }
}
BENCHMARK(BM_FirstCheck)->Unit(benchmark::kMillisecond);

void BM_RememberedCheck(benchmark::State& state) {
  BasicAuth auth;
  (void)auth.Check(kUsers, &kHeader);
  for (auto _ : state) {
    if (auth.Check(kUsers, &kHeader).outcome != AuthOutcome::kAccepted)
      state.SkipWithError("refused");
  }
}
BENCHMARK(BM_RememberedCheck)->Unit(benchmark::kMicrosecond);

using tallisk::http::Handler;
using tallisk::http::Request;
using tallisk::http::Response;

std::string BasicHeader(const std::string& user_password) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "Basic ";
  for (std::size_t i = 0; i < user_password.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, user_password.size() - i);
    unsigned v = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      v = (v << 8) | (j < n ? static_cast<unsigned char>(user_password[i + j]) : 0u);
    }
    for (std::size_t j = 0; j < 4; ++j) out += j <= n ? kAlphabet[(v >> (18 - 6 * j)) & 63] : '=';
  }
  return out;
}

// Serves `request` on `io` as the server does: the handler on an I/O thread, deferred work
// started there, the answer handed to `done` from wherever it comes.
void Serve(boost::asio::thread_pool& io, const Handler& handler, Request request,
           std::function<void(int status)> done) {
  boost::asio::post(io, [&handler, request = std::move(request), done = std::move(done)] {
    tallisk::http::Settle(
        handler(request), [done](Response&& answer) { done(answer.status); }, [] { return false; });
  });
}

// arg 0: bcrypt on the I/O threads; 1: the guard.
void BM_RememberedScrapeDuringWrongPasswordFlood(benchmark::State& state) {
  auto config = std::make_shared<tallisk::http::WebConfig>();
  config->basic_auth_users = kUsers;
  config->unknown_user_hash = tallisk::http::UnknownUserHash(kUsers);
  const Handler inner = [](const Request&) {
    Response r;
    r.body = "metrics";
    return r;
  };
  Handler handler;
  auto auth = std::make_shared<BasicAuth>();
  if (state.range(0) == 0) {
    handler = [auth, inner](const Request& request) -> tallisk::http::HandlerOutcome {
      if (auth->Check(kUsers, request.FirstHeader("Authorization")).outcome !=
          AuthOutcome::kAccepted) {
        Response r;
        r.status = 401;
        return r;
      }
      return inner(request);
    };
  } else {
    handler = tallisk::http::Guard(
        inner, [config] { return std::shared_ptr<const tallisk::http::WebConfig>(config); });
  }
  for (auto _ : state) {
    boost::asio::thread_pool io(2);
    std::atomic<bool> stop{false};
    std::atomic<long> attempts{0};
    std::atomic<int> flooding{0};
    // 40 connections, each sending its next wrong password once the last is answered; each from
    // an address of its own (the worst case for the per-address throttle).
    std::function<void(int)> next;
    next = [&](int connection) {
      if (stop) {
        --flooding;
        return;
      }
      Request request;
      request.peer = "10.0.0." + std::to_string(connection);
      request.headers.push_back(
          {"Authorization", BasicHeader("prometheus:wrong" + std::to_string(++attempts))});
      Serve(io, handler, std::move(request), [&, connection](int) { next(connection); });
    };
    Request scrape;
    scrape.peer = "10.0.1.1";
    scrape.headers.push_back({"Authorization", kHeader});
    {
      std::promise<int> first;
      Serve(io, handler, scrape, [&](int status) { first.set_value(status); });
      if (first.get_future().get() != 200) state.SkipWithError("scrape refused");
    }
    flooding = 40;
    for (int c = 0; c < 40; ++c) next(c);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<double> latencies;
    int failed = 0;
    for (int i = 0; i < 40; ++i) {
      std::promise<int> answered;
      const auto start = std::chrono::steady_clock::now();
      Serve(io, handler, scrape, [&](int status) { answered.set_value(status); });
      if (answered.get_future().get() != 200) ++failed;
      latencies.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop = true;
    while (flooding > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    io.join();
    std::sort(latencies.begin(), latencies.end());
    state.counters["p50_ms"] = latencies[latencies.size() / 2];
    state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
    state.counters["failed"] = failed;
    state.counters["flood_answers"] = static_cast<double>(attempts.load());
  }
}
BENCHMARK(BM_RememberedScrapeDuringWrongPasswordFlood)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
