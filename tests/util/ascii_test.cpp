#include "util/ascii.h"

#include <gtest/gtest.h>

#include <string_view>

#include "util/url_scheme.h"

namespace tallisk::util {
namespace {

// The bytes next to each range, where an off-by-one or a signed-char slip shows.
TEST(Ascii, ClassesEndExactlyAtTheirRanges) {
  struct Case {
    char c;
    bool alpha;
    bool digit;
    char lower;
    int hex;
  };
  const Case cases[] = {
      {'/', false, false, '/', -1},
      {'0', false, true, '0', 0},
      {'9', false, true, '9', 9},
      {':', false, false, ':', -1},
      {'@', false, false, '@', -1},
      {'A', true, false, 'a', 10},
      {'F', true, false, 'f', 15},
      {'G', true, false, 'g', -1},
      {'Z', true, false, 'z', -1},
      {'[', false, false, '[', -1},
      {'`', false, false, '`', -1},
      {'a', true, false, 'a', 10},
      {'f', true, false, 'f', 15},
      {'g', true, false, 'g', -1},
      {'z', true, false, 'z', -1},
      {'{', false, false, '{', -1},
      {'\0', false, false, '\0', -1},
      {'\x7f', false, false, '\x7f', -1},
      // Non-ASCII bytes, negative as a signed char: never a class, never changed by lowering.
      {'\x80', false, false, '\x80', -1},
      {'\xc1', false, false, '\xc1', -1},
      {'\xe1', false, false, '\xe1', -1},
      {'\xff', false, false, '\xff', -1},
  };
  for (const Case& c : cases) {
    const int code = static_cast<unsigned char>(c.c);
    EXPECT_EQ(IsAsciiAlpha(c.c), c.alpha) << code;
    EXPECT_EQ(IsAsciiUpper(c.c), c.alpha && c.lower != c.c) << code;
    EXPECT_EQ(IsAsciiDigit(c.c), c.digit) << code;
    EXPECT_EQ(AsciiLower(c.c), c.lower) << code;
    EXPECT_EQ(HexDigitValue(c.c), c.hex) << code;
  }
}

TEST(UrlScheme, LengthCountsOnlyAWellFormedSchemeBeforeTheColon) {
  struct Case {
    std::string_view url;
    std::size_t length;
  };
  const Case cases[] = {
      {"http://host/", 4},
      {"HTTPS://host/", 5},
      {"a:", 1},
      {"svn+ssh://h", 7},
      {"x-1.y:rest", 5},
      {"", 0},
      {":", 0},
      {"http", 0},    // no colon
      {"1http:", 0},  // must start with a letter
      {"+a:", 0},
      {"ht_tp://", 0},  // '_' is not a scheme character
      {"ht/tp:", 0},
      {"/path:x", 0},
      {"h\xc3\xa9:", 0},  // non-ASCII letter
      {"localhost:9090", 9},
  };
  for (const Case& c : cases) EXPECT_EQ(SchemeLength(c.url), c.length) << c.url;
  static_assert(SchemeLength("https://x") == 5);
}

}  // namespace
}  // namespace tallisk::util
