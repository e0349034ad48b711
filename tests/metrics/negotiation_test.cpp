/*
 * Checks how request headers choose the output format and gzip, and which content type string goes
 * with each format. The header tests are tables of a header and its expected result, run through
 * one loop that prints the header on failure, so a new case is one more row. Text is also the
 * result when no element matches. A row that expects a protobuf format therefore proves a match,
 * while one that expects Text may show only the fallback.
 */
#include "metrics/negotiation.h"

#include <gtest/gtest.h>

#include <string>

namespace tallisk::metrics {
namespace {

// Carries no q parameter, so rows can append one of their own.
constexpr const char* kDelimited =
    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited";

// On equal qualities the element written first wins: at 0.5 each, protobuf first gives
// ProtoDelimited and text first gives Text. An element that matches no format is passed over
// whatever its quality, so text/plain;version=0.0.5 without a q still loses to protobuf at 0.2.
// Names and values are matched with their case, but spaces around them are ignored.
TEST(NegotiateFormat, FollowsQualityOrderAndExactMatches) {
  const struct {
    std::string accept;
    Format format;
  } cases[] = {
      {"", Format::Text},
      {"*/*", Format::Text},
      {"*", Format::Text},
      {kDelimited, Format::ProtoDelimited},
      {std::string(kDelimited) + ";q=0.7,text/plain;version=0.0.4;q=0.3", Format::ProtoDelimited},
      {std::string(kDelimited) + ";q=0.3,text/plain;version=0.0.4;q=0.7", Format::Text},
      {std::string(kDelimited) + ";q=0.5,text/plain;version=0.0.4;q=0.5", Format::ProtoDelimited},
      {"text/plain;version=0.0.4;q=0.5," + std::string(kDelimited) + ";q=0.5", Format::Text},
      {"application/openmetrics-text;version=0.0.1", Format::Text},
      {"application/openmetrics-text;version=1.0.0," + std::string(kDelimited) + ";q=0.1",
       Format::ProtoDelimited},
      {"text/plain;version=0.0.5", Format::Text},
      {"text/plain;version=0.0.5," + std::string(kDelimited) + ";q=0.2", Format::ProtoDelimited},
      {"text/plain;version=", Format::Text},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily", Format::Text},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text",
       Format::ProtoText},
      {"application/vnd.google.protobuf; proto = io.prometheus.client.MetricFamily ;"
       " encoding=compact-text ",
       Format::ProtoCompactText},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.metricfamily;encoding=text",
       Format::Text},
      {"Application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text",
       Format::Text},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=json",
       Format::Text},
      // the last of a repeated parameter counts
      {std::string(kDelimited) + ";encoding=text", Format::ProtoText},
      {" text/plain ; q=0.1 , " + std::string(kDelimited) + ";q=0.05", Format::Text},
      {"text/html,*/*;q=0.8," + std::string(kDelimited) + ";q=0.9", Format::ProtoDelimited},
      {"a/b/c;q=1," + std::string(kDelimited) + ";q=0.1", Format::ProtoDelimited},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NegotiateFormat(c.accept), c.format) << c.accept;
  }
}

// Qualities are read as floating-point numbers, sign and exponent included: 1e-1 is 0.1 and loses
// to 0.2, while inf beats 1e308. Two nan elements tie, so the one written first decides and the
// result is Text.
TEST(NegotiateFormat, OddQualitiesOnlyReorderAndNeverCrash) {
  const std::string proto = kDelimited;
  const struct {
    std::string accept;
    Format format;
  } cases[] = {
      {"text/plain;q=abc," + proto + ";q=0.1", Format::ProtoDelimited},  // abc reads as 0
      {"text/plain;q=," + proto + ";q=0.1", Format::ProtoDelimited},
      {"text/plain;q= 0.9," + proto + ";q=0.1", Format::ProtoDelimited},  // value not trimmed
      {"text/plain;q=NaN," + proto + ";q=0.1", Format::ProtoDelimited},   // NaN counts as 0
      {"text/plain;q=nan," + proto + ";q=nan", Format::Text},
      {proto + ";q=-1,text/plain", Format::Text},
      {proto + ";q=+0.9,text/plain;q=0.8", Format::ProtoDelimited},
      {proto + ";q=1e-1,text/plain;q=0.2", Format::Text},
      {proto + ";q=inf,text/plain;q=1e308", Format::ProtoDelimited},
      {proto + ";q=0", Format::ProtoDelimited},  // a quality only orders
      {";;;,,,===,;q=;=;", Format::Text},
      {"/", Format::Text},
      {"text/plain;q=0.5;q", Format::Text},
      {std::string(100000, ','), Format::Text},
      {std::string(100000, ';'), Format::Text},
      {std::string(200000, 'a'), Format::Text},
      {std::string("\0\xff\x80/\n", 5), Format::Text},
  };
  for (const auto& c : cases) {
    // Some rows are up to 200000 characters long, so only the start is printed on failure.
    EXPECT_EQ(NegotiateFormat(c.accept), c.format) << c.accept.substr(0, 80);
  }
  // The only match stands last, behind 20000 text/html elements, so the result is right only if
  // the list is read to its end.
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "text/html;q=0." + std::to_string(i % 10) + ",";
  EXPECT_EQ(NegotiateFormat(many + proto + ";q=0.95"), Format::ProtoDelimited);
}

// Elements are split at commas and trimmed of spaces and tabs, then compared with their case.
// Parameters may follow only directly after the name: "gzip;q=0.5" matches, but "gzip ;q=1" does
// not, because the inner space stays part of the name.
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
  // A megabyte of empty elements must be walked through without finding a match.
  EXPECT_FALSE(AcceptsGzip(std::string(1 << 20, ',')));
}

TEST(ContentType, NamesEachFormat) {
  EXPECT_EQ(ContentType(Format::Text), "text/plain; version=0.0.4; charset=utf-8");
  // Differs from kDelimited only by the space after each semicolon.
  EXPECT_EQ(ContentType(Format::ProtoDelimited),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
            "encoding=delimited");
  EXPECT_EQ(ContentType(Format::ProtoText),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
            "encoding=text");
  EXPECT_EQ(ContentType(Format::ProtoCompactText),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
            "encoding=compact-text");
}

}  // namespace
}  // namespace tallisk::metrics
