#include "util/cpus.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace tallisk::util {
namespace {

// The count follows the affinity mask, as taskset or a cpuset sets it, not the machine's CPUs.
TEST(UsableCpus, FollowTheAffinityMask) {
  // On a thread of its own, so the test process keeps its mask.
  std::thread([] {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(UsableCpus(), static_cast<unsigned>(CPU_COUNT(&all)));

    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(UsableCpus(), 1u);
  }).join();
}

}  // namespace
}  // namespace tallisk::util
