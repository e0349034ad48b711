#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace tallisk::store {

// Hash for maps keyed by text that are searched with a string_view, without building a string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace tallisk::store
