#pragma once

#include <chrono>
#include <functional>
#include <span>
#include <string_view>

#include "veeam/inventory.h"

// The start sequence of main, with its thread start and pause as seams so tests need not wait
// fifty seconds.
namespace tallisk {

inline constexpr std::chrono::seconds kLaunchPause{10};

struct Launcher {
  std::function<void(void (*task)())> start;  // runs the task on a thread of its own
  std::function<void(std::chrono::seconds)> sleep;

  // Detached threads and real sleeps.
  static Launcher Real();
};

struct Routine {
  void (*task)();
  std::string_view launched_line;  // debug line written once the task is started
};

// The five tasks in start order, with their lines.
extern const Routine kRoutines[5];

// Starts each routine in order, writing its line and pausing kLaunchPause after each.
void launchRoutines(const Launcher& launcher, const Routine (&routines)[5] = kRoutines);

// The data sets' tasks start once the port opens, each kDataSetLaunchPause after the one before,
// so all of them within ten seconds of it.
inline constexpr std::chrono::seconds kDataSetLaunchPause{1};

// Starts the task of each list in order (data_set_routines.h), pausing kDataSetLaunchPause before
// each.
void launchDataSetRoutines(const Launcher& launcher, std::span<const Inventory> lists);

// Builds the endpoint (the job-status and freshness collectors, the metrics handler, the routes of
// routes.h), binds ":" + port, writes the started line and serves HTTP until serving fails; a
// failure to bind or to serve is a fatal line.
[[noreturn]] void serve();

}  // namespace tallisk
