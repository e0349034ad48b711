/*
 * Checks how request headers choose the body format and compression, and which content type each
 * format announces. Tables pair a raw header value with the expected answer; the functions under
 * test take just that string, so the cases are independent of each other. Plain text is the
 * fallback when no element names a supported type, which covers empty and malformed headers too.
 */
#include "metrics/negotiation.h"

#include <gtest/gtest.h>

#include <string>

namespace tallisk::metrics {
namespace {

constexpr const char* kDelimited =
    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited";

// Elements compete by quality, and a tie goes to the one listed first: with both at 0.5, swapping
// delimited and text/plain swaps the result. Matching is case-sensitive and includes the
// parameters, so text/plain;version=0.0.5 does not match and a delimited element at 0.2 is chosen
// after it. Blanks around the proto and encoding parameters are tolerated.
TEST(NegotiateFormat, FollowsQualityOrderAndExactMatches) {
  const struct {
    std::string accept;
    Format format;
  } cases[] = {
      {"", Format::kText},
      {"*/*", Format::kText},
      {"*", Format::kText},
      {kDelimited, Format::kProtoDelimited},
      {std::string(kDelimited) + ";q=0.7,text/plain;version=0.0.4;q=0.3", Format::kProtoDelimited},
      {std::string(kDelimited) + ";q=0.3,text/plain;version=0.0.4;q=0.7", Format::kText},
      {std::string(kDelimited) + ";q=0.5,text/plain;version=0.0.4;q=0.5", Format::kProtoDelimited},
      {"text/plain;version=0.0.4;q=0.5," + std::string(kDelimited) + ";q=0.5", Format::kText},
      {"application/openmetrics-text;version=0.0.1", Format::kText},
      {"application/openmetrics-text;version=1.0.0," + std::string(kDelimited) + ";q=0.1",
       Format::kProtoDelimited},
      {"text/plain;version=0.0.5", Format::kText},
      {"text/plain;version=0.0.5," + std::string(kDelimited) + ";q=0.2", Format::kProtoDelimited},
      {"text/plain;version=", Format::kText},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily", Format::kText},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text",
       Format::kProtoText},
      {"application/vnd.google.protobuf; proto = io.prometheus.client.MetricFamily ;"
       " encoding=compact-text ",
       Format::kProtoCompactText},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.metricfamily;encoding=text",
       Format::kText},
      {"Application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text",
       Format::kText},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=json",
       Format::kText},
      // the last of a repeated parameter counts
      {std::string(kDelimited) + ";encoding=text", Format::kProtoText},
      {" text/plain ; q=0.1 , " + std::string(kDelimited) + ";q=0.05", Format::kText},
      {"text/html,*/*;q=0.8," + std::string(kDelimited) + ";q=0.9", Format::kProtoDelimited},
      {"a/b/c;q=1," + std::string(kDelimited) + ";q=0.1", Format::kProtoDelimited},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NegotiateFormat(c.accept), c.format) << c.accept;
  }
}

// Qualities are read as floating-point numbers, so 1e-1 is 0.1 and loses to 0.2, and inf beats
// 1e308. Text that is no number counts as 0, and two zeros tie: with q=nan on both sides
// text/plain wins for being listed first.
TEST(NegotiateFormat, OddQualitiesOnlyReorderAndNeverCrash) {
  const std::string proto = kDelimited;
  const struct {
    std::string accept;
    Format format;
  } cases[] = {
      {"text/plain;q=abc," + proto + ";q=0.1", Format::kProtoDelimited},  // abc reads as 0
      {"text/plain;q=," + proto + ";q=0.1", Format::kProtoDelimited},
      {"text/plain;q= 0.9," + proto + ";q=0.1", Format::kProtoDelimited},  // value not trimmed
      {"text/plain;q=NaN," + proto + ";q=0.1", Format::kProtoDelimited},   // NaN counts as 0
      {"text/plain;q=nan," + proto + ";q=nan", Format::kText},
      {proto + ";q=-1,text/plain", Format::kText},
      {proto + ";q=+0.9,text/plain;q=0.8", Format::kProtoDelimited},
      {proto + ";q=1e-1,text/plain;q=0.2", Format::kText},
      {proto + ";q=inf,text/plain;q=1e308", Format::kProtoDelimited},
      {proto + ";q=0", Format::kProtoDelimited},  // a quality only orders
      {";;;,,,===,;q=;=;", Format::kText},
      {"/", Format::kText},
      {"text/plain;q=0.5;q", Format::kText},
      {std::string(100000, ','), Format::kText},
      {std::string(100000, ';'), Format::kText},
      {std::string(200000, 'a'), Format::kText},
      {std::string("\0\xff\x80/\n", 5), Format::kText},
  };
  for (const auto& c : cases) {
    // The message shows 80 bytes at most, because some headers are up to 200000 characters long.
    EXPECT_EQ(NegotiateFormat(c.accept), c.format) << c.accept.substr(0, 80);
  }
  std::string many;
  // Qualities cycle from 0.0 to 0.9 over 20000 unsupported elements, so the only usable one, at
  // 0.95, is last in the header but first by quality.
  for (int i = 0; i < 20000; ++i) many += "text/html;q=0." + std::to_string(i % 10) + ",";
  EXPECT_EQ(NegotiateFormat(many + proto + ";q=0.95"), Format::kProtoDelimited);
}

// An element must be gzip itself or go on with a semicolon right after the name. Blanks and tabs
// around the element are dropped, but another case, a prefix or a blank before the semicolon makes
// it a different name.
TEST(AcceptsGzip, NeedsAnExactGzipElement) {
  const struct {
    const char* header;
    bool gzip;
  } cases[] = {
      {"gzip", true},
      {"gzip, deflate", true},
      {"deflate, gzip", true},
      {"deflate,\tgzip\t", true},
      {"br;q=1.0, gzip;q=0.5", true},
      {"gzip;q=0", true},
      {"deflate", false},
      {"GZIP", false},
      {"x-gzip", false},
      {"gzip ;q=1", false},
      {"gzipx", false},
      {"*", false},
      {"", false},
      {",,,", false},
  };
  for (const auto& c : cases) EXPECT_EQ(AcceptsGzip(c.header), c.gzip) << c.header;
  // About a million commas give only empty elements, none of which may count as gzip.
  EXPECT_FALSE(AcceptsGzip(std::string(1 << 20, ',')));
}

TEST(ContentType, NamesEachFormat) {
  EXPECT_EQ(ContentType(Format::kText), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(ContentType(Format::kProtoDelimited),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
            "encoding=delimited");
  EXPECT_EQ(ContentType(Format::kProtoText),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
            "encoding=text");
  EXPECT_EQ(ContentType(Format::kProtoCompactText),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
            "encoding=compact-text");
}

}  // namespace
}  // namespace tallisk::metrics
