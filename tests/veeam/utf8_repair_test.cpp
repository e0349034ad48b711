#include "veeam/utf8_repair.h"

#include <gtest/gtest.h>

namespace tallisk::veeam {
namespace {

TEST(RepairUTF8, EachFaultyByteAndUnpairedSurrogateBecomesTheReplacementCharacter) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {R"("plain ascii")", R"("plain ascii")"},
      {"\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"\"a\xFF"
       "b\"",
       "\"a\xEF\xBF\xBD"
       "b\""},
      // an overlong form, a UTF-16 surrogate and a code point past U+10FFFF, byte by byte
      {"\"\xC0\x80\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\"\xED\xA0\x80\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\"\xF4\x90\x80\x80\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      // a truncated sequence never swallows the quote after it
      {"\"\xE2\x82\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\"\xF0\x9F\x98", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"("\ud800")", R"("\uFFFD")"},
      {R"("\uDC00x")", R"("\uFFFDx")"},
      {R"("\ud800\u0041")", R"("\uFFFD\u0041")"},
      {R"("\ud800\ud800\udc00")", R"("\uFFFD\ud800\udc00")"},
      {R"("\ud83d\ude00")", R"("\ud83d\ude00")"},
      {R"("\\ud800")", R"("\\ud800")"},
      {R"("\ud80")", R"("\ud80")"},
      {"\"\\\xFF\"", "\"\\\xEF\xBF\xBD\""},
      {"{\"a\":1}\xFF", "{\"a\":1}\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    // The input is printed on failure because the cases carry no names.
    EXPECT_EQ(RepairUTF8(c.in), c.want) << c.in;
  }
}

}  // namespace
}  // namespace tallisk::veeam
