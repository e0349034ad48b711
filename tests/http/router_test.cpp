/*
 * Exercises the router in process, with no socket involved. Each test registers templates with
 * handlers that answer their own name, builds a request by splitting and decoding a target, and
 * checks the resolved response. The expected outcomes are a 200 from the first matching route, a
 * 404 when no route matches, and a 301 when the path is not in clean form. Two parameterized
 * tables hold the matching and the redirect cases, so a new rule usually needs only a new row.
 */
#include "http/router.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "http/target.h"

namespace tallisk::http {
namespace {

using testing::Pointee;

// A request as the server builds it from a request target.
Request RequestFor(std::string target, std::string method = "GET") {
  Request request;
  request.method = std::move(method);
  std::optional<TargetParts> parts = SplitTarget(target);
  EXPECT_TRUE(parts) << target;
  // A path that DecodePath rejects becomes an empty path instead of ending the helper.
  request.path = DecodePath(parts->raw_path).value_or("");
  request.raw_query = parts->raw_query;
  // Moved last, because the split and its failure message above still read target.
  request.target = std::move(target);
  return request;
}

// A handler that answers with its own name, so a test sees which route served.
Handler Named(const std::string& name) {
  // The name is captured by value: callers pass temporaries, and the router calls the handler
  // after they are gone.
  return [name](const Request&) {
    Response response;
    response.body = name;
    return response;
  };
}

// What the router answers, resolved as the server would.
Response Served(const Router& router, const Request& request) {
  return Resolve(router.Serve(request));
}

// std::get throws if the body holds another alternative, so an answer of an unexpected kind fails
// the test.
std::string BodyOf(const Response& response) { return std::get<std::string>(response.body); }

// The path is written as a request target, so percent escapes in it are decoded before matching,
// while the template is passed to the router as it stands.
struct MatchCase {
  const char* tpl;
  const char* path;
  bool matches;
};

class TemplateTest : public testing::TestWithParam<MatchCase> {};

TEST_P(TemplateTest, MatchesTheWholeDecodedPathOnly) {
  const MatchCase& c = GetParam();
  Router router;
  router.Handle(c.tpl, Named("route"));
  Response response = Served(router, RequestFor(c.path));
  // Named leaves the status at its default, so 200 means the route served. An invalid template and
  // a mere mismatch both show up as 404 here.
  EXPECT_EQ(response.status, c.matches ? 200 : 404) << c.tpl << " vs " << c.path;
}

// For example, "/user/{id:[0-9]+}" rejects "/user/4x" because the pattern must cover the whole
// segment and the x is left over. "/x{v:.*}" accepts "/x" because an explicit pattern may match
// nothing, whereas a plain {id} needs at least one byte.
INSTANTIATE_TEST_SUITE_P(
    Templates, TemplateTest,
    testing::Values(
        // Literal templates: exact, case-sensitive, no trailing-slash tolerance.
        MatchCase{"/metrics", "/metrics", true}, MatchCase{"/metrics", "/metrics/", false},
        MatchCase{"/metrics", "/Metrics", false}, MatchCase{"/metrics", "/metricsx", false},
        MatchCase{"/metrics", "/xmetrics", false}, MatchCase{"/metrics/", "/metrics/", true},
        MatchCase{"/metrics/", "/metrics", false}, MatchCase{"/", "/", true},
        MatchCase{"/", "/metrics", false},
        // Matching uses the decoded path.
        MatchCase{"/metrics", "/%6Detrics", true}, MatchCase{"/a b", "/a%20b", true},
        // Regular-expression characters outside braces are literal.
        MatchCase{"/a.b", "/aXb", false}, MatchCase{"/a.b", "/a.b", true},
        MatchCase{"/a+(b)", "/a+(b)", true}, MatchCase{"/a+(b)", "/aab", false},
        MatchCase{"/\xc3\xa9", "/\xc3\xa9", true}, MatchCase{"/\xc3\xa9", "/%C3%A9", true},
        // {name}: one or more bytes other than '/'.
        MatchCase{"/user/{id}", "/user/42", true}, MatchCase{"/user/{id}", "/user/", false},
        MatchCase{"/user/{id}", "/user/a/b", false}, MatchCase{"/user/{id}/x", "/user/7/x", true},
        MatchCase{"/{a}{b}", "/xy", true}, MatchCase{"/{name}", "/\xc3\xa9t\xc3\xa9", true},
        // {name:pattern}: RE2 syntax, anchored, alternation kept inside the variable.
        MatchCase{"/user/{id:[0-9]+}", "/user/42", true},
        MatchCase{"/user/{id:[0-9]+}", "/user/4x", false}, MatchCase{"/{v:a|b}/c", "/b/c", true},
        MatchCase{"/{v:a|b}/c", "/a", false}, MatchCase{"/{v:(?:ab)+}", "/abab", true},
        MatchCase{"/{v:(?:ab)+}", "/aba", false}, MatchCase{"/{v:.*}", "/a/b/c", true},
        MatchCase{"/x{v:.*}", "/x", true},
        // Braces nest inside a pattern; the name ends at the first ':'.
        MatchCase{"/{v:x{2}}", "/xx", true}, MatchCase{"/{v:x{2}}", "/x", false},
        MatchCase{"/{v:a:b}", "/a:b", true},
        // Invalid templates never match, not even the text they spell.
        MatchCase{"metrics", "/metrics", false}, MatchCase{"", "/", false},
        MatchCase{"/{id", "/{id", false}, MatchCase{"/id}", "/id}", false},
        MatchCase{"/{a}}", "/x}", false}, MatchCase{"/{}", "/x", false},
        MatchCase{"/{:[a-z]+}", "/x", false}, MatchCase{"/{id:}", "/x", false},
        MatchCase{"/{id:[}", "/[", false}, MatchCase{"/{id:a)(b}", "/a)(b", false},
        MatchCase{"/{id:(x)}", "/x", false}, MatchCase{"/{id:(?P<n>x)}", "/x", false},
        MatchCase{"/\xff", "/%FF", false}));

// "/metrics" fits both the literal and "/{any}", so order decides. "/" gets past "/{any}", which
// needs a byte, and the earlier of its two routes wins. The invalid first template must not stop
// the later ones from serving.
TEST(RouterTest, FirstMatchingRouteInOrderServes) {
  Router router;
  router.Handle("/{broken", Named("invalid"));
  router.Handle("/metrics", Named("metrics"));
  router.Handle("/{any}", Named("any"));
  router.Handle("/", Named("index"));
  router.Handle("/", Named("second index"));
  EXPECT_EQ(BodyOf(Served(router, RequestFor("/metrics"))), "metrics");
  EXPECT_EQ(BodyOf(Served(router, RequestFor("/other"))), "any");
  EXPECT_EQ(BodyOf(Served(router, RequestFor("/"))), "index");
}

TEST(RouterTest, MethodQueryAndHostPlayNoPart) {
  Router router;
  router.Handle("/metrics", Named("metrics"));
  // BREW is no standard method; it shows that the router does not check methods against a list.
  for (const char* method : {"GET", "HEAD", "POST", "DELETE", "BREW"}) {
    EXPECT_EQ(BodyOf(Served(router, RequestFor("/metrics?x=1&y", method))), "metrics") << method;
  }
  EXPECT_EQ(BodyOf(Served(router, RequestFor("http://elsewhere:1/metrics"))), "metrics");
}

TEST(RouterTest, UnmatchedPathGetsTheStandardNotFoundAnswer) {
  Router router;
  router.Handle("/metrics", Named("metrics"));
  for (const char* method : {"GET", "HEAD", "POST"}) {
    Response response = Served(router, RequestFor("/metrics/", method));
    EXPECT_EQ(response.status, 404);
    // The router gives HEAD the same body as GET.
    EXPECT_EQ(BodyOf(response), "404 page not found\n");
    // Pointee fails on a null pointer, so a missing header is reported instead of dereferenced.
    EXPECT_THAT(FirstHeader(response.headers, "Content-Type"),
                Pointee(std::string("text/plain; charset=utf-8")));
    EXPECT_THAT(FirstHeader(response.headers, "X-Content-Type-Options"),
                Pointee(std::string("nosniff")));
    // Together with the two checks above, this rules out any further header.
    EXPECT_EQ(response.headers.size(), 2u);
  }
  // A router without routes answers even the clean root path with 404.
  EXPECT_EQ(Served(Router(), RequestFor("/")).status, 404);
}

// The location is the exact header value expected, including any scheme, host and query.
struct CleanRedirectCase {
  const char* target;
  const char* location;
};

class CleanRedirectTest : public testing::TestWithParam<CleanRedirectCase> {};

TEST_P(CleanRedirectTest, UncleanPathIsMovedToItsCleanForm) {
  Router router;
  // This pattern also matches slashes, so it would serve every target below. Getting a 301 instead
  // shows that the clean-path check comes before route matching.
  router.Handle("/{any:.*}", Named("catch-all"));
  Response response = Served(router, RequestFor(GetParam().target));
  EXPECT_EQ(response.status, 301) << GetParam().target;
  EXPECT_THAT(FirstHeader(response.headers, "Location"), Pointee(std::string(GetParam().location)))
      << GetParam().target;
  EXPECT_EQ(response.headers.size(), 1u);
  EXPECT_EQ(BodyOf(response), "");
}

// "/x/../a%20b%3F?q=%20" decodes to the path "/x/../a b?", cleans to "/a b?" and is encoded as
// "/a%20b%3F"; the escaped question mark therefore cannot start a query. The raw query is then
// appended unchanged, and in "/a//?" even an empty one keeps its question mark.
INSTANTIATE_TEST_SUITE_P(
    Targets, CleanRedirectTest,
    testing::Values(
        CleanRedirectCase{"//metrics", "/metrics"},
        CleanRedirectCase{"/a/../metrics?x=1", "/metrics?x=1"},
        CleanRedirectCase{"/metrics/.", "/metrics"}, CleanRedirectCase{"/a/./b/", "/a/b/"},
        CleanRedirectCase{"/a//?", "/a/?"},
        // Cleaning works on the decoded path; the location is encoded again.
        CleanRedirectCase{"/%2e%2e/metrics", "/metrics"},
        CleanRedirectCase{"/a%2F..%2Fmetrics", "/metrics"},
        CleanRedirectCase{"/x/../a%20b%3F?q=%20", "/a%20b%3F?q=%20"},
        CleanRedirectCase{"/./\xc3\xa9", "/%C3%A9"},
        // Decoded bytes can neither split the header nor turn the location into another host.
        CleanRedirectCase{"/x/..%2F%0D%0ASet-Cookie:%20a", "/%0D%0ASet-Cookie:%20a"},
        CleanRedirectCase{"//evil.example/x/", "/evil.example/x/"},
        CleanRedirectCase{"/./%5Cevil.example", "/%5Cevil.example"},
        // Scheme and host only when the request line carried them.
        CleanRedirectCase{"http://h:1//metrics?q", "http://h:1/metrics?q"},
        CleanRedirectCase{"http://h", "http://h/"}, CleanRedirectCase{"*", "/%2A"}));

}  // namespace
}  // namespace tallisk::http
