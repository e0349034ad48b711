#include "edits.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "inventory.h"

// The edit log is the soak's ground truth: replayed over the jobs counted at the start, it must
// give exactly the jobs counted after the edits, whatever their kind.
namespace tallisk::sim {
namespace {

std::map<std::string, std::string> Counted(const std::vector<JobEdit>& jobs) {
  std::map<std::string, std::string> out;
  for (const JobEdit& job : jobs) out[job.uid] = job.status;
  return out;
}

TEST(Edits, TheLogReplaysToTheJobsCountedAfterThem) {
  Inventory inventory =
      Generate({.seed = 3, .companies = 8, .vbo_organizations = 1, .vbr_jobs = 300, .vbo_jobs = 0});
  std::map<std::string, std::string> replayed = Counted(CountedVBRJobs(inventory, 0));
  const std::size_t before = List(inventory, Resource::kVBRJobs).size();
  Source rng(9);
  std::vector<JobEdit> log;
  for (int i = 0; i < 400; ++i) EditStep(inventory, rng, i, log);
  MassDelete(inventory, rng, 30, 400, log);
  for (const JobEdit& e : log) {
    if (e.counted) {
      replayed[e.uid] = e.status;
    } else {
      replayed.erase(e.uid);
    }
  }
  EXPECT_EQ(replayed, Counted(CountedVBRJobs(inventory, 401)));
  // And the jobs counted are those of the expected counts (hosted servers' jobs included).
  std::int64_t expected = 0;
  for (const auto& [key, n] : Expect(inventory).vbr) expected += n;
  EXPECT_EQ(static_cast<std::int64_t>(replayed.size()), expected);
  // Every kind happened: statuses, creations, deletions, and the mass delete's third or so.
  const std::size_t after = List(inventory, Resource::kVBRJobs).size();
  EXPECT_LT(after, before * 8 / 10);
  EXPECT_GT(log.size(), 400u + before / 5);
}

}  // namespace
}  // namespace tallisk::sim
