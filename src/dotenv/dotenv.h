#pragma once

#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"

// Loads environment files ("KEY=value" lines, ".env" by default) into the process environment.
// A variable the environment already has, even with an empty value, is never overridden, so the
// real environment wins over the file. A single bad line rejects its whole file.
//
// Line format: blank lines and lines starting with "#" are skipped; key and value are separated by
// the first "=" or the first ":", whichever comes first; "export " before the key is dropped; a
// "#" starts a comment unless an unpaired quote in its stretch keeps it; a value in single quotes
// is literal, one in double quotes takes the escapes \n and \r and drops other backslashes (except
// before "$"); unquoted and double-quoted values expand $NAME, ${NAME} and $NAME} from the keys of
// earlier lines of the same file only (never from the process environment), \$ keeps a "$".
//
// "$(": a reference whose "$" is followed by "(" is left exactly as written (an escaping backslash
// in front of it is still dropped). Nothing is looked up and nothing is ever run, so "$(A)" stays
// "$(A)" whether or not A is defined.
//
// Not thread-safe: Load changes the process environment and must run before other threads start.
namespace tallisk::dotenv {

// The keys and values of one file. A later line replaces the value of an earlier one.
using EnvMap = std::map<std::string, std::string, std::less<>>;

// Why a file was not used: it does not exist, or it exists and cannot be used (cannot be read, is
// not a regular file, holds a line that cannot be parsed).
struct LoadError {
  std::string file;      // as named
  std::string cause;     // "Permission denied", "line 3: Can't separate key from value", ...
  bool missing = false;  // there is no such file
};

template <class T>
using LoadResult = std::expected<T, LoadError>;

// Loads each file in order (".env" in the working directory when none are given) without
// overriding variables already set. Stops at the first error; files before it stay applied.
[[nodiscard]] LoadResult<void> Load(std::span<const std::string> filenames = {});

// The module's internal steps, public so that tests reach them.

// Reads one file and sets its variables: only the absent ones unless `overload`. Names the
// environment cannot hold (empty, with "=" or NUL) and values with NUL are skipped silently.
[[nodiscard]] LoadResult<void> loadFile(const std::string& filename, bool overload);

// Opens a regular file and parses it.
[[nodiscard]] LoadResult<EnvMap> readFile(const std::string& filename);

// Reads `fd` to its end and interprets its lines. Any line of 65536 bytes or more (its line feed
// not counted) or any read error fails the whole stream, even after a bad line. A line's error
// names its number, counted from 1: "line 3: Can't separate key from value".
[[nodiscard]] Result<EnvMap> Parse(int fd);

// True for lines that are empty or a comment once Unicode white space is trimmed.
bool isIgnoredLine(std::string_view line);

struct KeyValue {
  std::string key;
  std::string value;
};

// `envMap` holds the lines parsed so far; it is only read.
[[nodiscard]] Result<KeyValue> parseLine(std::string_view line, const EnvMap& env_map);

// `value` is the raw text after the separator.
std::string parseValue(std::string_view value, const EnvMap& env_map);

std::string expandVariables(std::string_view text, const EnvMap& env_map);

}  // namespace tallisk::dotenv
