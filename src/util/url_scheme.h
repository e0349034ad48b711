#pragma once

#include <cstddef>
#include <string_view>

#include "util/ascii.h"

namespace tallisk::util {

// Length of the scheme that `url` starts with (ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ),
// followed by ':'), or 0 when it starts with none.
constexpr std::size_t SchemeLength(std::string_view url) {
  if (url.empty() || !IsAsciiAlpha(url[0])) return 0;
  std::size_t i = 1;
  while (i < url.size() && (IsAsciiAlpha(url[i]) || IsAsciiDigit(url[i]) || url[i] == '+' ||
                            url[i] == '-' || url[i] == '.')) {
    ++i;
  }
  return i < url.size() && url[i] == ':' ? i : 0;
}

}  // namespace tallisk::util
