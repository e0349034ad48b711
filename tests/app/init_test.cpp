#include "app/init.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "app/vars.h"
#include "http/web_config_watch.h"
#include "log/logger.h"
#include "support/log_capture.h"
#include "veeam/settings.h"

namespace tallisk::app {
namespace {

// NOLINTBEGIN(concurrency-mt-unsafe): the tests set what init reads, with no other thread running
const char* const kVariables[] = {"LOG_LEVEL",          "VEEAM_API_URL",  "VEEAM_API_USER",
                                  "VEEAM_API_PASSWORD", "PORT",           "METRICS_PATH",
                                  "JOB_METRICS",        "WEB_CONFIG_FILE"};

// Runs each test with none of the settings in the environment and in an empty working
// directory, and puts both back afterwards.
class InitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      if (const char* v = getenv(name)) saved_[name] = v;
      unsetenv(name);
    }
    old_cwd_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() /
           ("tallisk-init-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(dir_);
    for (const char* name : kVariables) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    log::SetLevel(log::Level::kInfo);
  }
  void SetAccount() {
    setenv("VEEAM_API_USER", "monitor", 1);
    setenv("VEEAM_API_PASSWORD", "s3cret&=+% pässword", 1);
  }

  std::map<std::string, std::string> saved_;
  std::filesystem::path old_cwd_;
  std::filesystem::path dir_;
};

TEST_F(InitTest, CheckEnvTreatsEmptyAsUnsetAndFallsBackToTheDefault) {
  setenv("PORT", "", 1);
  EXPECT_EQ(checkEnv("PORT", "8080"), "8080");
  setenv("PORT", "9100", 1);
  EXPECT_EQ(checkEnv("PORT", "8080"), "9100");
  setenv("PORT", " ", 1);
  EXPECT_EQ(checkEnv("PORT", "8080"), " ");
}

TEST_F(InitTest, MissingVariableEndsTheProcessEvenAtLevelDisable) {
  EXPECT_EXIT(
      {
        log::SetLevel(log::Level::kDisable);
        (void)checkEnv("VEEAM_API_USER", "");
      },
      ::testing::ExitedWithCode(1), "^$");
}

TEST_F(InitTest, URLGetsOneSlashThenTheAPIPath) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"https://vspc.example.net:1280", "https://vspc.example.net:1280/api/v3/"},
      {"https://vspc.example.net:1280/", "https://vspc.example.net:1280/api/v3/"},
      {"https://vspc.example.net/api/v3/", "https://vspc.example.net/api/v3/api/v3/"},
      {"vspc.example.net:1280", "vspc.example.net:1280/api/v3/"},
      {"https://h//", "https://h//api/v3/"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormaliseAPIURL(c.in), c.want) << c.in;
}

TEST_F(InitTest, DefaultsApplyToUnsetAndEmptyVariables) {
  SetAccount();
  setenv("VEEAM_API_URL", "", 1);
  setenv("PORT", "", 1);
  setenv("METRICS_PATH", "", 1);
  testing::LogCapture capture;
  init();
  EXPECT_EQ(veeam::transport::URL, std::string(kDefaultAPIURL) + "api/v3/");
  EXPECT_EQ(veeam::Username, "monitor");
  EXPECT_EQ(veeam::Password, "s3cret&=+% pässword");
  EXPECT_EQ(port, "8080");
  EXPECT_EQ(metricsPath, "/metrics");
  EXPECT_EQ(log::GetLevel(), log::Level::kInfo);
  // Without a .env file the info line is written; the debug lines are not.
  EXPECT_EQ(capture.Messages(), ".env file not exist, skipping it\n");
}

TEST_F(InitTest, MissingEnvFileLineIsWrittenBeforeLogLevelApplies) {
  SetAccount();
  setenv("LOG_LEVEL", "error", 1);
  testing::LogCapture capture;
  init();
  EXPECT_EQ(log::GetLevel(), log::Level::kError);
  EXPECT_EQ(capture.Messages(), ".env file not exist, skipping it\n");
}

TEST_F(InitTest, DebugLevelShowsTheInitializedLineButNeverThePassword) {
  SetAccount();
  setenv("LOG_LEVEL", "DEBUG", 1);
  setenv("VEEAM_API_URL", "https://vspc.example.net:1280", 1);
  setenv("PORT", "9273", 1);
  setenv("METRICS_PATH", "/probe", 1);
  testing::LogCapture capture;
  init();
  const std::string log = capture.Text();
  EXPECT_EQ(log::GetLevel(), log::Level::kDebug);
  EXPECT_EQ(veeam::transport::URL, "https://vspc.example.net:1280/api/v3/");
  EXPECT_EQ(port, "9273");
  EXPECT_EQ(metricsPath, "/probe");
  const std::string lines = capture.Messages();
  EXPECT_EQ(lines.substr(0, lines.find('\n') + 1), ".env file not exist, skipping it\n");
  EXPECT_NE(lines.find("Tallisk initialized in "), std::string::npos) << lines;
  EXPECT_EQ(lines.find("Initializing Tallisk..."), std::string::npos);
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
}

TEST_F(InitTest, EnvFileFillsUnsetVariablesOnly) {
  {
    std::ofstream env(".env");
    env << "VEEAM_API_USER=from-file\nVEEAM_API_PASSWORD=file-pass\nPORT=9999\n";
  }
  std::filesystem::permissions(
      ".env", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  setenv("PORT", "7000", 1);
  testing::LogCapture capture;
  init();
  EXPECT_EQ(veeam::Username, "from-file");
  EXPECT_EQ(veeam::Password, "file-pass");
  EXPECT_EQ(port, "7000");
  EXPECT_EQ(capture.Text(), "");
}

// A mistyped level would silence every line, the fatal ones included: refused on standard error,
// where the logger's level plays no part, with the status of a usage error.
TEST_F(InitTest, UnknownLevelIsRefusedOnStandardErrorWithStatusTwo) {
  SetAccount();
  for (const char* name : {"inf0", " info", "trace", "silent"}) {
    setenv("LOG_LEVEL", name, 1);
    EXPECT_EXIT(init(), ::testing::ExitedWithCode(2),
                std::string("^tallisk: LOG_LEVEL \"") + name +
                    "\" names no level; use one of debug, info, warn, warning, error, fatal, "
                    "disable, disabled\n$")
        << name;
  }
  for (const char* name : {"disable", "DISABLED"}) {
    setenv("LOG_LEVEL", name, 1);
    testing::LogCapture capture;
    init();
    EXPECT_EQ(log::GetLevel(), log::Level::kDisable) << name;
  }
}

TEST_F(InitTest, PortAndMetricsPathAreCheckedAtOnce) {
  SetAccount();
  const struct {
    const char* variable;
    const char* value;
    const char* line;  // empty: accepted
  } cases[] = {
      {"PORT", "1", ""},
      {"PORT", "65535", ""},
      {"PORT", "abc",
       "Environment variable PORT must be a port number from 1 to 65535, not \"abc\""},
      {"PORT", "99999",
       "Environment variable PORT must be a port number from 1 to 65535, not \"99999\""},
      {"PORT", "0", "Environment variable PORT must be a port number from 1 to 65535, not \"0\""},
      {"PORT", "+80",
       "Environment variable PORT must be a port number from 1 to 65535, not \"\\+80\""},
      {"PORT", "80 ",
       "Environment variable PORT must be a port number from 1 to 65535, not \"80 \""},
      {"PORT", "http",
       "Environment variable PORT must be a port number from 1 to 65535, not \"http\""},
      {"METRICS_PATH", "/", ""},
      {"METRICS_PATH", "/probe/{name}", ""},
      {"METRICS_PATH", "metrics",
       "Environment variable METRICS_PATH must start with \"/\", as /metrics does, not "
       "\"metrics\""},
  };
  for (const auto& c : cases) {
    unsetenv("PORT");
    unsetenv("METRICS_PATH");
    setenv(c.variable, c.value, 1);
    if (*c.line == '\0') {
      testing::LogCapture capture;
      init();
      EXPECT_EQ(c.variable == std::string("PORT") ? port : metricsPath, c.value);
      continue;
    }
    EXPECT_EXIT(
        {
          log::SetOutputForTesting(STDERR_FILENO, false);
          init();
        },
        ::testing::ExitedWithCode(1), std::string("\\[FTAL\\] [0-9/: ]{17}") + c.line + "\n$")
        << c.variable << "=" << c.value;
  }
}

// Only a missing file is not worth more than the info line; every other reason is an error naming
// the file and the cause, and the start carries on without the file.
TEST_F(InitTest, EnvFileThatCannotBeUsedIsAnErrorNamingFileAndCause) {
  SetAccount();
  const std::string env = (dir_ / ".env").string();
  const struct {
    const char* why;
    std::function<void()> make;
    std::string line;
  } cases[] = {
      {"missing", [] {}, "[INFO] .env file not exist, skipping it"},
      {"directory", [] { std::filesystem::create_directory(".env"); },
       "[ERRO] Environment file " + env + " not used: not a regular file"},
      {"bad line", [] { std::ofstream(".env") << "PORT=9999\n# note\nVEEAM_API_USER\n"; },
       "[ERRO] Environment file " + env + " not used: line 3: Can't separate key from value"},
      {"unreadable",
       [] {
         std::ofstream(".env") << "PORT=9999\n";
         std::filesystem::permissions(".env", std::filesystem::perms::none);
       },
       "[ERRO] Environment file " + env + " not used: Permission denied"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(".env");
    c.make();
    if (c.why == std::string("unreadable") && access(".env", R_OK) == 0) continue;  // root
    testing::LogCapture capture;
    init();
    EXPECT_EQ(port, "8080") << c.why << ": nothing of the file is used";
    const std::vector<testing::LogLine> lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u) << capture.Text();
    EXPECT_EQ(lines[0].title + " " + lines[0].text, c.line) << c.why;
  }
}

// The password and the tokens would cross a network in clear: said once, at start.
TEST_F(InitTest, PlainHttpToAnotherHostIsWarnedAbout) {
  SetAccount();
  const struct {
    const char* url;
    bool warned;
  } cases[] = {
      {"http://vspc.example.net:1280", true},
      {"HTTP://10.0.0.5/", true},
      {"http://[2001:db8::1]:1280/", true},
      {"http://127.0.0.1:1280/", false},
      {"http://127.8.9.10/", false},
      {"http://[::1]:1280/", false},
      {"http://localhost:1280/", false},
      {"http://console.localhost/", false},
      {"https://vspc.example.net:1280/", false},
      {"http://user:secret@vspc.example.net/", true},
  };
  for (const auto& c : cases) {
    setenv("VEEAM_API_URL", c.url, 1);
    testing::LogCapture capture;
    init();
    const std::string text = capture.Text();
    EXPECT_EQ(text.find("[WARN]") != std::string::npos, c.warned) << c.url << "\n" << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    if (c.warned) {
      EXPECT_NE(text.find("the password and the tokens travel in clear"), std::string::npos);
    }
    veeam::transport::URLUser.clear();
    veeam::transport::URLPassword.clear();
  }
}

TEST_F(InitTest, MissingAccountIsFatalNamingTheVariable) {
  const struct {
    const char* user;
    const char* password;
    const char* missing;
  } cases[] = {{nullptr, "p", "VEEAM_API_USER"},
               {"", "p", "VEEAM_API_USER"},
               {"u", nullptr, "VEEAM_API_PASSWORD"},
               {"u", "", "VEEAM_API_PASSWORD"}};
  for (const auto& c : cases) {
    unsetenv("VEEAM_API_USER");
    unsetenv("VEEAM_API_PASSWORD");
    if (c.user) setenv("VEEAM_API_USER", c.user, 1);
    if (c.password) setenv("VEEAM_API_PASSWORD", c.password, 1);
    EXPECT_EXIT(
        {
          log::SetOutputForTesting(STDERR_FILENO, false);
          init();
        },
        ::testing::ExitedWithCode(1),
        std::string("\\[FTAL\\] [0-9/: ]{17}Environment variable ") + c.missing + " is not set\n$")
        << c.missing;
  }
}

TEST_F(InitTest, JobMetricsTakesTrueFalseOrNothingAndAnythingElseIsFatalNamingIt) {
  SetAccount();
  for (const auto& [value, on] : {std::pair<const char*, bool>{nullptr, false},
                                  {"", false},
                                  {"false", false},
                                  {"true", true}}) {
    unsetenv("JOB_METRICS");
    if (value) setenv("JOB_METRICS", value, 1);
    init();
    EXPECT_EQ(jobMetrics, on) << (value ? value : "unset");
  }
  for (const char* value : {"yes", "TRUE", "1", " true", "on"}) {
    setenv("JOB_METRICS", value, 1);
    EXPECT_EXIT(
        {
          log::SetOutputForTesting(STDERR_FILENO, false);
          init();
        },
        ::testing::ExitedWithCode(1),
        "\\[FTAL\\] [0-9/: ]{17}Environment variable JOB_METRICS must be true or false\n$")
        << value;
  }
}

TEST_F(InitTest, WebConfigFileIsReadAtStart) {
  SetAccount();
  for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
    if (unset) setenv("WEB_CONFIG_FILE", unset, 1);
    init();
    EXPECT_EQ(webConfigFile, "");
    EXPECT_EQ(webConfig, nullptr) << "plain HTTP, no checks";
  }
  std::ofstream("web.yml") << "basic_auth_users:\n  alice: "
                              "$2y$04$BlZEgQAXFU42LNP7i8aghuq3uk.r3gbrSsMhhjeGx3QPzxo/Fb1Ba\n";
  setenv("WEB_CONFIG_FILE", "web.yml", 1);
  init();
  EXPECT_EQ(webConfigFile, "web.yml");
  ASSERT_NE(webConfig, nullptr);
  EXPECT_EQ(webConfig->config->basic_auth_users.size(), 1u);
  EXPECT_EQ(webConfig->tls, nullptr);
  webConfig = nullptr;
}

TEST_F(InitTest, UnreadableOrInvalidWebConfigIsFatalNamingTheFile) {
  SetAccount();
  std::ofstream("bad.yml") << "tls_server_config:\n  cert_file: missing.pem\n  key_file: k.pem\n";
  const struct {
    const char* file;
    const char* line;
  } cases[] = {
      {"none.yml", "web config none.yml: No such file or directory"},
      {"bad.yml", "web config bad.yml: cert_file .*/missing.pem: .*"},
  };
  for (const auto& c : cases) {
    setenv("WEB_CONFIG_FILE", c.file, 1);
    EXPECT_EXIT(
        {
          log::SetOutputForTesting(STDERR_FILENO, false);
          init();
        },
        ::testing::ExitedWithCode(1), std::string("\\[FTAL\\] [0-9/: ]{17}") + c.line + "\n$")
        << c.file;
    // Silenced, the line still ends the process: the endpoint must not open unprotected.
    setenv("LOG_LEVEL", "disable", 1);
    EXPECT_EXIT(init(), ::testing::ExitedWithCode(1), "^$") << c.file;
    unsetenv("LOG_LEVEL");
  }
}

TEST_F(InitTest, UserInformationOfTheAddressIsKeptOutOfURLAndTheLog) {
  SetAccount();
  setenv("LOG_LEVEL", "debug", 1);
  setenv("VEEAM_API_URL", "https://monitor:pa%24%24word@vspc.example.net:1280", 1);
  testing::LogCapture capture;
  init();
  EXPECT_EQ(veeam::transport::URL, "https://vspc.example.net:1280/api/v3/");
  EXPECT_EQ(veeam::transport::URLUser, "monitor");
  EXPECT_EQ(veeam::transport::URLPassword, "pa$$word");
  EXPECT_EQ(veeam::PasswordVariable, "VEEAM_API_PASSWORD");
  EXPECT_EQ(capture.Text().find("monitor"), std::string::npos) << capture.Text();
  veeam::transport::URLUser.clear();
  veeam::transport::URLPassword.clear();
  veeam::PasswordVariable.clear();
}

// NOLINTEND(concurrency-mt-unsafe)

// Not dumpable, the process must still read what its process collector reads about itself, also
// when it does not run as root (/proc/PID/* then belongs to root).
TEST(ForbidCoreDumps, ProcessStillReadsItsOwnProcFiles) {
  EXPECT_EXIT(
      {
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
        if (!ForbidCoreDumps() || ::prctl(PR_GET_DUMPABLE) != 0) std::_Exit(3);
        const std::filesystem::path self = "/proc/" + std::to_string(::getpid());
        for (const char* file : {"stat", "status", "limits"}) {
          std::ifstream in(self / file);
          std::string line;
          if (!std::getline(in, line) || line.empty()) std::_Exit(4);
        }
        for (const char* dir : {"fd", "task"}) {
          std::error_code error;
          std::filesystem::directory_iterator entries(self / dir, error);
          if (error || entries == std::filesystem::directory_iterator()) std::_Exit(5);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tallisk::app
