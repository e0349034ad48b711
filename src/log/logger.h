#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "log/format.h"

// The process-wide logger. Writes whole lines to standard output only:
//   "[INFO] 2026/12/16 09:05 message\n"
// with the title coloured when standard output was a terminal at start. Thread-safe: every
// line is written by one write under the logger's own lock.
namespace tallisk::log {

enum class Level : int { kDisable = 0, kFatal = 1, kError = 2, kWarn = 3, kInfo = 4, kDebug = 5 };

// The level named by a LOG_LEVEL text, compared after Unicode lower-casing; none for a text that
// names no level.
std::optional<Level> LevelFromName(std::string_view name);

// The accepted LOG_LEVEL names, for the message that refuses any other.
inline constexpr std::string_view kLevelNames =
    "debug, info, warn, warning, error, fatal, disable, disabled";

void SetLevel(Level level);
Level GetLevel();

// Writes one message at `level` when the level in force lets it through. A fatal message ends the
// process with status 1 whether or not it was written.
void Write(Level level, std::string_view text);

// Writes a fatal message (unless the level is Disable) and ends the process with status 1, at
// every level: a fatal condition silenced by the log level must still not look like success.
[[noreturn]] void WriteFatal(std::string_view text);

// Redirects the output (tests only): the file descriptor and whether titles are coloured.
void SetOutputForTesting(int fd, bool colour);

template <class... A>
[[noreturn]] void Fatal(std::string_view format, const A&... a) {
  WriteFatal(GetLevel() >= Level::kFatal ? Format(format, a...) : std::string());
}
template <class... A>
void Error(std::string_view format, const A&... a) {
  if (GetLevel() >= Level::kError) Write(Level::kError, Format(format, a...));
}
template <class... A>
void Warn(std::string_view format, const A&... a) {
  if (GetLevel() >= Level::kWarn) Write(Level::kWarn, Format(format, a...));
}
template <class... A>
void Info(std::string_view format, const A&... a) {
  if (GetLevel() >= Level::kInfo) Write(Level::kInfo, Format(format, a...));
}
template <class... A>
void Debug(std::string_view format, const A&... a) {
  if (GetLevel() >= Level::kDebug) Write(Level::kDebug, Format(format, a...));
}

}  // namespace tallisk::log
