#include "veeam/utf8_repair.h"

#include <cstdint>

#include "util/ascii.h"

namespace tallisk::veeam {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence starting at `at` (Unicode table 3-7), 0 if none.
std::size_t SequenceLength(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t i) -> unsigned {
    return at + i < s.size() ? static_cast<unsigned char>(s[at + i]) : 0u;
  };
  const unsigned b0 = byte(0);
  const auto cont = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return byte(i) >= lo && byte(i) <= hi;
  };
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (b0 == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (b0 == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (b0 >= 0xF1 && b0 <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (b0 == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// The code unit of a "\uXXXX" escape at `at`, or -1 when there is none.
int EscapedUnit(std::string_view s, std::size_t at) {
  if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = util::HexDigitValue(s[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool IsHigh(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string RepairUTF8(std::string_view json, std::size_t spare) {
  std::string out;
  out.reserve(json.size() + json.size() / 8 + spare);
  std::size_t at = 0;
  while (at < json.size()) {
    const auto c = static_cast<unsigned char>(json[at]);
    if (c == '\\') {
      const int unit = EscapedUnit(json, at);
      if (IsHigh(unit) && IsLow(EscapedUnit(json, at + 6))) {
        out.append(json.substr(at, 12));
        at += 12;
      } else if (IsHigh(unit) || IsLow(unit)) {
        out.append("\\uFFFD");
        at += 6;
      } else {
        // Copying the escaped byte with its backslash keeps "\\" from starting a second escape;
        // a non-ASCII byte after the backslash is left to the UTF-8 check.
        out.push_back('\\');
        ++at;
        if (at < json.size() && static_cast<unsigned char>(json[at]) < 0x80)
          out.push_back(json[at++]);
      }
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++at;
    } else if (const std::size_t n = SequenceLength(json, at); n != 0) {
      out.append(json.substr(at, n));
      at += n;
    } else {
      out.append(kReplacement);
      ++at;
    }
  }
  if (out.capacity() - out.size() < spare) out.reserve(out.size() + spare);
  return out;
}

}  // namespace tallisk::veeam
