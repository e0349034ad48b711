// Negotiates the exposition format and compression from fuzzed Accept and Accept-Encoding values:
// never a crash, always one of the formats offered, and the text format unless a protobuf media
// range was really named.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "metrics/negotiation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tallisk::metrics;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const Format format = NegotiateFormat(input);
  if (ContentType(format).empty()) std::abort();
  if (format != Format::kText &&
      input.find("application/vnd.google.protobuf") == std::string_view::npos) {
    std::abort();
  }
  if (AcceptsGzip(input) && input.find("gzip") == std::string_view::npos) std::abort();
  return 0;
}
