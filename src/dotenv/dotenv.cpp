#include "dotenv/dotenv.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>

namespace tallisk::dotenv {
namespace {

// A line must fit into this buffer together with its line feed.
constexpr std::size_t kLineBuffer = 65536;

// Every byte is one character, so a byte outside valid UTF-8 matches "." like any other (RE2's
// UTF-8 mode would not match it at all). On valid UTF-8 the results are the same as a UTF-8
// reading: the patterns only treat ASCII bytes specially, and the bytes after the first of a
// multi-byte character are never ASCII.
RE2::Options ByteWise() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  return options;
}

// Named as the loader's documentation names its patterns.
struct Patterns {
  RE2 exportRegex{R"re(^\s*(?:export\s+)?(.*?)\s*$)re", ByteWise()};
  RE2 singleQuotesRegex{R"re(\A'(.*)'\z)re", ByteWise()};
  RE2 doubleQuotesRegex{R"re(\A"(.*)"\z)re", ByteWise()};
  RE2 escapeRegex{R"re(\\.)re", ByteWise()};
  RE2 unescapeCharsRegex{R"re(\\([^$]))re", ByteWise()};
  RE2 expandVarRegex{R"re((\\)?(\$)(\()?\{?([A-Z0-9_]+)?\}?)re", ByteWise()};
};

const Patterns& CompiledPatterns() {
  static const Patterns kCompiled;
  return kCompiled;
}

// The characters with the Unicode White_Space property beyond ASCII, in UTF-8.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view TrimSpace(std::string_view text) {
  for (bool trimmed = true; trimmed && !text.empty();) {
    trimmed = IsAsciiSpace(text.front());
    if (trimmed) {
      text.remove_prefix(1);
      continue;
    }
    for (std::string_view space : kWideSpaces) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        trimmed = true;
        break;
      }
    }
  }
  // A suffix match is a whole character: the sequences start with a lead byte, which can never
  // be the continuation of an earlier character.
  for (bool trimmed = true; trimmed && !text.empty();) {
    trimmed = IsAsciiSpace(text.back());
    if (trimmed) {
      text.remove_suffix(1);
      continue;
    }
    for (std::string_view space : kWideSpaces) {
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        trimmed = true;
        break;
      }
    }
  }
  return text;
}

// Drops comments: a stretch between two "#" is kept when it is the first one or when an unpaired
// quote opened before it (or in it) is still open.
std::string DropComments(std::string_view line) {
  std::string kept;
  bool quotes_are_open = false;
  for (std::size_t start = 0, index = 0;; ++index) {
    const std::size_t hash = line.find('#', start);
    const std::string_view segment = line.substr(start, hash - start);
    const bool lone_quote =
        std::ranges::count(segment, '"') == 1 || std::ranges::count(segment, '\'') == 1;
    if (lone_quote) quotes_are_open = !quotes_are_open;
    if (lone_quote || index == 0 || quotes_are_open) {
      if (index > 0) kept += '#';
      kept += segment;
    }
    if (hash == std::string_view::npos) return kept;
    start = hash + 1;
  }
}

// Replaces every match of `re` in `text`, left to right, by what `replace` appends for it.
template <class Replace>
std::string ReplaceEach(std::string_view text, const RE2& re, Replace replace) {
  std::array<re2::StringPiece, 5> groups;
  const int count = 1 + re.NumberOfCapturingGroups();
  assert(count <= static_cast<int>(groups.size()));
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size() &&
         re.Match(text, pos, text.size(), RE2::UNANCHORED, groups.data(), count)) {
    const auto at = static_cast<std::size_t>(groups[0].data() - text.data());
    out.append(text.substr(pos, at - pos));
    replace(groups, out);
    assert(!groups[0].empty());  // neither pattern matches the empty text
    pos = at + groups[0].size();
  }
  out.append(text.substr(pos));
  return out;
}

// Owns an open file descriptor.
struct FileDescriptor {
  int fd;
  explicit FileDescriptor(int descriptor) : fd(descriptor) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { ::close(fd); }
};

std::string SystemMessage(int error) { return std::generic_category().message(error); }

}  // namespace

LoadResult<void> Load(std::span<const std::string> filenames) {
  static const std::string kDefault[] = {".env"};
  if (filenames.empty()) filenames = kDefault;
  const std::string* current = nullptr;
  try {
    for (const std::string& filename : filenames) {
      current = &filename;
      if (LoadResult<void> loaded = loadFile(filename, false); !loaded) return loaded;
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(
        LoadError{current != nullptr ? *current : std::string(), "not enough memory to load it"});
  }
  return {};
}

LoadResult<void> loadFile(const std::string& filename, bool overload) {
  LoadResult<EnvMap> env_map = readFile(filename);
  if (!env_map) return std::unexpected(std::move(env_map.error()));

  std::set<std::string, std::less<>> current_env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    current_env.emplace(variable.substr(0, variable.find('=')));
  }
  constexpr std::string_view kRefusedInName("=\0", 2);
  for (const auto& [key, value] : *env_map) {
    if (!overload && current_env.contains(key)) continue;
    if (key.empty() || key.find_first_of(kRefusedInName) != std::string::npos ||
        value.find('\0') != std::string::npos) {
      continue;
    }
    // A refusal (out of memory) is skipped like the names above.
    // NOLINTNEXTLINE(concurrency-mt-unsafe): Load runs before any other thread starts
    (void)::setenv(key.c_str(), value.c_str(), 1);
  }
  return {};
}

LoadResult<EnvMap> readFile(const std::string& filename) {
  const auto failed = [&filename](std::string cause, bool missing = false) {
    return std::unexpected(LoadError{filename, std::move(cause), missing});
  };
  // The system would open the path cut at the NUL, which is another file.
  if (filename.find('\0') != std::string::npos) return failed("the file name contains NUL");
  // Not blocking: a FIFO in its place would otherwise hold the start until a writer came.
  const int fd = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return failed(SystemMessage(errno), errno == ENOENT);
  const FileDescriptor file(fd);
  struct stat status {};
  if (::fstat(file.fd, &status) != 0) return failed(SystemMessage(errno));
  if (!S_ISREG(status.st_mode)) return failed("not a regular file");
  Result<EnvMap> parsed = Parse(file.fd);
  if (!parsed) return failed(std::move(parsed.error().message));
  return std::move(*parsed);
}

Result<EnvMap> Parse(int fd) {
  EnvMap env_map;
  // After a bad line the stream is still read to its end: a read error or an over-long line
  // anywhere takes precedence, as if every line had been split off before any was interpreted.
  std::optional<Error> line_error;
  std::size_t number = 0;  // of the line being taken, from 1
  const auto take = [&](std::string_view line) {
    ++number;
    if (line_error || isIgnoredLine(line)) return;
    Result<KeyValue> parsed = parseLine(line, env_map);
    if (!parsed) {
      line_error = Error{"line " + std::to_string(number) + ": " + parsed.error().message};
      return;
    }
    env_map.insert_or_assign(std::move(parsed->key), std::move(parsed->value));
  };

  std::string buffer(kLineBuffer, '\0');
  std::size_t end = 0;      // bytes in the buffer; the first is the start of a line
  std::size_t scanned = 0;  // bytes already searched for a line feed
  for (;;) {
    std::size_t begin = 0;
    while (const void* found = std::memchr(buffer.data() + scanned, '\n', end - scanned)) {
      const auto lf = static_cast<std::size_t>(static_cast<const char*>(found) - buffer.data());
      std::string_view line(buffer.data() + begin, lf - begin);
      if (line.ends_with('\r')) line.remove_suffix(1);
      take(line);
      begin = scanned = lf + 1;
    }
    std::memmove(buffer.data(), buffer.data() + begin, end - begin);
    end -= begin;
    scanned = end;
    if (end == kLineBuffer) {
      return Fail("line " + std::to_string(number + 1) + ": too long (65536 bytes or more)");
    }

    const ssize_t got = ::read(fd, buffer.data() + end, kLineBuffer - end);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Fail("read: " + SystemMessage(errno));
    }
    if (got == 0) break;
    end += static_cast<std::size_t>(got);
  }
  if (end > 0) take(std::string_view(buffer.data(), end));
  if (line_error) return std::unexpected(std::move(*line_error));
  return env_map;
}

bool isIgnoredLine(std::string_view line) {
  const std::string_view trimmed = TrimSpace(line);
  return trimmed.empty() || trimmed.front() == '#';
}

Result<KeyValue> parseLine(std::string_view line, const EnvMap& env_map) {
  if (line.empty()) return Fail("zero length string");
  std::string uncommented;
  if (line.find('#') != std::string_view::npos) {
    uncommented = DropComments(line);
    line = uncommented;
  }
  // npos is the largest size, so this is whichever of the two comes first.
  const std::size_t separator = std::min(line.find('='), line.find(':'));
  if (separator == std::string_view::npos) return Fail("Can't separate key from value");

  KeyValue result;
  const bool matched =
      RE2::PartialMatch(line.substr(0, separator), CompiledPatterns().exportRegex, &result.key);
  // Only a line feed inside the key can defeat the pattern, and lines never hold one.
  assert(matched);
  (void)matched;
  result.value = parseValue(line.substr(separator + 1), env_map);
  return result;
}

std::string parseValue(std::string_view value, const EnvMap& env_map) {
  value = TrimSpace(value);
  if (value.size() < 2) return std::string(value);

  const Patterns& p = CompiledPatterns();
  re2::StringPiece inner;
  if (RE2::PartialMatch(value, p.singleQuotesRegex, &inner)) return std::string(inner);
  if (!RE2::PartialMatch(value, p.doubleQuotesRegex, &inner))
    return expandVariables(value, env_map);

  std::string text = ReplaceEach(inner, p.escapeRegex, [](const auto& pair, std::string& out) {
    const char escaped = pair[0][1];
    if (escaped == 'n') {
      out += '\n';
    } else if (escaped == 'r') {
      out += '\r';
    } else {
      out.append(pair[0].data(), pair[0].size());
    }
  });
  RE2::GlobalReplace(&text, p.unescapeCharsRegex, R"(\1)");
  return expandVariables(text, env_map);
}

std::string expandVariables(std::string_view text, const EnvMap& env_map) {
  return ReplaceEach(text, CompiledPatterns().expandVarRegex,
                     [&](const auto& groups, std::string& out) {
                       const std::string_view reference = groups[0];
                       const bool escaped = !groups[1].empty();
                       const bool parenthesis = !groups[3].empty();
                       const std::string_view name = groups[4];
                       if (escaped) {
                         out.append(reference.substr(1));
                       } else if (parenthesis || name.empty()) {
                         out.append(reference);
                       } else if (const auto found = env_map.find(name); found != env_map.end()) {
                         out.append(found->second);
                       }
                     });
}

}  // namespace tallisk::dotenv
