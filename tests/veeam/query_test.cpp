#include "veeam/query.h"

#include <gtest/gtest.h>

namespace tallisk::veeam {
namespace {

TEST(EncodeQuery, EscapesQueryComponentsWithKeysInByteOrder) {
  struct Case {
    Params params;
    std::string encoded;
  };
  const Case cases[] = {
      {{}, ""},
      {{{"b", {"2"}}, {"a", {"1"}}}, "a=1&b=2"},
      {{{"Z", {"1"}}, {"a", {"2"}}, {"\xc3\xa4", {"3"}}}, "Z=1&a=2&%C3%A4=3"},
      {{{"k", {"a b"}}}, "k=a+b"},
      {{{"k", {"&=+%"}}}, "k=%26%3D%2B%25"},
      {{{"k", {"-_.~"}}}, "k=-_.~"},
      {{{"k", {"/?#:@!*'()"}}}, "k=%2F%3F%23%3A%40%21%2A%27%28%29"},
      {{{"k", {"\xc3\x9c\xf0\x9f\x94\x91"}}}, "k=%C3%9C%F0%9F%94%91"},
      {{{"k", {std::string("a\0b\n", 4)}}}, "k=a%00b%0A"},
      {{{"k", {"x", "y"}}}, "k=x&k=y"},
      {{{"k", {""}}}, "k="},
      {{{"offset", {"200"}}, {"limit", {"100"}}}, "limit=100&offset=200"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeQuery(c.params), c.encoded);
  }
}

}  // namespace
}  // namespace tallisk::veeam
