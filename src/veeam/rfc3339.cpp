/*
 * Turns a timestamp into UTC seconds, nanoseconds and the written offset. ParseRFC3339 checks the
 * fixed 19-character front, then the optional fraction, then the zone, and leaves at the first
 * mismatch; only a text that passed them all reaches the day arithmetic.
 */
#include "veeam/rfc3339.h"

#include <cstdint>

namespace tallisk::veeam {
namespace {

// Checks its own bounds, so callers may ask past the end. On failure `out` may hold a partial
// number.
bool Digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  if (at + count > text.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

bool IsLeap(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The month must be 1 to 12, as it indexes the table; the caller's range test checks it before
// calling.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(int y, int m, int d) {
  // Counts years from March, which puts the leap day last: January and February belong to the year
  // before. 1970-01-01 becomes year 1969 with era 4, yoe 369, doy 306 and doe 135080, and 584388 +
  // 135080 - 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::optional<Time> ParseRFC3339(std::string_view text) {
  int year, month, day, hour, minute, second;
  if (!Digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' ||
      !Digits(text, 5, 2, month) || text[7] != '-' || !Digits(text, 8, 2, day) || text[10] != 'T' ||
      !Digits(text, 11, 2, hour) || text[13] != ':' || !Digits(text, 14, 2, minute) ||
      text[16] != ':' || !Digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  std::size_t at = 19;
  std::int32_t nanos = 0;
  if (at < text.size() && text[at] == '.') {
    const std::size_t first = ++at;
    // The weight of the next digit: ".25" gives 200,000,000 + 50,000,000. After nine digits it is
    // 0, so further digits add nothing.
    int scale = 100'000'000;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
      nanos += (text[at] - '0') * scale;
      scale /= 10;
    }
    if (at == first) return std::nullopt;
  }
  int offset = 0;
  // Both zone forms must end exactly at the end of the text, which rejects trailing characters.
  if (at + 1 == text.size() && text[at] == 'Z') {
    ++at;
  } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-')) {
    int oh, om;
    if (!Digits(text, at + 1, 2, oh) || text[at + 3] != ':' || !Digits(text, at + 4, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (text[at] == '-' ? -1 : 1) * (oh * 60 + om);
    at += 6;
  } else {
    return std::nullopt;
  }
  const std::int64_t local = DaysFromCivil(year, month, day) * 86400 + std::int64_t{hour} * 3600 +
                             std::int64_t{minute} * 60 + second;
  // Local time minus offset is UTC: 01:00:00+01:00 on 1970-01-01 gives 3600 - 60 * 60 = 0.
  return Time{local - std::int64_t{offset} * 60, nanos, static_cast<std::int16_t>(offset), true};
}

}  // namespace tallisk::veeam
