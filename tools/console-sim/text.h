#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// Small text helpers shared by the simulator's request handling.
namespace tallisk::sim {

bool EqualFold(std::string_view a, std::string_view b);

// A query or form body as key -> first value, "+" read as a space; nothing when malformed.
using Params = std::map<std::string, std::string, std::less<>>;
std::optional<Params> DecodeForm(std::string_view text);

std::optional<std::string_view> Find(const std::optional<Params>& params, std::string_view key);

// A label value escaped as in the Prometheus text format (backslash, quote, line feed).
std::string LabelValue(std::string_view value);

// A whole decimal integer, sign allowed only as "-".
std::optional<std::int64_t> ParseInt(std::string_view text);

}  // namespace tallisk::sim
