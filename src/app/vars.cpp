/*
 * Holds the storage for the start-up settings, empty, false or null until init() fills them, and
 * turns the start time into elapsed text.
 */
#include "app/vars.h"

#include "http/web_config_watch.h"
#include "util/duration.h"

namespace tallisk::app {

const std::chrono::steady_clock::time_point startTime = std::chrono::steady_clock::now();

std::string port;
std::string metricsPath;
bool jobMetrics = false;
std::string webConfigFile;
std::shared_ptr<const http::ActiveWebConfig> webConfig;

std::string ElapsedSinceStart() {
  return util::ElapsedText(std::chrono::steady_clock::now() - startTime);
}

}  // namespace tallisk::app
