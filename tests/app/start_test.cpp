/*
 * Runs launchRoutines against a fake Launcher whose two callbacks append to one shared list, so
 * the order of starts and sleeps can be checked without threads or real waiting. The log text is
 * captured beside it and compared as one string.
 */
#include "app/start.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/logger.h"
#include "support/log_capture.h"

namespace tallisk {
namespace {

// At namespace scope because the launcher's lambdas capture nothing, yet both have to append to
// the same list.
std::vector<std::string> events;

// The fake never calls these tasks. It tells them apart by address, which is why five separate
// functions are needed.
void taskA() {}
void taskB() {}
void taskC() {}
void taskD() {}
void taskE() {}

TEST(StartSequence, StartsEachTaskThenLogsThenPausesTenSeconds) {
  events.clear();
  const Routine routines[5] = {
      {taskA, "Login routine launched, waiting %s..."},
      {taskB, "VBO Organizations routine launched, waiting %s..."},
      {taskC, "VBR Organizations routine launched, waiting %s..."},
      {taskD, "VBO Jobs routine launched, waiting %s..."},
      {taskE, "VBR Jobs routine launched, waiting %s..."},
  };
  const Launcher launcher{
      [](void (*task)()) {
        const char* names = "ABCDE";
        void (*tasks[])() = {taskA, taskB, taskC, taskD, taskE};
        for (int i = 0; i < 5; ++i) {
          // The index of the matching address picks the letter: taskC sits at index 2, so it is
          // recorded as "start C".
          if (tasks[i] == task) events.push_back(std::string("start ") + names[i]);
        }
      },
      [](std::chrono::seconds d) { events.push_back("sleep " + std::to_string(d.count())); }};

  log::SetLevel(log::Level::Debug);
  testing::LogCapture capture;
  launchRoutines(launcher, routines);
  const std::string lines = capture.Messages();
  log::SetLevel(log::Level::Info);

  EXPECT_EQ(events,
            (std::vector<std::string>{"start A", "sleep 10", "start B", "sleep 10", "start C",
                                      "sleep 10", "start D", "sleep 10", "start E", "sleep 10"}));
  EXPECT_EQ(lines,
            "Login routine launched, waiting 10s...\n"
            "VBO Organizations routine launched, waiting 10s...\n"
            "VBR Organizations routine launched, waiting 10s...\n"
            "VBO Jobs routine launched, waiting 10s...\n"
            "VBR Jobs routine launched, waiting 10s...\n");
}

}  // namespace
}  // namespace tallisk
