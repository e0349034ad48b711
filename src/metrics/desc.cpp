/*
 * Checks metric and label names character by character and builds shared, immutable descriptors.
 * NewDesc makes the descriptor first and then runs CheckDesc on it, handing back the error in its
 * place when that fails. MustNewDesc goes through NewDesc too, for descriptors without constant
 * labels.
 */
#include "metrics/desc.h"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>

#include "metrics/detail/utf8.h"
#include "util/ascii.h"

namespace tallisk::metrics {
namespace {

bool IsLetterOrUnderscore(char c) { return util::IsAsciiAlpha(c) || c == '_'; }

}  // namespace

bool IsValidMetricName(std::string_view name) {
  // A digit is refused only in first place: "9a" fails, while "a9" and ":a" pass.
  if (name.empty() || !(IsLetterOrUnderscore(name[0]) || name[0] == ':')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return IsLetterOrUnderscore(c) || util::IsAsciiDigit(c) || c == ':';
  });
}

bool IsValidLabelName(std::string_view name) {
  if (name.empty() || !IsLetterOrUnderscore(name[0]) || name.starts_with("__")) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return IsLetterOrUnderscore(c) || util::IsAsciiDigit(c); });
}

Status CheckDesc(const Desc& desc) {
  if (!IsValidMetricName(desc.name)) {
    return Fail(fmt::format("\"{}\" is not a valid metric name", desc.name));
  }
  // Variable and constant labels go into one list because a name may not occur in both. The views
  // point into desc, so nothing is copied.
  std::vector<std::string_view> names;
  names.reserve(desc.variable_labels.size() + desc.const_labels.size());
  for (const std::string& label : desc.variable_labels) names.push_back(label);
  for (const LabelPair& label : desc.const_labels) {
    if (!detail::IsValidUtf8(label.value)) {
      return Fail(fmt::format("constant label \"{}\" of metric \"{}\" is not valid UTF-8",
                              label.name, desc.name));
    }
    names.push_back(label.name);
  }
  for (std::string_view label : names) {
    if (!IsValidLabelName(label)) {
      return Fail(
          fmt::format("\"{}\" of metric \"{}\" is not a valid label name", label, desc.name));
    }
  }
  // Sorting brings equal names together for adjacent_find: "code", "job", "code" becomes "code",
  // "code", "job", and "code" is reported.
  std::sort(names.begin(), names.end());
  if (auto dup = std::adjacent_find(names.begin(), names.end()); dup != names.end()) {
    return Fail(fmt::format("label \"{}\" is repeated in metric \"{}\"", *dup, desc.name));
  }
  return {};
}

Result<std::shared_ptr<const Desc>> NewDesc(std::string name, std::string help,
                                            std::vector<std::string> variable_labels,
                                            std::vector<LabelPair> const_labels) {
  auto desc = std::make_shared<const Desc>(
      Desc{std::move(name), std::move(help), std::move(variable_labels), std::move(const_labels)});
  if (Status ok = CheckDesc(*desc); !ok) return std::unexpected(ok.error());
  return desc;
}

std::shared_ptr<const Desc> MustNewDesc(std::string name, std::string help,
                                        std::vector<std::string> variable_labels) {
  auto desc = NewDesc(std::move(name), std::move(help), std::move(variable_labels));
  assert(desc.has_value());
  // Where asserts are compiled out, a rejected descriptor comes back as nullptr.
  return desc ? *desc : nullptr;
}

}  // namespace tallisk::metrics
