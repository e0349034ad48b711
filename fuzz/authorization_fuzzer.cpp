// Feeds arbitrary bytes to the Authorization header parsing, as the header's value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/authorization.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  if (auto credentials = tallisk::http::ParseBasicAuthorization(value)) {
    // The user ends at the first colon, so it never holds one.
    if (credentials->user.find(':') != std::string::npos) std::abort();
  }
  // Decoding yields three bytes per four symbols, less one per padding sign.
  if (auto decoded = tallisk::http::DecodeBase64(value)) {
    std::size_t padding = 0;
    for (auto it = value.rbegin(); it != value.rend() && *it == '='; ++it) ++padding;
    if (decoded->size() != value.size() / 4 * 3 - padding) std::abort();
  }
  return 0;
}
