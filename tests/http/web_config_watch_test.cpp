/*
 * Exercises the reloading of a web configuration and its certificate files while a server would be
 * running. The fixture writes files into a directory of its own and hands the watch a stat
 * function that reports a counter instead of real file data, so each write is a visible change.
 * Most tests call Poll by hand: one call notices a change, and a later one reads the files once
 * they have stood still in between. Current then gives either the new version or, after a failed
 * load, the same object as before. The last test lets the watch run its own thread against several
 * readers.
 */
#include "http/web_config_watch.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include "support/log_capture.h"

namespace tallisk::http {
namespace {

namespace fs = std::filesystem;
// Certificates and keys are copied from here, never changed in place. The build has to define the
// path.
const fs::path kData = TALLISK_WEB_TESTDATA;

// A directory with a configuration and copies of the certificates it names. Files change
// through Write, which also moves the file's stamp on, so no test depends on the file system's
// time resolution.
class WatchTest : public ::testing::Test {
 protected:
  // Process id and test name make the directory unique, so tests running side by side do not
  // disturb each other. Certificate and key are in place before any test loads web.yml, which
  // names them.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tallisk-watch-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    Copy("server.pem", "cert.pem");
    Copy("server.key", "key.pem");
    Write("web.yml", kTLS);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static constexpr const char* kTLS =
      "tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n";

  // Replaces the file whole, as a careful operator does (write aside, then rename).
  // A key is written for its owner alone, as a key must be (others' reading it is warned about).
  void Write(const std::string& name, const std::string& text, bool secret = false) {
    // The temporary stream is closed at the end of the statement, so the text is complete before
    // the rename.
    std::ofstream(dir_ / (name + ".new"), std::ios::trunc) << text;
    if (secret)
      fs::permissions(dir_ / (name + ".new"), fs::perms::owner_read | fs::perms::owner_write);
    // Within one directory a rename swaps the file in one step: a reader on the watch thread finds
    // the old text or the new one, never a part.
    fs::rename(dir_ / (name + ".new"), dir_ / name);
    // The counter moves after the file is in place. A poll in between may see new text under the
    // old stamp and simply reads again later; in the reverse order it could record the new stamp
    // for the old text and miss the change.
    std::lock_guard lock(mutex_);
    ++versions_[dir_ / name];
  }
  void Copy(const char* from, const std::string& to) {
    std::ifstream in(kData / from);
    // The name of the source decides, not that of the target: server.key is written as key.pem and
    // still gets owner-only permissions.
    Write(to, std::string(std::istreambuf_iterator<char>(in), {}),
          std::string_view(from).ends_with(".key"));
  }
  // The function holds a pointer to the fixture, so a watch must be gone before the fixture is.
  // Watches are locals of the test bodies, which ensures that.
  StatFile Stat() {
    return [this](const fs::path& p) {
      std::lock_guard lock(mutex_);
      if (!fs::exists(p)) return FileStamp{.error = ENOENT};
      // The size is the number of writes, not of bytes: cert.pem has 1 after SetUp and 2 after the
      // next Copy, even if the contents were equal.
      return FileStamp{.size = static_cast<std::uint64_t>(versions_[p])};
    };
  }
  // The same stat function serves the first load and the watch, so that their stamps can be
  // compared.
  std::unique_ptr<WebConfigWatch> Watch() {
    auto initial = LoadActiveWebConfig(dir_ / "web.yml", Stat());
    EXPECT_TRUE(initial) << initial.error().message;
    return std::make_unique<WebConfigWatch>(dir_ / "web.yml", std::move(*initial), Stat());
  }

  fs::path dir_;
  // Guards versions_, which the test thread changes in Write while the watch thread reads it
  // through Stat.
  std::mutex mutex_;
  std::map<fs::path, int> versions_;
};

// Tells certificates apart by the common name of their subject. The certificate is borrowed from
// the context and must not be freed. The zeroed buffer gives an empty string when there is no such
// name. The active configuration must have TLS.
std::string ServedCommonName(const ActiveWebConfig& active) {
  X509* cert = SSL_CTX_get0_certificate(active.tls->native_handle());
  char name[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof name);
  return name;
}

TEST_F(WatchTest, RotatedCertificateIsServedWithoutRestart) {
  auto watch = Watch();
  EXPECT_EQ(ServedCommonName(*watch->Current()), "localhost");
  EXPECT_FALSE(watch->Poll()) << "nothing changed";

  testing::LogCapture capture;
  // Certificate and key are two separate writes. Reading only after a quiet period is what keeps a
  // new certificate from being paired with the old key.
  Copy("server2.pem", "cert.pem");
  Copy("server2.key", "key.pem");
  EXPECT_FALSE(watch->Poll()) << "read once it stood still for a period";
  EXPECT_TRUE(watch->Poll());
  EXPECT_EQ(ServedCommonName(*watch->Current()), "localhost rotated");
  EXPECT_EQ(capture.Messages(),
            "Web configuration reloaded from " + (dir_ / "web.yml").string() + "\n");
  // The stamps of the version just loaded are the new baseline, so nothing is reloaded twice.
  EXPECT_FALSE(watch->Poll());
}

TEST_F(WatchTest, ABrokenVersionIsLoggedOnceAndTheLastGoodOneServes) {
  auto watch = Watch();
  const auto good = watch->Current();
  struct Step {
    const char* what;
    std::function<void()> change;
    std::string error;  // a part of the error line
  };
  // The steps build on each other: the second first restores web.yml and then breaks the key, the
  // third restores the key and then drops TLS. Reordering them would leave two mistakes at once
  // and change the error reported.
  const Step steps[] = {
      {"unknown key", [&] { Write("web.yml", std::string(kTLS) + "  certfile: x\n"); },
       "line 4: unknown key \"certfile\" in tls_server_config"},
      {"key of another certificate",
       [&] {
         Write("web.yml", kTLS);
         Copy("server2.key", "key.pem");
       },
       "key_file " + (dir_ / "key.pem").string() + ": "},
      {"TLS switched off",
       [&] {
         Copy("server.key", "key.pem");
         Write("web.yml", "basic_auth_users:\n");
       },
       "TLS cannot be switched off without a restart"},
  };
  for (const Step& step : steps) {
    testing::LogCapture capture;
    step.change();
    // The first poll sees the change, the second reads the files and logs the error, and the third
    // finds the same stamps and must stay silent.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(watch->Poll()) << step.what;
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u) << step.what << ": logged once\n" << capture.Text();
    EXPECT_EQ(lines[0].title, "[ERRO]");
    EXPECT_TRUE(
        lines[0].text.starts_with("Web configuration not reloaded, the previous one stays "
                                  "in force: web config " +
                                  (dir_ / "web.yml").string()))
        << lines[0].text;
    EXPECT_NE(lines[0].text.find(step.error), std::string::npos) << lines[0].text;
    // Pointers are compared: the very same object stays in force, not an equal copy.
    EXPECT_EQ(watch->Current(), good) << step.what;
  }
  // Fixing the file brings the new version in.
  Write("web.yml",
        std::string(kTLS) + "http_server_config:\n  headers:\n    X-Frame-Options: deny\n");
  EXPECT_FALSE(watch->Poll());
  EXPECT_TRUE(watch->Poll());
  EXPECT_EQ(watch->Current()->config->headers.size(), 1u);
}

// The watch starts from the files as they were read, however long serving takes to start.
TEST_F(WatchTest, AChangeMadeBetweenReadingAndWatchingIsNotLost) {
  auto initial = LoadActiveWebConfig(dir_ / "web.yml", Stat());
  ASSERT_TRUE(initial) << initial.error().message;
  Write("web.yml",
        std::string(kTLS) + "http_server_config:\n  headers:\n    X-Frame-Options: deny\n");
  // The initial load carries the stamp from before the second write, 1 against 2 now, so the first
  // poll sees a difference. If the watch took fresh stamps when constructed, the newer file would
  // pass for the one already loaded.
  WebConfigWatch watch(dir_ / "web.yml", std::move(*initial), Stat());
  EXPECT_FALSE(watch.Poll());
  EXPECT_TRUE(watch.Poll());
  EXPECT_EQ(watch.Current()->config->headers.size(), 1u);
}

// Basic authentication, once on, stays on until a restart: a file caught half written or
// emptied by mistake would otherwise open the endpoint.
TEST_F(WatchTest, BasicAuthenticationIsNotSwitchedOffByAReload) {
  const std::string users = std::string(kTLS) +
                            "basic_auth_users:\n  alice: "
                            "$2y$04$BlZEgQAXFU42LNP7i8aghuq3uk.r3gbrSsMhhjeGx3QPzxo/Fb1Ba\n";
  Write("web.yml", users);
  auto watch = Watch();
  const auto good = watch->Current();
  struct Row {
    const char* what;
    std::string text;
  };
  // Both texts are valid on their own and would load at a fresh start. The refusal can only come
  // from comparing them with the version in force, which has a user.
  const Row rows[] = {
      {"users section emptied", std::string(kTLS) + "basic_auth_users:\n"},
      {"users section gone", kTLS},
  };
  for (const Row& row : rows) {
    testing::LogCapture capture;
    Write("web.yml", row.text);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(watch->Poll()) << row.what;
    EXPECT_EQ(watch->Current(), good) << row.what;
    EXPECT_NE(capture.Text().find("basic authentication cannot be switched off"), std::string::npos)
        << row.what << ": " << capture.Text();
  }
  // Other users come in as usual.
  Write("web.yml", std::string(kTLS) +
                       "basic_auth_users:\n  bob: "
                       "$2y$04$BlZEgQAXFU42LNP7i8aghuq3uk.r3gbrSsMhhjeGx3QPzxo/Fb1Ba\n");
  // Replacing alice by bob is allowed, as users remain and authentication stays on.
  EXPECT_FALSE(watch->Poll());
  EXPECT_TRUE(watch->Poll());
  EXPECT_EQ(watch->Current()->config->basic_auth_users.count("bob"), 1u);
}

TEST_F(WatchTest, AFileNamedOnlyByTheBrokenVersionIsWatchedToo) {
  auto watch = Watch();
  testing::LogCapture capture;
  Write("web.yml", "tls_server_config:\n  cert_file: new.pem\n  key_file: new.key\n");
  // The load fails because neither file exists. The watch must still take over the two names, or
  // their later arrival would go unnoticed, web.yml itself not changing again.
  EXPECT_FALSE(watch->Poll());
  EXPECT_FALSE(watch->Poll());
  Copy("server2.pem", "new.pem");
  // The certificate appearing is a change of its own: one poll notices it and the next tries
  // again, now failing on the key alone.
  EXPECT_FALSE(watch->Poll());
  EXPECT_FALSE(watch->Poll()) << "the key is still missing";
  Copy("server2.key", "new.key");
  EXPECT_FALSE(watch->Poll());
  EXPECT_TRUE(watch->Poll());
  EXPECT_EQ(ServedCommonName(*watch->Current()), "localhost rotated");
}

TEST_F(WatchTest, AFileStillChangingIsNotRead) {
  auto watch = Watch();
  testing::LogCapture capture;
  Write("web.yml", "tls_server_config:\n  cert_file: cert.pem\n");  // half written
  // This poll notes stamp 2 of web.yml. The next write makes it 3, so the wait starts over; only
  // when 3 is seen twice is the file read.
  EXPECT_FALSE(watch->Poll());
  Write("web.yml", std::string(kTLS) + "http_server_config:\n  http2: false\n");
  EXPECT_FALSE(watch->Poll());
  EXPECT_TRUE(watch->Poll());
  EXPECT_FALSE(watch->Current()->config->http2);
  EXPECT_EQ(capture.Text().find("[ERRO]"), std::string::npos) << "the half-written file unread";
}

// Readers take the version in force while the watch thread replaces it again and again.
TEST_F(WatchTest, ReadersAndTheWatchThreadShareTheVersionInForce) {
  // No TLS section, so tls stays null and reloads need no certificates.
  Write("web.yml", "http_server_config:\n  headers:\n    X-Frame-Options: deny\n");
  auto watch = Watch();
  watch->Start(std::chrono::milliseconds(1));
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        // One result is held for both checks, so they look at a single version even if the watch
        // replaces it in between.
        const auto active = watch->Current();
        // Both texts written below have exactly one header, so any other count would mean a
        // half-built version.
        EXPECT_EQ(active->config->headers.size(), 1u);
        EXPECT_EQ(active->tls, nullptr);
        ++reads;
      }
    });
  }
  testing::LogCapture capture;  // the reload lines
  for (int i = 0; i < 30; ++i) {
    // The value alternates, beginning with sameorigin, so each text differs from the one before
    // it.
    Write("web.yml", "http_server_config:\n  headers:\n    X-Frame-Options: " +
                         std::string(i % 2 ? "deny" : "sameorigin") + "\n");
    // Three periods of the watch, since a change needs two polls with the same stamp. A round may
    // still be skipped; the final check asks for one reload, not thirty.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  // The readers use watch, so they have to be joined before it is reset.
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_GT(reads, 0);
  // With the thread gone no line can be added while the capture is read, and nothing calls back
  // into the fixture any more.
  watch.reset();  // stops the thread
  EXPECT_NE(capture.Text().find("Web configuration reloaded"), std::string::npos);
}

}  // namespace
}  // namespace tallisk::http
