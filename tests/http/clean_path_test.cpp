/*
 * Runs a table of paths through CleanPath and compares each result with the exact text expected,
 * one test per row.
 */
#include "http/clean_path.h"

#include <gtest/gtest.h>

namespace tallisk::http {
namespace {

struct CleanCase {
  const char* path;
  const char* clean;
};

class CleanPathTest : public testing::TestWithParam<CleanCase> {};

TEST_P(CleanPathTest, GivesCanonicalForm) {
  // CleanCase has no stream operator, so gtest would describe a failing row only by its index and
  // raw bytes. The message adds the path for that reason.
  EXPECT_EQ(CleanPath(GetParam().path), GetParam().clean) << "path: " << GetParam().path;
}

// A trailing slash survives only if the input ends in one: "/a/b/.." gives "/a", but "/a/b/../"
// gives "/a/". In "/a/./../b/./c/.." the first ".." removes a and the last removes c, which leaves
// "/b". A ".." at the root has nothing to remove and is dropped.
INSTANTIATE_TEST_SUITE_P(Paths, CleanPathTest,
                         testing::Values(
                             // Already clean.
                             CleanCase{"/", "/"}, CleanCase{"/metrics", "/metrics"},
                             CleanCase{"/a/b/", "/a/b/"}, CleanCase{"/...", "/..."},
                             CleanCase{"/a..b/.c", "/a..b/.c"},
                             // Empty and unrooted.
                             CleanCase{"", "/"}, CleanCase{"metrics", "/metrics"},
                             CleanCase{"a/b/", "/a/b/"}, CleanCase{".", "/"}, CleanCase{"..", "/"},
                             // Runs of slashes.
                             CleanCase{"//metrics", "/metrics"}, CleanCase{"/a//b///c", "/a/b/c"},
                             CleanCase{"///", "/"}, CleanCase{"/a//", "/a/"},
                             // Dot segments.
                             CleanCase{"/./metrics", "/metrics"}, CleanCase{"/a/.", "/a"},
                             CleanCase{"/a/./", "/a/"}, CleanCase{"/a/../metrics", "/metrics"},
                             CleanCase{"/a/b/..", "/a"}, CleanCase{"/a/b/../", "/a/"},
                             CleanCase{"/a/b/../../..", "/"}, CleanCase{"/../metrics", "/metrics"},
                             CleanCase{"/../../", "/"}, CleanCase{"/a/./../b/./c/..", "/b"},
                             // Bytes that are not separators are left alone.
                             CleanCase{"/a b/\xc3\xa9", "/a b/\xc3\xa9"},
                             CleanCase{"/a\\..\\b", "/a\\..\\b"}));

}  // namespace
}  // namespace tallisk::http
