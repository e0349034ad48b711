#include "log/logger.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <string>

#include "util/ascii.h"

namespace tallisk::log {
namespace {

struct Output {
  std::mutex mutex;  // one whole line per write
  int fd = STDOUT_FILENO;
  bool colour = false;
};

Output& TheOutput() {
  static Output* out = [] {
    auto* o = new Output;  // never destroyed: lines may be written while the process exits
    termios attributes{};
    o->colour = tcgetattr(STDOUT_FILENO, &attributes) == 0;
    return o;
  }();
  return *out;
}

// Created with the process, before main runs, so the terminal check happens at start.
[[maybe_unused]] const Output& kCreated = TheOutput();

std::atomic<Level> current{Level::kInfo};

struct Title {
  std::string_view text;
  std::string_view colour;
};

Title TitleOf(Level level) {
  switch (level) {
    case Level::kFatal:
      return {"[FTAL]", "41"};
    case Level::kError:
      return {"[ERRO]", "31"};
    case Level::kWarn:
      return {"[WARN]", "35"};
    case Level::kInfo:
      return {"[INFO]", "36"};
    case Level::kDebug:
      return {"[DBUG]", "33"};
    case Level::kDisable:
      break;
  }
  return {"", ""};
}

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Lower-cases one UTF-8 text by the Unicode simple mapping, as far as it can matter here: the
// level names are ASCII, so any other non-ASCII letter can only make the text match nothing.
// U+0130 and U+212A are the two non-ASCII letters whose lower case is ASCII.
bool LowerAsciiOnly(std::string_view in, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size();) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out.push_back(util::AsciiLower(in[i]));
      ++i;
    } else if (in.substr(i, 2) == "\xc4\xb0") {  // U+0130 LATIN CAPITAL LETTER I WITH DOT ABOVE
      out.push_back('i');
      i += 2;
    } else if (in.substr(i, 3) == "\xe2\x84\xaa") {  // U+212A KELVIN SIGN
      out.push_back('k');
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<Level> LevelFromName(std::string_view name) {
  struct Entry {
    std::string_view name;
    Level level;
  };
  static constexpr Entry kNames[] = {
      {"disable", Level::kDisable}, {"disabled", Level::kDisable}, {"fatal", Level::kFatal},
      {"error", Level::kError},     {"warn", Level::kWarn},        {"warning", Level::kWarn},
      {"info", Level::kInfo},       {"debug", Level::kDebug},
  };
  std::string lower;
  if (!LowerAsciiOnly(name, lower)) return std::nullopt;
  for (const auto& e : kNames) {
    if (lower == e.name) return e.level;
  }
  return std::nullopt;
}

void SetLevel(Level level) { current.store(level, std::memory_order_relaxed); }

Level GetLevel() { return current.load(std::memory_order_relaxed); }

void SetOutputForTesting(int fd, bool colour) {
  Output& out = TheOutput();
  std::lock_guard lock(out.mutex);
  out.fd = fd;
  out.colour = colour;
}

void WriteFatal(std::string_view text) {
  Write(Level::kFatal, text);
  _exit(1);  // not reached: Write ends the process at a fatal message
}

void Write(Level level, std::string_view text) {
  // A fatal condition silenced by the log level must still not look like success.
  if (level == Level::kFatal && GetLevel() < level) _exit(1);
  if (level == Level::kDisable || GetLevel() < level) return;
  Output& out = TheOutput();
  const Title title = TitleOf(level);

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  const std::size_t stamp_len = std::strftime(stamp, sizeof stamp, " %Y/%m/%d %H:%M ", &local);

  std::string line;
  line.reserve(text.size() + 40);
  {
    std::lock_guard lock(out.mutex);
    if (out.colour) {
      line += "\x1b[";
      line += title.colour;
      line += 'm';
      line += title.text;
      line += "\x1b[0m";
    } else {
      line += title.text;
    }
    line.append(stamp, stamp_len);
    line += text;
    line += '\n';
    WriteAll(out.fd, line);
  }
  if (level == Level::kFatal) _exit(1);  // the line is out; nothing else may run
}

}  // namespace tallisk::log
