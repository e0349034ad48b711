#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace tallisk::http {
struct ActiveWebConfig;
}

// Start-up's settings, process-wide. init() writes them once on the main thread before the first
// task starts (startTime is taken before main runs); read-only afterwards, so readers need no
// lock. The console's own settings (URL, the account) are in veeam/settings.h and
// veeam/transport/console_address.h.
namespace tallisk::app {

// Taken at process initialisation, before main runs.
extern const std::chrono::steady_clock::time_point startTime;

extern std::string port;         // PORT, as text: the listener resolves it
extern std::string metricsPath;  // METRICS_PATH
extern bool jobMetrics;          // JOB_METRICS: per-job metrics on top of the counts

// WEB_CONFIG_FILE; empty: plain HTTP, no checks.
extern std::string webConfigFile;
// The web configuration read at start from webConfigFile; null when there is none. Reloads go
// to the watch that Serve() starts, not here.
extern std::shared_ptr<const http::ActiveWebConfig> webConfig;

// Time since startTime on the monotonic clock, as the elapsed-time log lines print it.
std::string ElapsedSinceStart();

}  // namespace tallisk::app
