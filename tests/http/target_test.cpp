/*
 * Checks how a request target is cut into origin, raw path and raw query, and how a path is
 * percent-decoded and escaped. Splitting leaves escapes as they are, so decoding is a separate
 * step that can fail by itself. The last test joins the two path functions in a round trip over
 * all byte values.
 */
#include "http/target.h"

#include <gtest/gtest.h>

namespace tallisk::http {
namespace {

struct SplitCase {
  const char* target;
  bool valid;
  const char* origin;
  const char* raw_path;
  // Tells "/metrics?" from "/metrics": raw_query is empty for both, but the first does have a
  // query.
  bool has_query;
  const char* raw_query;
};

TEST(SplitTargetTest, SeparatesOriginPathAndQuery) {
  // The first '?' ends the path and later ones stay in the query, so "/a%20b?x=1&y=%2F?z" gives
  // "/a%20b" and "x=1&y=%2F?z". For invalid targets the loop stops at has_value(), so their last
  // four fields are not compared.
  const SplitCase cases[] = {
      {"/metrics", true, "", "/metrics", false, ""},
      {"/metrics?", true, "", "/metrics", true, ""},
      {"/a%20b?x=1&y=%2F?z", true, "", "/a%20b", true, "x=1&y=%2F?z"},
      {"http://host:8080/a/b?q", true, "http://host:8080", "/a/b", true, "q"},
      {"http://host", true, "http://host", "", false, ""},
      {"http://host?q", true, "http://host", "", true, "q"},
      {"svn+ssh://h/x", true, "svn+ssh://h", "/x", false, ""},
      {"*", true, "", "*", false, ""},
      {"", false, "", "", false, ""},
      {"metrics", false, "", "", false, ""},
      {"host:80", false, "", "", false, ""},
      {"1http://h/", false, "", "", false, ""},
      {"*?x", false, "", "", false, ""},
  };
  for (const SplitCase& c : cases) {
    std::optional<TargetParts> parts = SplitTarget(c.target);
    ASSERT_EQ(parts.has_value(), c.valid) << c.target;
    if (!parts) continue;
    EXPECT_EQ(parts->origin, c.origin) << c.target;
    EXPECT_EQ(parts->raw_path, c.raw_path) << c.target;
    EXPECT_EQ(parts->has_query, c.has_query) << c.target;
    EXPECT_EQ(parts->raw_query, c.raw_query) << c.target;
  }
}

TEST(DecodePathTest, DecodesEscapesAndRefusesBrokenOnes) {
  // The explicit length 3 keeps the NUL in the expected string; a plain literal would end after
  // "/".
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/metrics", "/metrics"}, {"/%6Detrics", "/metrics"}, {"/%6detrics", "/metrics"},
      {"/a%2Fb", "/a/b"},       {"/a+b", "/a+b"},           {"/%00%ff", std::string("/\0\xff", 3)},
      {"/%", std::nullopt},     {"/%4", std::nullopt},      {"/%zz", std::nullopt},
      {"/%g0", std::nullopt},
  };
  for (const auto& [raw, decoded] : cases) EXPECT_EQ(DecodePath(raw), decoded) << raw;
}

TEST(EscapePathTest, EscapesWhatAPathCannotCarry) {
  const std::pair<std::string, const char*> cases[] = {
      {"/metrics", "/metrics"},
      {"/a-b_c.d~e/$&+,:;=@", "/a-b_c.d~e/$&+,:;=@"},
      {"/a b", "/a%20b"},
      {"/a?b#c%d", "/a%3Fb%23c%25d"},
      {"/\r\nSet-Cookie:x", "/%0D%0ASet-Cookie:x"},
      {"/\\evil", "/%5Cevil"},
      {"/\xc3\xa9", "/%C3%A9"},
      {std::string("/\0", 2), "/%00"},
  };
  for (const auto& [path, escaped] : cases) EXPECT_EQ(EscapePath(path), escaped) << path;
}

TEST(EscapePathTest, DecodingUndoesEscaping) {
  std::string every;
  // The counter is an int because a char cannot hold 256 and the loop would not end.
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  EXPECT_EQ(DecodePath(EscapePath(every)), every);
}

}  // namespace
}  // namespace tallisk::http
