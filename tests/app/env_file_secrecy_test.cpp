#include "app/env_file_secrecy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/log_capture.h"

namespace tallisk::app {
namespace {

// An environment file holding the console password may be read by its owner alone: readable by
// others it is warned about, writable by them it stops the start. One without the password is
// nobody's concern here.
TEST(EnvFileSecrecyTest, ThePasswordFileIsWarnedAboutOrRefusedByWhoMayTouchIt) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("tallisk-env-secrecy-" + std::to_string(::getpid()));
  const struct {
    const char* name;
    const char* text;
    ::mode_t mode;
    const char* outcome;  // "", "warn" or "fatal"
  } cases[] = {
      {"owner only", "VEEAM_API_PASSWORD=s3cret\n", 0600, ""},
      {"group may read", "VEEAM_API_PASSWORD=s3cret\n", 0640, "warn"},
      {"others may read, exported", "  export VEEAM_API_PASSWORD: s3cret\n", 0604, "warn"},
      {"group may write", "VEEAM_API_PASSWORD=s3cret\n", 0660, "fatal"},
      {"others may write", "X=1\nVEEAM_API_PASSWORD = s3cret\n", 0602, "fatal"},
      {"no password in it", "VEEAM_API_PASSWORD_FILE=x\nVEEAM_API_USER=u\n", 0666, ""},
  };
  for (const auto& c : cases) {
    {
      std::ofstream out(file);
      out << c.text;
    }
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    if (std::string(c.outcome) == "fatal") {
      EXPECT_EXIT(CheckEnvFileSecrecy(file), ::testing::ExitedWithCode(1), "") << c.name;
      continue;
    }
    testing::LogCapture capture;
    CheckEnvFileSecrecy(file);
    const std::string log = capture.Text();
    EXPECT_EQ(log.find("[WARN]") != std::string::npos, std::string(c.outcome) == "warn") << c.name;
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << c.name;
  }
  // Not a file at all: the loader says why it is not used; nothing here.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  testing::LogCapture capture;
  CheckEnvFileSecrecy(file);
  EXPECT_EQ(capture.Text(), "");
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace tallisk::app
