// Serves the production route table (metrics path, then the redirect of "/") for load tests,
// with a fixed metrics-like body sent the way the metrics handler sends it.
#include <cstdio>
#include <memory>
#include <string>

#include "http/index_redirect.h"
#include "http/router.h"
#include "http/server.h"

namespace {

using tallisk::http::Request;
using tallisk::http::Response;

// About the size of a small scrape: a few families of a few samples each, one piece per family,
// shared by every answer as the metrics handler shares a gathering's pieces.
Response FixedMetrics(const Request&) {
  static const auto kPieces = [] {
    auto pieces = std::make_shared<tallisk::http::SharedBody::Pieces>();
    for (int family = 0; family < 20; ++family) {
      std::string name = "bench_family_" + std::to_string(family);
      std::string out =
          "# HELP " + name + " A fixed family for load tests.\n# TYPE " + name + " gauge\n";
      for (int sample = 0; sample < 5; ++sample) {
        out += name + "{status=\"Success\",tenant=\"tenant-" + std::to_string(sample) + "\"} " +
               std::to_string(sample * 3) + "\n";
      }
      pieces->push_back(std::make_shared<const std::string>(std::move(out)));
    }
    return std::shared_ptr<const tallisk::http::SharedBody::Pieces>(std::move(pieces));
  }();
  Response response;
  response.headers.push_back({"Content-Type", "text/plain; version=0.0.4; charset=utf-8"});
  response.body = tallisk::http::SharedBody(kPieces);
  return response;
}

}  // namespace

int main(int argc, char** argv) {
  std::string port = argc > 1 ? argv[1] : "8080";
  tallisk::http::Router router;
  router.Handle("/metrics", FixedMetrics);
  router.Handle(
      "/", [](const Request& r) { return tallisk::http::indexRedirectHandler(r, "/metrics"); });
  tallisk::Status served =
      tallisk::http::Serve(":" + port, [&router](const Request& r) { return router.Serve(r); });
  std::fprintf(stderr, "%s\n", served.error().message.c_str());
  return 1;
}
