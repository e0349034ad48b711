#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/init.h"
#include "log/logger.h"

namespace tallisk::app {
namespace {

// VEEAM_API_CA_FILE as the configuration step reads it; every case runs in a child process in an
// empty directory (no .env), so the parent's environment stays as it was.
void InitWith(const char* ca_file) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("tallisk-init-ca-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  setenv("VEEAM_API_USER", "monitor", 1);
  setenv("VEEAM_API_PASSWORD", "s3cret", 1);
  setenv("VEEAM_API_CA_FILE", ca_file, 1);
  log::SetOutputForTesting(STDERR_FILENO, false);
  init();
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
}

TEST(InitCaFile, UnreadableFileIsFatalNamingTheVariableAndTheFile) {
  EXPECT_EXIT(InitWith("/nonexistent/console-ca.pem"), ::testing::ExitedWithCode(1),
              "\\[FTAL\\] [0-9/: ]{17}Cannot use the CA file /nonexistent/console-ca.pem named by "
              "VEEAM_API_CA_FILE: No such file or directory\n$");
}

TEST(InitCaFile, EmptyValueCountsAsUnset) {
  EXPECT_EXIT(
      {
        InitWith("");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tallisk::app
