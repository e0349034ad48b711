/*
 * Builds the text of a query string or form body. EncodeQuery walks the map and AppendEscaped
 * writes straight into the one output string; a key with several values is repeated for each, and
 * a key with none leaves no trace.
 */
#include "veeam/query.h"

#include <string_view>

namespace tallisk::veeam {
namespace {

void AppendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    // Unsigned, so that a byte such as 0xC3 gives the table index 12 below and not a negative one
    // where char is signed.
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '_' || b == '.' || b == '~') {
      out.push_back(c);
    } else if (b == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0f]);
    }
  }
}

}  // namespace

std::string EncodeQuery(const Params& params) {
  std::string out;
  for (const auto& [key, values] : params) {
    for (const auto& value : values) {
      if (!out.empty()) out.push_back('&');
      AppendEscaped(out, key);
      out.push_back('=');
      AppendEscaped(out, value);
    }
  }
  return out;
}

}  // namespace tallisk::veeam
