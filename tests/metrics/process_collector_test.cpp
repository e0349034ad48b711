/*
 * Checks the collector of process metrics against a made-up /proc tree and against the running
 * process. A ProcFixture builds the tree on disk, a test may damage one part of it, and GatherFrom
 * runs a collector for process 4242 through a registry of its own. Because the tree's numbers are
 * fixed, expected values can be worked out by hand, while the tests on the real process check
 * ranges or compare two sources.
 */
#include "metrics/process_collector.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "test_collector.h"

namespace tallisk::metrics {
namespace {

namespace fs = std::filesystem;

// The command name holds blanks and parentheses, so fields can only be counted from the last
// closing parenthesis. The tests rely on 1234 and 567 ticks of CPU time, start tick 98765,
// 123456789 bytes of virtual memory and 2500 resident pages.
constexpr const char* kStat =
    "4242 (tall (isk) x) S 1 4242 4242 0 -1 4194560 1000 0 0 0 1234 567 0 0 20 0 7 0 98765 "
    "123456789 2500 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0\n";
// The soft column is the one reported: 1024 for open files, while unlimited address space comes
// out as the double 1.8446744073709552e+19.
constexpr const char* kLimits =
    "Limit                     Soft Limit           Hard Limit           Units     \n"
    "Max cpu time              unlimited            unlimited            seconds   \n"
    "Max open files            1024                 524288               files     \n"
    "Max address space         unlimited            unlimited            bytes     \n";

// The temporary stream truncates the file and closes it at the end of the statement, so the text
// is there before a collector reads it.
void Write(const fs::path& path, std::string_view text) { std::ofstream(path) << text; }

// A /proc tree for process 4242 in a fresh temporary directory.
struct ProcFixture {
  fs::path root;
  fs::path proc;
  ProcFixture() {
    // mkdtemp replaces the X's in place, so it needs a writable buffer of its own.
    std::string dir = (fs::temp_directory_path() / "tallisk-proc-XXXXXX").string();
    root = ::mkdtemp(dir.data());
    proc = root / "4242";
    fs::create_directories(proc / "fd");
    // Three entries give process_open_fds its value of 3; the files are empty because only their
    // number matters.
    for (const char* fd : {"0", "1", "2"}) Write(proc / "fd" / fd, "");
    Write(root / "stat", "cpu  1 2 3 4\nbtime 1700000000\nprocesses 9\n");
    Write(proc / "stat", kStat);
    Write(proc / "limits", kLimits);
  }
  ~ProcFixture() { fs::remove_all(root); }
};

// The result is used after the registry and collector are gone, so a Gathered has to keep alive
// whatever its families refer to.
Gathered GatherFrom(const std::string& root) {
  Registry r;
  EXPECT_TRUE(r.Register(NewProcessCollector({root, 4242})));
  auto g = r.Gather();
  EXPECT_TRUE(g) << g.error().message;
  return std::move(*g);
}

// Formats the expected memory size for whatever page size the machine has: 2500 pages of 4096
// bytes are 10240000, written 1.024e+07.
std::string Value(double v) {
  std::string s;
  AppendValue(v, s);
  return s;
}

// With 100 clock ticks a second, CPU time is (1234 + 567) / 100 = 18.01 and the start time is
// 1700000000 + 98765 / 100 = 1700000987.65.
TEST(ProcessCollector, ReadsTheSevenFamiliesFromProc) {
  ProcFixture fx;
  const Gathered g = GatherFrom(fx.root.string());
  const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
  EXPECT_EQ(
      testing::Text(g),
      "# HELP process_cpu_seconds_total Total user and system CPU time spent in seconds.\n"
      "# TYPE process_cpu_seconds_total counter\n"
      "process_cpu_seconds_total 18.01\n"
      "# HELP process_max_fds Maximum number of open file descriptors.\n"
      "# TYPE process_max_fds gauge\n"
      "process_max_fds 1024\n"
      "# HELP process_open_fds Number of open file descriptors.\n"
      "# TYPE process_open_fds gauge\n"
      "process_open_fds 3\n"
      "# HELP process_resident_memory_bytes Resident memory size in bytes.\n"
      "# TYPE process_resident_memory_bytes gauge\n"
      "process_resident_memory_bytes " +
          Value(2500 * page) +
          "\n"
          "# HELP process_start_time_seconds Start time of the process since unix epoch in "
          "seconds.\n"
          "# TYPE process_start_time_seconds gauge\n"
          "process_start_time_seconds 1.70000098765e+09\n"
          "# HELP process_virtual_memory_bytes Virtual memory size in bytes.\n"
          "# TYPE process_virtual_memory_bytes gauge\n"
          "process_virtual_memory_bytes 1.23456789e+08\n"
          "# HELP process_virtual_memory_max_bytes Maximum amount of virtual memory available "
          "in bytes.\n"
          "# TYPE process_virtual_memory_max_bytes gauge\n"
          "process_virtual_memory_max_bytes 1.8446744073709552e+19\n");
}

// Families are lost by source: one unreadable field in the process's stat drops the four that come
// from it, and one bad limit drops both limits. The start time also needs btime from the system's
// stat, so it goes with either file.
TEST(ProcessCollector, LeavesOutWhatItCannotReadOrParse) {
  const std::vector<std::string> all = {"process_cpu_seconds_total",
                                        "process_max_fds",
                                        "process_open_fds",
                                        "process_resident_memory_bytes",
                                        "process_start_time_seconds",
                                        "process_virtual_memory_bytes",
                                        "process_virtual_memory_max_bytes"};
  // Filters the full list without reordering it, since that list is already in name order, as
  // gathered families are.
  auto without = [&](std::vector<std::string> gone) {
    std::vector<std::string> names;
    for (const auto& n : all) {
      if (std::find(gone.begin(), gone.end(), n) == gone.end()) names.push_back(n);
    }
    return names;
  };
  const std::vector<std::string> from_stat = {
      "process_cpu_seconds_total", "process_resident_memory_bytes", "process_start_time_seconds",
      "process_virtual_memory_bytes"};
  const std::vector<std::string> from_limits = {"process_max_fds",
                                                "process_virtual_memory_max_bytes"};
  struct Case {
    const char* what;
    std::function<void(ProcFixture&)> damage;
    std::vector<std::string> families;
  };
  const Case cases[] = {
      {"process stat missing", [](ProcFixture& f) { fs::remove(f.proc / "stat"); },
       without(from_stat)},
      {"process stat too short", [](ProcFixture& f) { Write(f.proc / "stat", "4242 (x) S 1 2\n"); },
       without(from_stat)},
      {"process stat with a non-number",
       [](ProcFixture& f) {
         std::string s = kStat;
         // The blanks in the search text keep it from matching the beginning of 123456789.
         s.replace(s.find(" 1234 "), 6, " 12x4 ");
         Write(f.proc / "stat", s);
       },
       without(from_stat)},
      {"system stat missing", [](ProcFixture& f) { fs::remove(f.root / "stat"); },
       without({"process_start_time_seconds"})},
      {"system stat without btime", [](ProcFixture& f) { Write(f.root / "stat", "cpu 1\n"); },
       without({"process_start_time_seconds"})},
      {"fd directory missing", [](ProcFixture& f) { fs::remove_all(f.proc / "fd"); },
       without({"process_open_fds"})},
      {"limits missing", [](ProcFixture& f) { fs::remove(f.proc / "limits"); },
       without(from_limits)},
      {"open files limit does not parse",
       [](ProcFixture& f) {
         std::string s = kLimits;
         s.replace(s.find("1024"), 4, "lots");
         Write(f.proc / "limits", s);
       },
       without(from_limits)},
      {"address space line missing",
       [](ProcFixture& f) {
         std::string s = kLimits;
         Write(f.proc / "limits", s.substr(0, s.find("Max address space")));
       },
       without(from_limits)},
      {"another process id", [](ProcFixture& f) { fs::rename(f.proc, f.root / "4243"); }, {}},
  };
  for (const Case& c : cases) {
    // A new tree for each case keeps one kind of damage from carrying over to the next.
    ProcFixture fx;
    c.damage(fx);
    EXPECT_EQ(testing::FamilyNames(GatherFrom(fx.root.string())), c.families) << c.what;
  }
}

// The root exists but is a regular file. The collector still registers and the gathering succeeds,
// only without families.
TEST(ProcessCollector, DeliversNothingWhenProcWasNoDirectoryAtCreation) {
  ProcFixture fx;
  const fs::path file = fx.root / "not-a-dir";
  Write(file, "");
  Registry r;
  auto collector = NewProcessCollector({file.string(), 4242});
  ASSERT_TRUE(r.Register(collector));
  auto g = r.Gather();
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->families.empty());
}

TEST(ProcessCollector, ReportsThisProcessFromTheRealProc) {
  Registry r;
  ASSERT_TRUE(r.Register(NewProcessCollector()));
  auto g = r.Gather();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->families.size(), 7u);
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const double start = testing::ValueOf(*g, "process_start_time_seconds").value_or(0);
  EXPECT_GT(start, now - 24 * 3600);
  EXPECT_LT(start, now + 5);
  EXPECT_GE(testing::ValueOf(*g, "process_open_fds").value_or(0), 3);
  // The fallbacks make a missing family fail the check: 0 for the limit, 1e9 for the open count.
  EXPECT_GE(testing::ValueOf(*g, "process_max_fds").value_or(0),
            testing::ValueOf(*g, "process_open_fds").value_or(1e9));
  EXPECT_GT(testing::ValueOf(*g, "process_resident_memory_bytes").value_or(0), 0);
}

// Our own limits come from the kernel, the others' from their "limits" file: both must show the
// same soft limits, also after they change.
TEST(ProcessCollector, OwnLimitsAreTheLimitsFileValuesAsTheyChange) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // A soft limit may not exceed the hard one, hence the minimum.
  const rlim_t lowered = std::min<rlim_t>(saved.rlim_max, 1000);
  // Created once, before the limit changes, so values remembered from creation would be stale in
  // the second turn.
  auto mine = NewProcessCollector();
  for (const rlim_t soft : {saved.rlim_cur, lowered}) {
    rlimit limit = saved;
    // Only the soft limit moves, because an unprivileged process could not raise a lowered hard
    // limit again.
    limit.rlim_cur = soft;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    ProcFixture fx;
    std::ifstream in("/proc/self/limits");
    Write(fx.proc / "limits", std::string(std::istreambuf_iterator<char>(in), {}));
    const Gathered from_file = GatherFrom(fx.root.string());
    Registry r;
    ASSERT_TRUE(r.Register(mine));
    auto own = r.Gather();
    ASSERT_TRUE(own);
    for (const char* name : {"process_max_fds", "process_virtual_memory_max_bytes"}) {
      // Both sides are optionals, so two missing families would compare equal; the comparison with
      // a number after this loop rules that out for process_max_fds.
      EXPECT_EQ(testing::ValueOf(*own, name), testing::ValueOf(from_file, name))
          << name << " at a soft limit of " << soft;
    }
    EXPECT_EQ(testing::ValueOf(*own, "process_max_fds"), static_cast<double>(soft));
  }
  // The limit is process-wide, so tests that run later would inherit the lowered value.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
}

}  // namespace
}  // namespace tallisk::metrics
