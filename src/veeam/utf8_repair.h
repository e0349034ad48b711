#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tallisk::veeam {

// Returns `json` with every byte that is not part of well-formed UTF-8 replaced by U+FFFD and
// every unpaired surrogate escape ("\uD800" without a low half, or a lone "\uDC00") replaced by
// "\uFFFD". Only bytes and escapes change, never JSON structure: a replacement is never white
// space, a quote or a bracket, and a backslash is never removed, so a document that is invalid
// for any other reason stays invalid. The result has at least `spare` bytes of capacity beyond
// its text, for a parser that reads past the end.
std::string RepairUTF8(std::string_view json, std::size_t spare = 0);

}  // namespace tallisk::veeam
