#pragma once

#include <string>
#include <string_view>

#include "refresh/data_sets.h"
#include "util/error.h"

namespace tallisk::app {

// The console address used when VEEAM_API_URL is unset.
inline constexpr std::string_view kDefaultAPIURL = "https://localhost:1280/";

// The variable's value when set and not empty; else default_value when that is not empty; else
// a fatal line naming the variable (which returns the empty text only at log level disable).
std::string checkEnv(std::string_view key_name, std::string_view default_value);

// VEEAM_API_URL with a "/" ensured at its end and "api/v3/" appended; nothing else is checked.
std::string NormaliseAPIURL(std::string_view value);

// JOB_METRICS: "true" or "false" (empty or unset is false); anything else is a fatal line naming
// the variable (which returns false at log level disable).
bool JobMetricsSetting(std::string_view value);

// EXTRA_METRICS: data set names separated by commas, or "all"; empty or unset is none. An unknown
// name is a fatal line naming it.
refresh::DataSetSelection ExtraMetricsSetting(std::string_view value);

// Reads WEB_CONFIG_FILE into webConfigFile and, when set, the file into webConfig. A file that
// cannot be read or is invalid is a fatal line naming the file and the problem, and ends the
// process whatever the log level.
void LoadWebConfig();

// Makes the process not dumpable: no core file, and no other unprivileged process may attach to it
// or read its memory, which holds the tokens (and the password until the first login). The
// process still reads its own /proc files (stat, status, limits, fd). Fails with the system's
// reason.
Status ForbidCoreDumps();

// The configuration step: loads .env, sets the log level, and writes the process-wide settings
// of the main module and of the console client. Runs once, first thing in main.
void init();

}  // namespace tallisk::app
