#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace tallisk::metrics::detail {

// The whole content of a file; /proc files declare no size, so this reads to the end.
Result<std::string> ReadFileText(const std::string& path);

// The number of entries of a directory, "." and ".." not counted.
Result<std::size_t> CountDirEntries(const std::string& path);

// The whole of `text` as a decimal number, or nullopt.
template <class T>
std::optional<T> ParseNumber(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Fields 3 to 24 of a process' "stat" file (proc(5) numbers them from 1), the ones the
// collectors read; nullopt when the text holds fewer. The command name (field 2) may hold spaces
// and parentheses, so fields are counted from its last ')'.
class StatFields {
 public:
  static std::optional<StatFields> Parse(std::string_view text);

  std::string_view operator[](std::size_t number) const { return fields_[number - kFirst]; }

 private:
  static constexpr std::size_t kFirst = 3;
  static constexpr std::size_t kLast = 24;
  std::array<std::string_view, kLast - kFirst + 1> fields_;
};

}  // namespace tallisk::metrics::detail
