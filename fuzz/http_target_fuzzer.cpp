// Takes arbitrary request targets apart and cleans their paths, checking what the router relies
// on: a clean path is rooted, has no dot segments and stays as it is when cleaned again; escaping
// a path and decoding it gives the path back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/clean_path.h"
#include "http/target.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool HasDotSegment(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  using namespace tallisk::http;

  const std::string clean = CleanPath(input);
  Check(clean.starts_with('/'));
  Check(!HasDotSegment(clean));
  Check(clean.find("//") == std::string::npos);
  Check(CleanPath(clean) == clean);

  const std::optional<std::string> decoded = DecodePath(EscapePath(input));
  Check(decoded && *decoded == input);

  if (std::optional<TargetParts> parts = SplitTarget(input)) {
    Check(parts->raw_path.size() + parts->origin.size() <= input.size());
    if (parts->has_query) Check(input.find('?') != std::string_view::npos);
    if (std::optional<std::string> path = DecodePath(parts->raw_path)) {
      Check(path->size() <= parts->raw_path.size());
      (void)CleanPath(*path);
    }
  }
  return 0;
}
