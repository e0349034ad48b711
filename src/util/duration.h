#pragma once

#include <chrono>
#include <string>

namespace tallisk::util {

// The duration notation of the log: "1h0m0s", "1m30s", "10s", "1.5ms", "250µs", "0s", "-2s".
std::string FormatDuration(std::chrono::nanoseconds d);

// Elapsed time brought to the nearest whole millisecond (halves away from zero), then written
// in the duration notation.
std::string ElapsedText(std::chrono::nanoseconds d);

}  // namespace tallisk::util
