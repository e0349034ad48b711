#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "store/store.h"
#include "veeam/inventory.h"

// The start sequence of main, with its thread start and pause as seams so tests need not wait
// fifty seconds. The tasks refresh the one Store of the process, which main makes.
namespace tallisk::app {

inline constexpr std::chrono::seconds kLaunchPause{10};

using Task = void (*)(store::Store& store);

struct Launcher {
  std::function<void(Task task)> start;  // runs the task on a thread of its own
  std::function<void(std::chrono::seconds)> sleep;

  // Detached threads running the tasks on `store`, and real sleeps.
  static Launcher Real(store::Store& store);
};

struct Routine {
  Task task;
  std::string_view launched_line;  // debug line written once the task is started
};

// The login task, then the inventories' tasks in their rows' start order, with their lines.
inline constexpr std::size_t kRoutineCount = 1 + veeam::kLaunchedCount;
extern const std::array<Routine, kRoutineCount> kRoutines;

// Starts each routine in order, writing its line and pausing kLaunchPause after each.
void LaunchRoutines(const Launcher& launcher, std::span<const Routine> routines = kRoutines);

// The data sets' tasks start once the port opens, each kDataSetLaunchPause after the one before,
// so all of them within ten seconds of it.
inline constexpr std::chrono::seconds kDataSetLaunchPause{1};

// Starts the task of each list in order (data_set_routines.h) on `store`, pausing
// kDataSetLaunchPause before each.
void LaunchDataSetRoutines(const Launcher& launcher, store::Store& store,
                           std::span<const veeam::Inventory> lists);

// Builds the endpoint: the collectors over `store` (job counts, freshness, console requests, HTTP
// requests; the per-job families with JOB_METRICS, each data set's families with EXTRA_METRICS),
// the metrics handler, the routes of routes.h and, with WEB_CONFIG_FILE, the guard and TLS of the
// watched web configuration. Then binds ":" + port, writes the started line, starts the data
// sets' tasks on `store` and serves HTTP until serving fails; a failure to bind or to serve is a
// fatal line.
[[noreturn]] void Serve(store::Store& store);

}  // namespace tallisk::app
