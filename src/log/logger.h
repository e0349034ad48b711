#pragma once

#include <string_view>

#include "log/format.h"

// The process-wide logger. Writes whole lines to standard output only:
//   "[INFO] 2026/12/16 09:05 message\n"
// with the title coloured when standard output was a terminal at start. Thread-safe: every
// line is written by one write under the logger's own lock.
namespace tallisk::log {

enum class Level : int { Disable = 0, Fatal = 1, Error = 2, Warn = 3, Info = 4, Debug = 5 };

// The level named by a LOG_LEVEL text, compared after Unicode lower-casing; any text that names
// no level selects Disable.
Level LevelFromName(std::string_view name);

void SetLevel(Level level);
Level GetLevel();

// Writes one message at `level`. A fatal message that is written ends the process with status 1;
// at level Disable nothing is written and the caller carries on.
void Write(Level level, std::string_view text);

// Redirects the output (tests only): the file descriptor and whether titles are coloured.
void SetOutputForTesting(int fd, bool colour);

template <class... A>
void Fatal(std::string_view format, const A&... a) {
  if (GetLevel() >= Level::Fatal) Write(Level::Fatal, Format(format, a...));
}
template <class... A>
void Error(std::string_view format, const A&... a) {
  if (GetLevel() >= Level::Error) Write(Level::Error, Format(format, a...));
}
template <class... A>
void Warn(std::string_view format, const A&... a) {
  if (GetLevel() >= Level::Warn) Write(Level::Warn, Format(format, a...));
}
template <class... A>
void Info(std::string_view format, const A&... a) {
  if (GetLevel() >= Level::Info) Write(Level::Info, Format(format, a...));
}
template <class... A>
void Debug(std::string_view format, const A&... a) {
  if (GetLevel() >= Level::Debug) Write(Level::Debug, Format(format, a...));
}

}  // namespace tallisk::log
