/*
 * Expands a message's placeholders in one left-to-right pass, so percent signs inside an
 * argument's text are not expanded again.
 */
#include "log/format.h"

namespace tallisk::log {

std::string FormatArgs(std::string_view format, std::span<const std::string> args) {
  std::string out;
  out.reserve(format.size() + 32);
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out.push_back(c);
      continue;
    }
    const char verb = format[i + 1];
    if (verb == '%') {
      out.push_back('%');
      ++i;
    } else if ((verb == 's' || verb == 'v' || verb == 'd') && next < args.size()) {
      out += args[next++];
      ++i;
    } else {
      // Copies only the percent sign; the next round handles the following character, so "%d"
      // without an argument comes out whole.
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace tallisk::log
