#pragma once

#include <charconv>
#include <chrono>
#include <concepts>
#include <span>
#include <string>
#include <string_view>

#include "util/duration.h"
#include "util/error.h"

namespace tallisk::log {

// The text form of a log argument: texts unchanged, integers in decimal, errors by their
// message, durations in the duration notation.
inline std::string ToText(std::string_view s) { return std::string(s); }
inline std::string ToText(const char* s) { return std::string(s); }
inline std::string ToText(const std::string& s) { return s; }
inline std::string ToText(const Error& e) { return e.message; }
inline std::string ToText(bool b) { return b ? "true" : "false"; }
template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
std::string ToText(T v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}
template <class Rep, class Period>
std::string ToText(std::chrono::duration<Rep, Period> d) {
  return util::FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(d));
}

// printf-style formatting of the system's message texts: "%s", "%v" and "%d" take the next
// argument's text form, "%%" is a percent sign. A verb without an argument stays as written.
std::string FormatArgs(std::string_view format, std::span<const std::string> args);

template <class... Args>
std::string Format(std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return std::string(format);  // verbatim, no placeholder processing
  } else {
    const std::string texts[] = {ToText(args)...};
    return FormatArgs(format, texts);
  }
}

}  // namespace tallisk::log
