#include "text.h"

#include <algorithm>
#include <boost/url/params_view.hpp>
#include <boost/url/parse_query.hpp>
#include <charconv>

#include "util/ascii.h"

namespace tallisk::sim {

bool EqualFold(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](char x, char y) { return util::AsciiLower(x) == util::AsciiLower(y); });
}

std::optional<Params> DecodeForm(std::string_view text) {
  Params params;
  if (text.empty()) return params;
  auto encoded = boost::urls::parse_query(text);
  if (!encoded) return std::nullopt;
  boost::urls::encoding_opts options;
  options.space_as_plus = true;
  for (auto param : boost::urls::params_view(*encoded, options)) {
    // emplace leaves an existing key alone, so "a=1&a=2" yields a -> 1.
    params.emplace(param.key, param.value);
  }
  return params;
}

std::optional<std::string_view> Find(const std::optional<Params>& params, std::string_view key) {
  if (!params) return std::nullopt;
  auto it = params->find(key);
  if (it == params->end()) return std::nullopt;
  // The view points into the map, so it must not outlive `params`.
  return it->second;
}

std::optional<std::int64_t> ParseInt(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // For "12x" parsing succeeds but stops at the x, so only the end check rejects it; empty text
  // fails through `ec`.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string LabelValue(std::string_view value) {
  std::string escaped;
  escaped.reserve(value.size());
  for (char c : value) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '"') {
      escaped += "\\\"";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace tallisk::sim
