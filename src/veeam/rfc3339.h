#pragma once

#include <optional>
#include <string_view>

#include "veeam/records.h"

namespace tallisk::veeam {

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" with real calendar and clock ranges:
// upper-case T and Z only, no leap second, a fraction of at least one digit (digits beyond the
// ninth are dropped). Anything else, the empty text included, yields nothing.
std::optional<Time> ParseRFC3339(std::string_view text);

}  // namespace tallisk::veeam
