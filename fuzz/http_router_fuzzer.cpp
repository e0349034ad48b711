// Builds a router from a fuzzed template and sends it a fuzzed path. The first line of the input
// is the template, the rest the request target. Whatever the two, the router answers with one of
// its four outcomes and never crashes; a redirect always points at a clean path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/clean_path.h"
#include "http/router.h"
#include "http/target.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tallisk::http;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  const std::string_view path_template = input.substr(0, newline);
  const std::string_view target = input.substr(newline + 1);

  Router router;
  router.Handle(path_template, [](const Request&) { return Response{.status = 200}; });
  router.Handle("/", [](const Request&) { return Response{.status = 308}; });

  std::optional<TargetParts> parts = SplitTarget(target);
  if (!parts) return 0;
  std::optional<std::string> path = DecodePath(parts->raw_path);
  if (!path) return 0;
  Request request;
  request.method = "GET";
  request.target = target;
  request.path = *path;
  request.raw_query = parts->raw_query;

  const Response response = Resolve(router.Serve(request));
  Check(response.status == 200 || response.status == 301 || response.status == 308 ||
        response.status == 404);
  if (response.status == 301) {
    // The redirect names the clean form of the same path.
    Check(CleanPath(request.path) != request.path);
    Check(response.headers.size() == 1 && response.headers[0].name == "Location");
    std::optional<TargetParts> moved = SplitTarget(response.headers[0].value);
    if (!moved) std::abort();
    std::optional<std::string> moved_path = DecodePath(moved->raw_path);
    Check(moved_path && *moved_path == CleanPath(request.path));
  } else {
    Check(CleanPath(request.path) == request.path || request.path.empty());
  }
  if (response.status == 308) Check(request.path == "/");
  return 0;
}
