/*
 * Tests the open-file limit and the descriptor count against real process state; the limit test
 * runs in a forked child whose exit code tells which step failed.
 */
#include "util/open_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tallisk::util {
namespace {

TEST(OpenFiles, SoftLimitIsRaisedToTheHardOne) {
  // In a child, so the test process keeps its own limits.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{};
    // A hard limit of 128 or more leaves the soft limit of 64 well below it, so raising it shows.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < 128) _exit(2);
    limit.rlim_cur = 64;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
    if (OpenFileLimit() != 64) _exit(4);
    Result<std::size_t> raised = RaiseOpenFileLimit();
    if (!raised || *raised != limit.rlim_max || OpenFileLimit() != limit.rlim_max) _exit(5);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(OpenFiles, CountsTheDescriptorsOpenNow) {
  const std::size_t before = OpenDescriptors();
  ASSERT_GT(before, 2u);
  const int fds[] = {open("/dev/null", O_RDONLY), open("/dev/null", O_RDONLY)};
  // Compared with `before`, since the test runner may hold descriptors of its own.
  EXPECT_EQ(OpenDescriptors(), before + 2);
  for (int fd : fds) close(fd);
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace tallisk::util
