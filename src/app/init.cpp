/*
 * Turns environment variables into the process's settings, with a fatal line for a value that will
 * not do. init() drives it: the .env file is loaded first, since checkEnv and the other lookups
 * read the environment, then come the log level, the console's address, account and CA file, and
 * last the endpoint's port, path, data sets and web configuration. The small setting functions
 * each check one value and hand it back. ForbidCoreDumps stands apart: main calls it before
 * init().
 */
#include "app/init.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "app/env_file_secrecy.h"
#include "app/vars.h"
#include "collectors/console_metrics.h"
#include "dotenv/dotenv.h"
#include "http/web_config_watch.h"
#include "log/logger.h"
#include "refresh/data_sets.h"
#include "util/environment.h"
#include "veeam/settings.h"
#include "veeam/transport/trust.h"

namespace tallisk::app {

std::string checkEnv(std::string_view key_name, std::string_view default_value) {
  // Copied because the environment lookup needs text ending in a NUL, which a string_view does not
  // promise.
  const std::string name(key_name);
  if (const char* value = util::NonEmptyEnv(name.c_str())) return value;
  // An empty default marks a variable as required: init() passes one for the user name and the
  // password, so leaving either out reaches the fatal line.
  if (!default_value.empty()) return std::string(default_value);
  log::Fatal("Environment variable %s is not set", key_name);
}

std::string NormaliseAPIURL(std::string_view value) {
  std::string url(value);
  // Adds a slash only when it is missing, so an address with or without one gives the same result.
  // The test for empty comes first because back() on an empty string is undefined.
  if (url.empty() || url.back() != '/') url.push_back('/');
  url += "api/v3/";
  return url;
}

bool JobMetricsSetting(std::string_view value) {
  if (value == "true") return true;
  if (value != "false") log::Fatal("Environment variable JOB_METRICS must be true or false");
  return false;
}

namespace {

log::Level LogLevelSetting(std::string_view value) {
  if (const std::optional<log::Level> level = log::LevelFromName(value)) return *level;
  // The logger cannot be trusted with this line: its level is the thing that is wrong.
  std::fprintf(stderr, "tallisk: LOG_LEVEL \"%.*s\" names no level; use one of %.*s\n",
               static_cast<int>(value.size()), value.data(),
               static_cast<int>(log::kLevelNames.size()), log::kLevelNames.data());
  std::exit(2);  // NOLINT(concurrency-mt-unsafe): start-up, before any other thread runs.
}

std::string PortSetting(std::string_view value) {
  unsigned number = 0;
  const char* end = value.data() + value.size();
  const auto [stop, ec] = std::from_chars(value.data(), end, number);
  // All the tests are needed: "" and "-1" set ec, "80a" parses as 80 but stops short of the end,
  // and "0" and "70000" parse whole but are out of range.
  if (ec != std::errc() || stop != end || number < 1 || number > 65535) {
    log::Fatal("Environment variable PORT must be a port number from 1 to 65535, not \"%s\"",
               value);
  }
  return std::string(value);
}

std::string MetricsPathSetting(std::string_view value) {
  if (!value.starts_with('/')) {
    log::Fatal(
        "Environment variable METRICS_PATH must start with \"/\", as /metrics does, not \"%s\"",
        value);
  }
  return std::string(value);
}

// The missing file keeps its info line; a file that is there but cannot be used says why.
void ReportEnvFile(const dotenv::LoadError& error) {
  if (error.missing) {
    log::Info(".env file not exist, skipping it");
    return;
  }
  std::string file = error.file;
  if (!file.starts_with('/')) {
    std::string cwd(4096, '\0');
    // c_str() cuts the 4096-byte buffer at the end of the path getcwd wrote. When getcwd fails,
    // the relative name is logged as it is.
    if (::getcwd(cwd.data(), cwd.size()) != nullptr) file = cwd.c_str() + ("/" + file);
  }
  log::Error("Environment file %s not used: %s", file, error.cause);
}

}  // namespace

refresh::DataSetSelection ExtraMetricsSetting(std::string_view value) {
  auto selection = refresh::ParseDataSets(value);
  if (selection) return *selection;
  log::Fatal(
      "Environment variable EXTRA_METRICS names an unknown data set: %s (known: alarms, "
      "servers, repositories, cloud, licenses, or all)",
      selection.error().message);
  return {};
}

void LoadWebConfig() {
  const char* file = util::NonEmptyEnv("WEB_CONFIG_FILE");
  webConfigFile = file != nullptr ? file : "";
  // Returning here leaves webConfig null, which Serve() takes to mean neither guard nor TLS.
  if (webConfigFile.empty()) return;
  auto loaded = http::LoadActiveWebConfig(webConfigFile);
  if (!loaded) log::Fatal("%s", loaded.error());
  webConfig = std::make_shared<const http::ActiveWebConfig>(std::move(*loaded));
}

Status ForbidCoreDumps() {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
    return Fail(std::generic_category().message(errno));
  return {};
}

void init() {
  // The level from LOG_LEVEL is not applied yet: at the initial level info this is never written.
  log::Debug("Initializing Tallisk...");
  CheckEnvFileSecrecy();
  if (const auto loaded = dotenv::Load(); !loaded) ReportEnvFile(loaded.error());

  // Set before the other settings are read, so that their warnings and fatal lines already follow
  // the chosen level.
  log::SetLevel(LogLevelSetting(checkEnv("LOG_LEVEL", "info")));

  // User information in the address is kept apart from URL, which error texts show.
  veeam::transport::SetConsoleAddress(NormaliseAPIURL(checkEnv("VEEAM_API_URL", kDefaultAPIURL)));
  // Tests the address SetConsoleAddress has just stored, so it has to stay after that call.
  // Start-up goes on after the warning.
  if (veeam::transport::SendsInClear(veeam::transport::URL)) {
    log::Warn(
        "VEEAM_API_URL %s is plain http:// to a host that is not this machine: the password "
        "and the tokens travel in clear; use https://",
        veeam::transport::URL);
  }
  veeam::Username = checkEnv("VEEAM_API_USER", "");
  veeam::Password = checkEnv("VEEAM_API_PASSWORD", "");
  veeam::PasswordVariable = "VEEAM_API_PASSWORD";  // wiped with the password after the first login
  if (const char* ca = util::NonEmptyEnv("VEEAM_API_CA_FILE")) {
    if (const Status loaded = veeam::transport::LoadCAFile(ca); !loaded) {
      log::Fatal("Cannot use the CA file %s named by VEEAM_API_CA_FILE: %v", ca, loaded.error());
    }
  }
  collectors::InstallConsoleObserver();

  port = PortSetting(checkEnv("PORT", "8080"));
  metricsPath = MetricsPathSetting(checkEnv("METRICS_PATH", "/metrics"));
  jobMetrics = JobMetricsSetting(checkEnv("JOB_METRICS", "false"));
  if (const char* sets = util::NonEmptyEnv("EXTRA_METRICS"); sets != nullptr) {
    refresh::enabledDataSets = ExtraMetricsSetting(sets);
  }
  LoadWebConfig();

  log::Debug("Tallisk initialized in %s", ElapsedSinceStart());
}

}  // namespace tallisk::app
