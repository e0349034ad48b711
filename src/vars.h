#pragma once

#include <chrono>
#include <string>

// Process-wide settings of the main module. Written once on the main thread by init() before the
// first background task starts; read-only afterwards, so readers need no lock.
namespace tallisk {

// Taken at process initialisation, before main runs.
extern const std::chrono::steady_clock::time_point startTime;

extern std::string port;         // PORT, as text: the listener resolves it
extern std::string metricsPath;  // METRICS_PATH
extern bool jobMetrics;          // JOB_METRICS: per-job metrics on top of the counts

// Time since startTime on the monotonic clock, as the elapsed-time log lines print it.
std::string elapsedSinceStart();

}  // namespace tallisk
