#include "app/init.h"

#include <sys/prctl.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "app/vars.h"
#include "collectors/console_metrics.h"
#include "dotenv/dotenv.h"
#include "http/web_config_watch.h"
#include "log/logger.h"
#include "veeam/settings.h"
#include "veeam/transport/trust.h"

namespace tallisk {

std::string checkEnv(std::string_view keyName, std::string_view defaultValue) {
  const std::string name(keyName);
  // NOLINTNEXTLINE(concurrency-mt-unsafe): start-up, before any other thread runs.
  if (const char* value = std::getenv(name.c_str()); value != nullptr && *value != '\0') {
    return value;
  }
  if (!defaultValue.empty()) return std::string(defaultValue);
  log::Fatal("Environment variable %s is not set", keyName);
  return {};
}

std::string normaliseAPIURL(std::string_view value) {
  std::string url(value);
  if (url.empty() || url.back() != '/') url.push_back('/');
  url += "api/v3/";
  return url;
}

bool jobMetricsSetting(std::string_view value) {
  if (value == "true") return true;
  if (value != "false") log::Fatal("Environment variable JOB_METRICS must be true or false");
  return false;
}

void loadWebConfig() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): start-up, before any other thread runs.
  const char* file = std::getenv("WEB_CONFIG_FILE");
  webConfigFile = file != nullptr ? file : "";
  if (webConfigFile.empty()) return;
  auto loaded = http::LoadActiveWebConfig(webConfigFile);
  if (!loaded) {
    log::Fatal("%s", loaded.error());
    // Also at log level disable: serving without the TLS and the users the operator asked for
    // would hand the tenants to anyone who can reach the port.
    std::exit(1);  // NOLINT(concurrency-mt-unsafe): start-up, before any other thread runs.
  }
  webConfig = std::make_shared<const http::ActiveWebConfig>(std::move(*loaded));
}

Status forbidCoreDumps() {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
    return Fail(std::generic_category().message(errno));
  return {};
}

void init() {
  // The level from LOG_LEVEL is not applied yet: at the initial level info this is never written.
  log::Debug("Initializing Tallisk...");
  if (!dotenv::Load()) log::Info(".env file not exist, skipping it");

  log::SetLevel(log::LevelFromName(checkEnv("LOG_LEVEL", "info")));

  // User information in the address is kept apart from URL, which error texts show.
  veeam::SetConsoleAddress(normaliseAPIURL(checkEnv("VEEAM_API_URL", kDefaultAPIURL)));
  veeam::Username = checkEnv("VEEAM_API_USER", "");
  veeam::Password = checkEnv("VEEAM_API_PASSWORD", "");
  veeam::PasswordVariable = "VEEAM_API_PASSWORD";  // wiped with the password after the first login
  // NOLINTNEXTLINE(concurrency-mt-unsafe): start-up, before any other thread runs.
  if (const char* ca = std::getenv("VEEAM_API_CA_FILE"); ca != nullptr && *ca != '\0') {
    if (const Status loaded = veeam::LoadCAFile(ca); !loaded) {
      log::Fatal("Cannot use the CA file %s named by VEEAM_API_CA_FILE: %v", ca, loaded.error());
    }
  }
  installConsoleObserver();

  port = checkEnv("PORT", "8080");
  metricsPath = checkEnv("METRICS_PATH", "/metrics");
  jobMetrics = jobMetricsSetting(checkEnv("JOB_METRICS", "false"));
  loadWebConfig();

  log::Debug("Tallisk initialized in %s", elapsedSinceStart());
}

}  // namespace tallisk
