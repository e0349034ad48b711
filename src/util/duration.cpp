/*
 * Durations become text by integer arithmetic alone, so no digit is lost to floating point.
 * FormatDuration picks one unit below a second; from there on it splits off hours and minutes and
 * leaves the seconds to AppendScaled. ElapsedText rounds first, then formats through it.
 */
#include "util/duration.h"

#include <charconv>
#include <cstdint>

namespace tallisk::util {
namespace {

// Appends v / 10^scale with the fraction's trailing zeros (and a bare point) dropped.
void AppendScaled(std::string& out, std::uint64_t v, int scale) {
  std::uint64_t pow = 1;
  for (int i = 0; i < scale; ++i) pow *= 10;
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v / pow);
  out.append(buf, end);
  std::uint64_t frac = v % pow;
  if (frac == 0) return;
  char digits[20];
  // Filling from the right keeps the fraction's leading zeros: 1'050'000 at scale 6 gives
  // "050000", trimmed to "1.05".
  for (int i = scale - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + frac % 10);
    frac /= 10;
  }
  int len = scale;
  while (len > 0 && digits[len - 1] == '0') --len;
  out.push_back('.');
  out.append(digits, static_cast<std::size_t>(len));
}

void AppendInt(std::string& out, std::uint64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  const std::int64_t n = d.count();
  if (n == 0) return "0s";
  std::string out;
  // The magnitude of INT64_MIN does not fit a signed value; take it unsigned.
  std::uint64_t u = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  if (n < 0) out.push_back('-');

  constexpr std::uint64_t kSecond = 1'000'000'000;
  if (u < kSecond) {
    if (u < 1'000) {
      AppendInt(out, u);
      out += "ns";
    } else if (u < 1'000'000) {
      AppendScaled(out, u, 3);
      out += "\u00b5s";
    } else {
      AppendScaled(out, u, 6);
      out += "ms";
    }
    return out;
  }
  const std::uint64_t hours = u / (3600 * kSecond);
  u -= hours * 3600 * kSecond;
  const std::uint64_t minutes = u / (60 * kSecond);
  u -= minutes * 60 * kSecond;
  if (hours > 0) {
    AppendInt(out, hours);
    out.push_back('h');
  }
  // Once hours are written, zero minutes are too: 3605 seconds gives "1h0m5s".
  if (hours > 0 || minutes > 0) {
    AppendInt(out, minutes);
    out.push_back('m');
  }
  AppendScaled(out, u, 9);
  out.push_back('s');
  return out;
}

std::string ElapsedText(std::chrono::nanoseconds d) {
  const std::int64_t n = d.count();
  constexpr std::int64_t kMs = 1'000'000;
  std::int64_t ms = n / kMs;
  const std::int64_t rest = n % kMs;
  // Division truncates toward zero, so the remainder has the sign of n and at most one of these
  // applies: 1'500'000 ns leaves 500'000 and becomes 2 ms, -1'500'000 becomes -2 ms.
  if (rest >= kMs / 2) ++ms;
  if (rest <= -kMs / 2) --ms;
  return FormatDuration(std::chrono::milliseconds(ms));
}

}  // namespace tallisk::util
