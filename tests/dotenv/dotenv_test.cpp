/*
 * Checks how dotenv text becomes variables, one layer at a time. Single lines go straight to
 * parseLine and isIgnoredLine; whole texts go through ParseText, which hands Parse a descriptor;
 * and the DotenvFiles fixture writes files for readFile, loadFile and Load, whose effect is then
 * read from the process environment. Expansion sees only keys from earlier lines of the same text.
 * Because the environment belongs to the whole process, tests that set variables need the fixture,
 * which saves and restores it.
 */
#include "dotenv/dotenv.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tallisk::dotenv {
namespace {

using namespace std::literals;

// Parses `text` as the content of a file.
Result<EnvMap> ParseText(std::string_view text) {
  const int fd = memfd_create("dotenv", MFD_CLOEXEC);
  if (fd < 0) return Fail("memfd_create failed");
  // write may take fewer bytes than asked, so the loop goes on with the rest; empty text writes
  // nothing.
  for (std::string_view rest = text; !rest.empty();) {
    const ssize_t n = write(fd, rest.data(), rest.size());
    if (n <= 0) {
      close(fd);
      return Fail("write failed");
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // The writes left the offset at the end, where a read would find nothing.
  lseek(fd, 0, SEEK_SET);
  Result<EnvMap> parsed = Parse(fd);
  close(fd);
  return parsed;
}

// Null means the variable is not set, which the tests tell apart from an empty value.
const char* Get(const char* name) { return std::getenv(name); }

// Gives each test a scratch directory and puts the whole process environment back afterwards.
class DotenvFiles : public testing::Test {
 protected:
  void SetUp() override {
    // Copied before the names below are unset, so that TearDown can bring back the values the
    // process started with.
    for (char** entry = environ; *entry != nullptr; ++entry) saved_.emplace_back(*entry);
    std::string pattern = (std::filesystem::temp_directory_path() / "dotenv-XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs a writable string; dir_ takes the finished
    // name afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    for (const char* name : {"TLSK_A", "TLSK_B", "TLSK_C", "TLSK_OK", "TLSK_V", "TLSK_X"}) {
      // Load leaves existing variables alone, so an inherited value would hide what a file sets.
      unsetenv(name);
    }
  }
  void TearDown() override {
    // Clearing first removes names that a test added; setting the saved ones again would leave
    // those behind.
    clearenv();
    for (const std::string& entry : saved_) {
      // Split at the first equals sign, since a value may hold more of them: A=b=c gives A and
      // b=c.
      const std::size_t eq = entry.find('=');
      if (eq == std::string::npos) continue;
      setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1);
    }
    std::filesystem::remove_all(dir_);
  }

  // Returns the path, ready to pass to Load. The length comes from the view, so content may hold
  // NUL bytes. ASSERT needs a void function, hence EXPECT.
  std::string Write(const std::string& name, std::string_view content) {
    std::string path = (dir_ / name).string();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    return path;
  }

  std::filesystem::path dir_;
  std::vector<std::string> saved_;
};

// An empty error means the line must parse to key and value; otherwise it must fail with exactly
// this message, and key and value are not looked at.
struct LineCase {
  std::string_view line;
  std::string_view key;
  std::string_view value;
  std::string_view error = {};
};

TEST(ParseLine, SingleLinesGiveKeyAndValue) {
  // The first = or : outside a comment separates, so A:B=C gives the key A and the value B=C.
  // Hashes cut a line into pieces, and later pieces are kept only while a quote is open: 1 # first
  // # don't # last loses just the piece first, as the quote in don't stays open. Inside double
  // quotes, backslash n and backslash r become control characters, while backslash t loses only
  // its backslash. Literals with a NUL need the sv suffix, because a plain one would end there.
  const LineCase cases[] = {
      {"NAME=value", "NAME", "value"},
      {"export  NAME  =  value", "NAME", "value"},
      {"exportNAME=1", "exportNAME", "1"},
      {"export=1", "export", "1"},
      {"export export NAME=1", "export NAME", "1"},
      {"\texport\t NAME\t=1", "NAME", "1"},
      {"NAME: value", "NAME", "value"},
      {"A:B=C", "A", "B=C"},
      {"NAME=a=b", "NAME", "a=b"},
      {"URL=https://host:1280/x", "URL", "https://host:1280/x"},
      {"my key=1", "my key", "1"},
      {"NAME=", "NAME", ""},
      {"=value", "", "value"},
      // Key white space is ASCII only and excludes vertical tab; values trim all of Unicode's.
      {"NAME\v=1", "NAME\v", "1"},
      {"\u00A0NAME\u00A0=1", "\u00A0NAME\u00A0", "1"},
      {"NAME=\u00A0value\u3000\u0085", "NAME", "value"},
      {"NAME=\v value \v", "NAME", "value"},
      {"NAME=x\r", "NAME", "x"},
      {"NAME=\u200Bx", "NAME", "\u200Bx"},
      // Comments.
      {"NAME=#", "NAME", ""},
      {"NAME=a#b", "NAME", "a"},
      {"NAME=\"a#b\" # note", "NAME", "a#b"},
      {"NAME='a#b'", "NAME", "a#b"},
      {"NAME=\"a # b # c\"", "NAME", "a # b # c"},
      {"NAME=x # it's here", "NAME", "x # it's here"},
      {"NAME=1 # first # don't # last", "NAME", "1 # don't # last"},
      {"NAME=\"x\" # say \"hi", "NAME", "\"x\" # say \"hi"},
      {"NAME'#=1", "NAME'#", "1"},
      // Quotes and escapes.
      {"NAME=\"a\\nb\"", "NAME", "a\nb"},
      {"NAME=\"a\\rb\"", "NAME", "a\rb"},
      {"NAME=\"a\\tb\"", "NAME", "atb"},
      {"NAME=\"a\\\\nb\"", "NAME", "a\\nb"},
      {"NAME=\"say \\\"hi\\\"\"", "NAME", "say \"hi\""},
      {"NAME=\"end\\\"", "NAME", "end\\"},
      {"NAME=\"\\\\\\\\\"", "NAME", "\\\\"},
      {"NAME=a\\nb", "NAME", "a\\nb"},
      {"NAME=\\\\\\\\", "NAME", "\\\\\\\\"},
      {"NAME=\"  padded  \"", "NAME", "  padded  "},
      {"NAME='$X'", "NAME", "$X"},
      {"NAME='it's'", "NAME", "it's"},
      {"NAME=\"", "NAME", "\""},
      {"NAME='", "NAME", "'"},
      {"NAME=\"\"", "NAME", ""},
      {"NAME=''", "NAME", ""},
      {"NAME=\"\"\"", "NAME", "\""},
      {"NAME=$(X)", "NAME", "$(X)"},
      // Bytes outside UTF-8 are single characters, and NUL is an ordinary byte here.
      {"NAME='\xff\xfe'", "NAME", "\xff\xfe"},
      {"NAME=\"\\\xff\"", "NAME", "\xff"},
      {"NAME=\"\\\u00e9\"", "NAME", "\u00e9"},
      {"\xffKEY\xc3=\xc3\x28", "\xffKEY\xc3", "\xc3\x28"},
      {"NAME=a\0b"sv, "NAME", "a\0b"sv},
      {"A\0B=1"sv, "A\0B"sv, "1"},
      // No separator outside a comment rejects the line.
      {"NAME", "", "", "Can't separate key from value"},
      {"export NAME", "", "", "Can't separate key from value"},
      {"NAME#X=1", "", "", "Can't separate key from value"},
      {"\"'\"'\"", "", "", "Can't separate key from value"},
      {"\\\\\\\\", "", "", "Can't separate key from value"},
      {"", "", "", "zero length string"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.line)));
    const Result<KeyValue> got = parseLine(c.line, {});
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->key, c.key);
    EXPECT_EQ(got->value, c.value);
  }
}

TEST(IsIgnoredLine, BlankAndCommentLinesAfterUnicodeTrimming) {
  // Only the first character left after trimming counts, so a hash later in the line does not make
  // it a comment. U+200B is not white space in Unicode and stays in front of the hash, as do a NUL
  // and bytes that are not valid UTF-8.
  const struct {
    std::string_view line;
    bool ignored;
  } cases[] = {
      {"", true},          {" \t\r\v\f", true},    {"# note", true}, {"  \t# note", true},
      {"\u00A0#x", true},  {"\u3000\u2028", true}, {"\u0085", true}, {"A=1", false},
      {" A=1 # x", false}, {"\u200B#", false},     {"\xff#", false}, {"\xc2#", false},
      {"\0#"sv, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isIgnoredLine(c.line), c.ignored) << testing::PrintToString(std::string(c.line));
  }
}

TEST(Parse, LinesSeeOnlyKeysOfEarlierLines) {
  // An unknown name expands to nothing, so DATA=$BASE/data placed before BASE gives /data. In $A_1
  // the name is A_1, not A. A closing brace right after a name is taken even without an opening
  // one: with A=1, $A}x gives 1x, and ${A}} keeps one brace. Lower-case $a stays as text. After
  // A=x, the line A=$A-y still sees x and stores x-y.
  const struct {
    std::string_view text;
    EnvMap want;
  } cases[] = {
      {"BASE=/srv\nDATA=$BASE/data\nLOGS=${BASE}/logs\n",
       {{"BASE", "/srv"}, {"DATA", "/srv/data"}, {"LOGS", "/srv/logs"}}},
      {"DATA=$BASE/data\nBASE=/srv\n", {{"DATA", "/data"}, {"BASE", "/srv"}}},
      {"A=1\nB=$A_1\n", {{"A", "1"}, {"B", ""}}},
      {"A=x\nA=$A-y\n", {{"A", "x-y"}}},
      {"A=1\nA=2\n", {{"A", "2"}}},
      {"A=1\nB=\\$A\n", {{"A", "1"}, {"B", "$A"}}},
      {"A=1\nB=\"\\$A\"\n", {{"A", "1"}, {"B", "$A"}}},
      {"A=1\nB=\"\\\\$A\"\n", {{"A", "1"}, {"B", "$A"}}},
      {"A=1\nB=${A\n", {{"A", "1"}, {"B", "1"}}},
      {"A=1\nB=$A}x\n", {{"A", "1"}, {"B", "1x"}}},
      {"A=1\nB=${A}}\n", {{"A", "1"}, {"B", "1}"}}},
      {"A=1\nB=$a\n", {{"A", "1"}, {"B", "$a"}}},
      {"A=1\nB=${}$ $\n", {{"A", "1"}, {"B", "${}$ $"}}},
      {"A=1\nB=$A$A${A}\n", {{"A", "1"}, {"B", "111"}}},
      {"A=1\nB='$A'\n", {{"A", "1"}, {"B", "$A"}}},
      {"A=a b\nB=\"[$A]\\n\"\n", {{"A", "a b"}, {"B", "[a b]\n"}}},
      // A substituted value is not expanded again.
      {"X=1\nA='$X'\nB=$A\n", {{"X", "1"}, {"A", "$X"}, {"B", "$X"}}},
      // "$(" is never looked up nor run.
      {"A=1\nB=$(A)\n", {{"A", "1"}, {"B", "$(A)"}}},
      {"A=1\nB=\\$(A)\n", {{"A", "1"}, {"B", "$(A)"}}},
      {"A=1\nB=\"$(A)x\"\n", {{"A", "1"}, {"B", "$(A)x"}}},
      {"B=$(rm -rf /)\n", {{"B", "$(rm -rf /)"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const Result<EnvMap> got = ParseText(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, c.want);
  }
}

TEST(Parse, LineEndsAndSkippedLines) {
  // A carriage return counts as part of the line end before a line feed or at the end of the text;
  // inside a line it is data, even in a key.
  const struct {
    std::string_view text;
    EnvMap want;
  } cases[] = {
      {"", {}},
      {"\n\n", {}},
      {"A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"A=1\nB=2", {{"A", "1"}, {"B", "2"}}},
      {"A=1\r\nB='2'\r", {{"A", "1"}, {"B", "2"}}},
      {"A=\"x\ry\"\r\n", {{"A", "x\ry"}}},
      {"A\rB=1\n", {{"A\rB", "1"}}},
      {"\n  \n\t# comment\n# X\n\u00A0\nA=1\n  # B=2\n", {{"A", "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    const Result<EnvMap> got = ParseText(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, c.want);
  }
}

TEST(Parse, OneBadLineRejectsTheWholeStreamNamingItsNumber) {
  // Parse returns either a map or an error, so the good lines before a bad one are not handed out.
  // A last line without a line feed is numbered like the others.
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"A=1\nNAME\nB=2\n", "line 2: Can't separate key from value"},
      {"A=1\nexport NAME\n", "line 2: Can't separate key from value"},
      {"NAME#X=1\n", "line 1: Can't separate key from value"},
      // Blank and comment lines count; the first bad line is the one named.
      {"# head\n\nA=1\r\nB\nC\n", "line 4: Can't separate key from value"},
      {"A=1\nB=2\nlast", "line 3: Can't separate key from value"},
  };
  for (const auto& c : cases) {
    const Result<EnvMap> got = ParseText(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().message, c.error) << c.text;
  }
}

TEST(Parse, LinesOf65536BytesOrMoreFail) {
  // Two characters are replaced, not added, so the line keeps its length: 65535 bytes leave a
  // value of 65533.
  const auto line = [](std::size_t bytes) { return std::string(bytes, 'x').replace(0, 2, "A="); };
  // The line feed is not counted but a carriage return before it is: 65534 bytes and a carriage
  // return make 65535 and pass, 65535 and a carriage return make 65536 and fail.
  const struct {
    std::string text;
    std::size_t value_size;  // 0: reading fails at line `bad`
    int bad = 0;
  } cases[] = {
      {line(65535) + "\n", 65533},
      {line(65535), 65533},
      {line(65534) + "\r\n", 65532},  // 65535 bytes with its carriage return
      {"B=1\n" + line(65535) + "\nC=2\n", 65533},
      {line(65536) + "\n", 0, 1},
      {line(65536), 0, 1},
      {line(65535) + "\r\n", 0, 1},
      {"B=1\n" + line(100000) + "\nC=2\n", 0, 2},
      // An over-long line wins over an earlier bad line.
      {"NAME\n" + line(65536) + "\n", 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    const Result<EnvMap> got = ParseText(c.text);
    if (c.value_size == 0) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message,
                "line " + std::to_string(c.bad) + ": too long (65536 bytes or more)");
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(got->at("A"), std::string(c.value_size, 'x'));
    }
  }
}

TEST(Parse, LinesSpanningBufferRefillsAreWhole) {
  const auto key = [](int i) { return std::string(1, 'K').append(std::to_string(i)); };
  std::string text;
  for (int i = 0; i < 100000; ++i) {
    // About 1.3 MB in lines of 5 to 14 bytes with alternating line ends, so a read that stops at a
    // fixed size will often cut a line, or a carriage return from its line feed.
    text.append(key(i)).append("=").append(std::to_string(i)).append(i % 2 ? "\r\n" : "\n");
  }
  const Result<EnvMap> got = ParseText(text);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  ASSERT_EQ(got->size(), 100000u);
  // The step is odd, so the sampled lines alternate between the two line ends.
  for (int i = 0; i < 100000; i += 997) {
    EXPECT_EQ(got->at(key(i)), std::to_string(i));
  }
}

TEST(Parse, ByteSoupNeverCrashes) {
  // Each either parses or fails with one of the loader's errors.
  std::string soup;
  // A fixed seed gives the same bytes on every run. Unsigned overflow wraps by definition, and the
  // bits from 16 up are taken because the low bits of such a generator repeat after few steps.
  unsigned state = 12345;
  for (int i = 0; i < 300000; ++i) {
    state = state * 1103515245u + 12345u;
    soup += static_cast<char>(state >> 16);
  }
  for (std::string_view text : {std::string_view(soup), "\"\"\"\"\"\"\n''''\n"sv, "\\\\\\\\\\\n"sv,
                                "A=\\\n"sv, "A=\"\\\"\n"sv, "\0\0=\0\n"sv, "A=$$$${{{(((\n"sv}) {
    const Result<EnvMap> got = ParseText(text);
    if (!got) {
      EXPECT_FALSE(got.error().message.empty());
    }
  }
}

// Each reason a file is not used, told apart from a missing file, which alone is not a problem.
TEST_F(DotenvFiles, ReadFailuresAreErrorsWithTheirCause) {
  const std::string file = Write("f", "A=1\n");
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Only the path that does not exist is marked missing; one that goes on below a regular file
  // fails as Not a directory and counts as a problem. The s suffix keeps the NUL inside the
  // string, so readFile receives the full name.
  const struct {
    std::string path;
    std::string cause;
    bool missing;
  } cases[] = {
      {(dir_ / "missing").string(), "No such file or directory", true},
      {dir_.string(), "not a regular file", false},
      {fifo, "not a regular file", false},  // and the open does not wait for a writer
      {file + "/sub", "Not a directory", false},
      {file + "\0ignored"s, "the file name contains NUL", false},  // would open `file`
      {Write("bad", "A=1\n\nB\n"), "line 3: Can't separate key from value", false},
      // Reading address 0 of the own memory fails with an I/O error even for root.
      {"/proc/self/mem", "read: Input/output error", false},
  };
  for (const auto& c : cases) {
    const LoadResult<EnvMap> got = readFile(c.path);
    ASSERT_FALSE(got.has_value()) << c.path;
    EXPECT_EQ(got.error().file, c.path);
    EXPECT_EQ(got.error().cause, c.cause) << c.path;
    EXPECT_EQ(got.error().missing, c.missing) << c.path;
  }
  EXPECT_TRUE(readFile(file).has_value());
}

TEST_F(DotenvFiles, UnopenableFileSetsNothing) {
  // open(2) refuses a socket's path even to root.
  const std::string socket_path = (dir_ / "socket").string();
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  // Zeroed first, because copy adds no terminator; the strict size check below leaves room for at
  // least one NUL.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);

  const std::string good = Write("good", "TLSK_A=1\n");
  // Load stops at the socket, so the good file after it is not applied either.
  const std::string files[] = {socket_path, good};
  EXPECT_FALSE(Load(files).has_value());
  close(listener);
  EXPECT_EQ(Get("TLSK_A"), nullptr);

  if (geteuid() != 0) {  // root reads files regardless of their mode
    const std::string locked = Write("locked", "TLSK_B=1\n");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    const std::string locked_files[] = {locked};
    EXPECT_FALSE(Load(locked_files).has_value());
    EXPECT_EQ(Get("TLSK_B"), nullptr);
  }
}

TEST_F(DotenvFiles, ExistingVariablesWinEvenWhenEmpty) {
  setenv("TLSK_A", "orig", 1);
  // Set but empty is different from not set: only TLSK_C, absent before, takes the value from the
  // file.
  setenv("TLSK_B", "", 1);
  const std::string files[] = {Write("f", "TLSK_A=new\nTLSK_B=new\nTLSK_C=fresh\n")};
  ASSERT_TRUE(Load(files).has_value());
  EXPECT_STREQ(Get("TLSK_A"), "orig");
  EXPECT_STREQ(Get("TLSK_B"), "");
  EXPECT_STREQ(Get("TLSK_C"), "fresh");
}

TEST_F(DotenvFiles, OverloadReplacesExistingVariables) {
  setenv("TLSK_A", "orig", 1);
  // The true makes the file win over variables already set, which Load would keep.
  ASSERT_TRUE(loadFile(Write("f", "TLSK_A=new\nTLSK_B=2\n"), true).has_value());
  EXPECT_STREQ(Get("TLSK_A"), "new");
  EXPECT_STREQ(Get("TLSK_B"), "2");
}

TEST_F(DotenvFiles, FirstFileThatSetsANameWins) {
  // Follows from existing variables winning: once the first file has set TLSK_A, the name exists
  // when the second is applied.
  const std::string files[] = {Write("one", "TLSK_A=1\n"), Write("two", "TLSK_A=2\nTLSK_B=2\n")};
  ASSERT_TRUE(Load(files).has_value());
  EXPECT_STREQ(Get("TLSK_A"), "1");
  EXPECT_STREQ(Get("TLSK_B"), "2");
}

TEST_F(DotenvFiles, BadFileSetsNothingAndStopsLaterFiles) {
  // A file that fails sets nothing, so TLSK_B stays unset although its own line is good. What the
  // first file set is not undone, and the third is not applied.
  const std::string files[] = {Write("one", "TLSK_A=1\n"), Write("two", "TLSK_B=2\nNAME\n"),
                               Write("three", "TLSK_C=3\n")};
  const LoadResult<void> loaded = Load(files);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().file, files[1]);
  EXPECT_EQ(loaded.error().cause, "line 2: Can't separate key from value");
  EXPECT_FALSE(loaded.error().missing);
  EXPECT_STREQ(Get("TLSK_A"), "1");
  EXPECT_EQ(Get("TLSK_B"), nullptr);
  EXPECT_EQ(Get("TLSK_C"), nullptr);
}

TEST_F(DotenvFiles, OverLongLineSetsNothing) {
  // The second line has 7 + 70000 bytes, over the limit, and the valid first line is dropped with
  // it.
  const std::string files[] = {Write("f", "TLSK_A=1\nTLSK_B=" + std::string(70000, 'x') + "\n")};
  EXPECT_FALSE(Load(files).has_value());
  EXPECT_EQ(Get("TLSK_A"), nullptr);
}

TEST_F(DotenvFiles, ExpansionDoesNotReadTheProcessEnvironment) {
  setenv("TLSK_X", "/root", 1);
  // TLSK_X is set in the process but by no earlier line of the file, so it expands to nothing.
  const std::string files[] = {Write("f", "TLSK_B=$TLSK_X\n")};
  ASSERT_TRUE(Load(files).has_value());
  EXPECT_STREQ(Get("TLSK_B"), "");
  EXPECT_STREQ(Get("TLSK_X"), "/root");
}

TEST_F(DotenvFiles, NamesTheEnvironmentCannotHoldAreSkippedSilently) {
  // The sv suffix keeps the bytes after each NUL. Load still succeeds, and the entries it cannot
  // apply do not keep TLSK_OK after them from being set.
  const std::string files[] = {Write("f", "=empty\nTLSK_A\0TAIL=cut\nTLSK_V=a\0b\nTLSK_OK=1\n"sv)};
  ASSERT_TRUE(Load(files).has_value());
  EXPECT_STREQ(Get("TLSK_OK"), "1");
  EXPECT_EQ(Get("TLSK_A"), nullptr);  // not the name cut at its NUL
  EXPECT_EQ(Get("TLSK_V"), nullptr);  // nor a value cut at its NUL
  for (char** entry = environ; *entry != nullptr; ++entry) {
    EXPECT_NE(**entry, '=') << *entry;
  }
}

TEST_F(DotenvFiles, WithoutNamesLoadsDotEnvOfTheWorkingDirectory) {
  const std::filesystem::path before = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is put back before the first ASSERT:
  // a failed one returns early and would leave the process in a directory that TearDown deletes.
  std::filesystem::current_path(dir_);
  const LoadResult<void> missing = Load();
  Write(".env", "TLSK_A=from-dotenv\n");
  const LoadResult<void> loaded = Load();
  std::filesystem::current_path(before);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().missing);
  EXPECT_EQ(missing.error().file, ".env");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().cause;
  EXPECT_STREQ(Get("TLSK_A"), "from-dotenv");
}

TEST_F(DotenvFiles, BlankAndCommentFilesSucceedAndSetNothing) {
  // Copies the environment in its own order, so equal copies mean that nothing was added, removed
  // or changed.
  const auto entries = [] {
    std::vector<std::string> all;
    for (char** entry = environ; *entry != nullptr; ++entry) all.emplace_back(*entry);
    return all;
  };
  const std::vector<std::string> before = entries();
  const std::string files[] = {Write("empty", ""), Write("comments", "# TLSK_A=1\n\n  \n")};
  ASSERT_TRUE(Load(files).has_value());
  EXPECT_EQ(entries(), before);
}

}  // namespace
}  // namespace tallisk::dotenv
