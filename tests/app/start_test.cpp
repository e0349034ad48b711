/*
 * Checks the start-up sequence without starting threads or waiting. One test gives LaunchRoutines
 * five empty tasks and a Launcher whose two callbacks append to a shared event list, then compares
 * that list and the captured log with the expected order. The other launches nothing: it reads the
 * real kRoutines table and compares its lines and task pointers.
 */
#include "app/start.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "log/logger.h"
#include "refresh/routines.h"
#include "support/log_capture.h"

namespace tallisk::app {
namespace {

// Written by the launcher's callbacks, which capture nothing and so need it at namespace scope.
// The test clears it before launching.
std::vector<std::string> events;

// The bodies are empty because a task is recognised by its address alone.
void TaskA(store::Store&) {}
void TaskB(store::Store&) {}
void TaskC(store::Store&) {}
void TaskD(store::Store&) {}
void TaskE(store::Store&) {}

TEST(StartSequence, StartsEachTaskThenLogsThenPausesTenSeconds) {
  events.clear();
  const Routine routines[] = {
      {TaskA, "Login routine launched, waiting %s..."},
      {TaskB, "VBO Organizations routine launched, waiting %s..."},
      {TaskC, "VBR Organizations routine launched, waiting %s..."},
      {TaskD, "VBO Jobs routine launched, waiting %s..."},
      {TaskE, "VBR Jobs routine launched, waiting %s..."},
  };
  const Launcher launcher{
      [](Task task) {
        const char* names = "ABCDE";
        const Task tasks[] = {TaskA, TaskB, TaskC, TaskD, TaskE};
        // The index of the matching pointer picks the letter: TaskC matches at i = 2 and gives
        // "start C". A task outside the array would leave no event, and the comparison below would
        // fail.
        for (int i = 0; i < 5; ++i) {
          if (tasks[i] == task) events.push_back(std::string("start ") + names[i]);
        }
      },
      [](std::chrono::seconds d) { events.push_back("sleep " + std::to_string(d.count())); }};

  // Debug level covers just the launch; info is set again before the checks, so later tests do not
  // inherit it.
  log::SetLevel(log::Level::kDebug);
  testing::LogCapture capture;
  LaunchRoutines(launcher, routines);
  const std::string lines = capture.Messages();
  log::SetLevel(log::Level::kInfo);

  // The pause follows the last task too, so five tasks make ten events.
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

// The process's sequence comes from the inventories' rows: the login task, then the four in the
// order and with the lines start-up has always had.
TEST(StartSequence, TheRoutinesAreTheLoginThenTheInventoriesInTheirOrder) {
  std::vector<std::string_view> lines;
  for (const Routine& routine : kRoutines) lines.push_back(routine.launched_line);
  EXPECT_EQ(lines, (std::vector<std::string_view>{
                       "Login routine launched, waiting %s...",
                       "VBO Organizations routine launched, waiting %s...",
                       "VBR Organizations routine launched, waiting %s...",
                       "VBO Jobs routine launched, waiting %s...",
                       "VBR Jobs routine launched, waiting %s...",
                   }));
  // Ties each inventory to its position, so swapping two tasks while leaving their lines in place
  // fails here.
  EXPECT_EQ(kRoutines[1].task, &refresh::InventoryRoutine<veeam::Inventory::kVBOOrganizations>);
  EXPECT_EQ(kRoutines[2].task, &refresh::InventoryRoutine<veeam::Inventory::kCompanies>);
  EXPECT_EQ(kRoutines[3].task, &refresh::InventoryRoutine<veeam::Inventory::kVBOJobs>);
  EXPECT_EQ(kRoutines[4].task, &refresh::InventoryRoutine<veeam::Inventory::kVBRJobs>);
}

}  // namespace
}  // namespace tallisk::app
