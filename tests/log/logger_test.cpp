/*
 * Drives the logger through its public calls and checks the exact text it writes, the level
 * filter, the parsing of level names and the exit on a fatal line. Tests that stay in this process
 * hold a LogCapture while they log and then match its Text() as a whole, so an extra or missing
 * line fails them. The fatal tests run in a child process and send the output to stderr instead,
 * where the death test reads it. The level is shared by all tests, so the fixture puts it back
 * after each one.
 */
#include "log/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/log_capture.h"

namespace tallisk::log {
namespace {

using namespace std::chrono_literals;

using tallisk::testing::LogCapture;

class LoggerTest : public ::testing::Test {
 protected:
  // A level left at kDisable or kError would silence later tests that log with Info and never set
  // a level themselves.
  void TearDown() override { SetLevel(Level::kInfo); }
};

TEST_F(LoggerTest, LineHasTitleLocalMinuteAndMessage) {
  LogCapture cap;
  SetLevel(Level::kDebug);
  // Durations print in seconds with a fraction only when needed: 50s + 8ms is expected as 50.008s,
  // and 10s below as plain 10s.
  Info("Started successfully in %s and listen on port %s...", 50s + 8ms, std::string("8080"));
  Debug("VBR Jobs routine launched, waiting %s...", 10s);
  Error("status code '%v' recieve from '%v'\n%s", 401, "organizations/companies?limit=100", "{}");
  Warn("100%s");  // no arguments: written verbatim
  const std::string out = cap.Text();
  const std::string stamp = R"( \d{4}/\d{2}/\d{2} \d{2}:\d{2} )";
  const RE2 want("\\[INFO\\]" + stamp +
                 "Started successfully in 50.008s and listen on port 8080...\n"
                 "\\[DBUG\\]" +
                 stamp +
                 "VBR Jobs routine launched, waiting 10s...\n"
                 "\\[ERRO\\]" +
                 stamp +
                 "status code '401' recieve from 'organizations/companies\\?limit=100'\n"
                 "\\{\\}\n"
                 "\\[WARN\\]" +
                 stamp + "100%s\n");
  EXPECT_TRUE(RE2::FullMatch(out, want)) << out;
}

TEST_F(LoggerTest, ColourWrapsOnlyTheTitle) {
  LogCapture cap(true);
  Info("x");
  Error("y");
  const std::string out = cap.Text();
  // The 17 characters are the date (10), a space, hh:mm (5) and the space before the message. The
  // colour reset must come before the space that follows the title.
  EXPECT_TRUE(RE2::FullMatch(out,
                             "\x1b\\[36m\\[INFO\\]\x1b\\[0m [0-9/: ]{17}x\n"
                             "\x1b\\[31m\\[ERRO\\]\x1b\\[0m [0-9/: ]{17}y\n"))
      << out;
}

TEST_F(LoggerTest, LevelFiltersByNumber) {
  LogCapture cap;
  SetLevel(Level::kError);
  Debug("d");
  Info("i");
  Warn("w");
  Error("e");
  SetLevel(Level::kDisable);
  Error("silenced");
  const std::string out = cap.Text();
  EXPECT_THAT(out, ::testing::MatchesRegex("\\[ERRO\\] [0-9/: ]{17}e\n"));
}

TEST_F(LoggerTest, LevelNamesCompareAfterUnicodeLowerCasing) {
  // Matching ignores case beyond ASCII but is otherwise exact: surrounding spaces are not trimmed
  // and a prefix such as "inf" is refused.
  const struct {
    const char* name;
    std::optional<Level> want;  // none: the name is refused
  } cases[] = {
      {"info", Level::kInfo},
      {"INFO", Level::kInfo},
      {"Info", Level::kInfo},
      {"debug", Level::kDebug},
      {"DEBUG", Level::kDebug},
      {"warn", Level::kWarn},
      {"Warning", Level::kWarn},
      {"error", Level::kError},
      {"fatal", Level::kFatal},
      {"disable", Level::kDisable},
      {"disabled", Level::kDisable},
      {"\xc4\xb0NFO", Level::kInfo},
      {"WARN\xc4\xb0NG", Level::kWarn},
      {" info", std::nullopt},
      {"info ", std::nullopt},
      {"", std::nullopt},
      {"inf", std::nullopt},
      {"trace", std::nullopt},
      {"\xff\xfe", std::nullopt},
      {"\xc3\x8dnfo", std::nullopt},  // Í lower-cases to í, not i
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LevelFromName(c.name), c.want) << c.name;
  }
  // The explicit length keeps the trailing NUL in the view; a const char* entry in the table would
  // end before it and test plain "info".
  EXPECT_EQ(LevelFromName(std::string_view("info\0", 5)), std::nullopt);
}

TEST_F(LoggerTest, FatalWritesItsLineThenExitsWithStatusOne) {
  EXPECT_EXIT(
      {
        SetOutputForTesting(STDERR_FILENO, false);  // death tests read stderr
        Fatal("Environment variable %s is not set", "VEEAM_API_USER");
        Info("never reached");
      },
      ::testing::ExitedWithCode(1),
      "\\[FTAL\\] [0-9/: ]{17}Environment variable VEEAM_API_USER is not set\n$");
}

// Silenced or not, a fatal condition ends the process: at level disable with nothing written.
TEST_F(LoggerTest, FatalEndsTheProcessAtEveryLevel) {
  // At kDisable the child must exit with status 1 and leave stderr empty, hence the "^$" pattern.
  for (const Level level : {Level::kDisable, Level::kFatal, Level::kError, Level::kDebug}) {
    EXPECT_EXIT(
        {
          SetOutputForTesting(STDERR_FILENO, false);
          SetLevel(level);
          Write(Level::kFatal, "the error's own text");
          Info("never reached");
        },
        ::testing::ExitedWithCode(1),
        level == Level::kDisable ? "^$" : "\\[FTAL\\] [0-9/: ]{17}the error's own text\n$")
        << static_cast<int>(level);
  }
}

TEST_F(LoggerTest, LinesFromManyThreadsStayWhole) {
  LogCapture cap;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) Info("thread %d line %d with some padding text", t, i);
    });
  }
  for (auto& th : threads) th.join();
  const std::string out = cap.Text();
  // Here the stamp is 16 characters because the space before the message is spelled out in the
  // pattern.
  const RE2 whole(R"(\[INFO\] [0-9/: ]{16} thread \d line \d+ with some padding text)");
  std::size_t lines = 0;
  for (std::size_t pos = 0, nl; (nl = out.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    ++lines;
    EXPECT_TRUE(RE2::FullMatch(std::string_view(out).substr(pos, nl - pos), whole));
  }
  // 4 threads times 200 lines; the count catches lost lines, which the per-line match alone would
  // miss.
  EXPECT_EQ(lines, 800u);
}

}  // namespace
}  // namespace tallisk::log
