/*
 * Takes a request target apart and converts paths between their percent-encoded and plain forms.
 * SplitTarget only cuts: its parts are views into the caller's string, which must outlive them,
 * and its path is still encoded for DecodePath to turn into bytes.
 */
#include "http/target.h"

#include "util/ascii.h"
#include "util/url_scheme.h"

namespace tallisk::http {
namespace {

// Length of "scheme://authority" at the start of `t`, or 0 when `t` is not absolute-form.
std::size_t OriginLength(std::string_view t) {
  const std::size_t i = util::SchemeLength(t);
  if (i == 0 || t.substr(i, 3) != "://") return 0;
  std::size_t end = t.find('/', i + 3);
  return end == std::string_view::npos ? t.size() : end;
}

}  // namespace

std::optional<TargetParts> SplitTarget(std::string_view target) {
  TargetParts parts;
  if (std::size_t q = target.find('?'); q != std::string_view::npos) {
    parts.has_query = true;
    parts.raw_query = target.substr(q + 1);
    target = target.substr(0, q);
  }
  if (target == "*" && !parts.has_query) {
    parts.raw_path = target;
    return parts;
  }
  if (!target.starts_with('/')) {
    std::size_t n = OriginLength(target);
    if (n == 0) return std::nullopt;
    parts.origin = target.substr(0, n);
    target = target.substr(n);
  }
  parts.raw_path = target;
  return parts;
}

std::optional<std::string> DecodePath(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out += raw[i];
      continue;
    }
    // Both digits must lie inside the text: "%2" at the end fails here. "%2F" gives 2 * 16 + 15 =
    // 47, a '/'.
    int hi = i + 2 < raw.size() ? util::HexDigitValue(raw[i + 1]) : -1;
    int lo = hi >= 0 ? util::HexDigitValue(raw[i + 2]) : -1;
    if (lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// '/' is kept, so separators survive, but '%' is not: escaping twice turns "%20" into "%2520".
std::string EscapePath(std::string_view path) {
  static constexpr std::string_view kKept = "-_.~$&+,/:;=@";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (util::IsAsciiAlpha(c) || util::IsAsciiDigit(c) || kKept.find(c) != std::string_view::npos) {
      out += c;
    } else {
      // Unsigned, as a negative char would give a negative index into kHex.
      auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

}  // namespace tallisk::http
