/*
 * Calls indexRedirectHandler with hand-built requests and checks the 308 answer it gives: the
 * Location header, the content type and the small HTML link. The metrics path is normalised once
 * but written in two forms, percent-escaped for the header and HTML-escaped for the body, so the
 * tables state both.
 */
#include "http/index_redirect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace tallisk::http {
namespace {

using testing::Pointee;

std::string BodyOf(const Response& response) { return std::get<std::string>(response.body); }

TEST(IndexRedirectTest, DefaultMetricsPathGivesThe44ByteLink) {
  Request request;
  request.method = "GET";
  request.target = request.path = "/";
  Response response = indexRedirectHandler(request, "/metrics");
  EXPECT_EQ(response.status, 308);
  // FirstHeader returns a pointer, and Pointee fails cleanly on null where a plain dereference
  // would crash.
  EXPECT_THAT(FirstHeader(response.headers, "Location"), Pointee(std::string("/metrics")));
  EXPECT_THAT(FirstHeader(response.headers, "Content-Type"),
              Pointee(std::string("text/html; charset=utf-8")));
  EXPECT_EQ(BodyOf(response), "<a href=\"/metrics\">Permanent Redirect</a>.\n\n");
  EXPECT_EQ(BodyOf(response).size(), 44u);
}

// Methods are matched exactly, so "get" is treated like POST and gets neither body nor content
// type.
TEST(IndexRedirectTest, OnlyGetCarriesABodyAndOnlyGetAndHeadAContentType) {
  struct Case {
    const char* method;
    bool content_type;
    bool body;
  };
  for (const Case& c :
       {Case{"GET", true, true}, Case{"HEAD", true, false}, Case{"POST", false, false},
        Case{"DELETE", false, false}, Case{"get", false, false}}) {
    Request request;
    request.method = c.method;
    request.target = "/?x=1";
    request.path = "/";
    // The request's own query must not turn up in Location.
    request.raw_query = "x=1";
    Response response = indexRedirectHandler(request, "/metrics");
    EXPECT_EQ(response.status, 308) << c.method;
    EXPECT_THAT(FirstHeader(response.headers, "Location"), Pointee(std::string("/metrics")))
        << c.method;
    // Location, plus Content-Type where one is due, and nothing else.
    EXPECT_EQ(response.headers.size(), c.content_type ? 2u : 1u) << c.method;
    EXPECT_EQ(BodyOf(response).empty(), !c.body) << c.method;
  }
}

struct TargetCase {
  const char* metrics_path;
  const char* location;
  const char* href;  // the link target as the HTML body writes it
};

class IndexRedirectTargetTest : public testing::TestWithParam<TargetCase> {};

TEST_P(IndexRedirectTargetTest, NormalisesTheMetricsPath) {
  Request request;
  request.method = "GET";
  request.target = request.path = "/";
  Response response = indexRedirectHandler(request, GetParam().metrics_path);
  EXPECT_THAT(FirstHeader(response.headers, "Location"), Pointee(std::string(GetParam().location)));
  EXPECT_EQ(BodyOf(response),
            std::string("<a href=\"") + GetParam().href + "\">Permanent Redirect</a>.\n\n");
}

// "./x/../y" is rooted and cleaned to "/y". Two leading slashes introduce a host, so "//metrics"
// stays as it is, while in "///metrics" the host is empty and the path is cleaned. In
// "/a/../m?x=/../&y" only the part before "?" is cleaned. The two bytes of the accented letter
// become %c3%a9 in the header and stay raw in the body.
INSTANTIATE_TEST_SUITE_P(
    MetricsPaths, IndexRedirectTargetTest,
    testing::Values(
        TargetCase{"/metrics/", "/metrics/", "/metrics/"},
        TargetCase{"metrics", "/metrics", "/metrics"}, TargetCase{"", "/", "/"},
        TargetCase{"/", "/", "/"}, TargetCase{"./x/../y", "/y", "/y"},
        TargetCase{"//metrics", "//metrics", "//metrics"},
        TargetCase{"///metrics", "/metrics", "/metrics"},
        // The query is set aside while cleaning and kept as it is.
        TargetCase{"/a/../m?x=/../&y", "/m?x=/../&y", "/m?x=/../&amp;y"},
        // With a scheme or host the target is taken as it is.
        TargetCase{"http://other:9/a/../m", "http://other:9/a/../m", "http://other:9/a/../m"},
        TargetCase{"//other/a//b", "//other/a//b", "//other/a//b"},
        // Non-ASCII bytes are escaped in the header only; markup is escaped in the body only.
        TargetCase{"/m\xc3\xa9triques", "/m%c3%a9triques", "/m\xc3\xa9triques"},
        TargetCase{"/a\"'<b>&", "/a\"'<b>&", "/a&#34;&#39;&lt;b&gt;&amp;"}));

}  // namespace
}  // namespace tallisk::http
