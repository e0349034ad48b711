/*
 * Answers the informational arguments and turns away the rest before the service starts.
 * HandleArguments decides from the number and text of the arguments alone, and WriteHelp lays out
 * the help from the kSettings table, so a row added there shows up with its columns widened to
 * fit. The table is display text: nothing here reads the environment or applies a default.
 */
#include "app/cli.h"

#include <algorithm>
#include <string>

#ifndef TALLISK_VERSION
#define TALLISK_VERSION "unknown"
#endif
#ifndef TALLISK_COMMIT
#define TALLISK_COMMIT "unknown"
#endif

namespace tallisk::app {
namespace {

struct Setting {
  std::string_view name;
  // Printed as it stands, so it may be a note such as (required) or (none) instead of a value.
  std::string_view fallback;
  std::string_view meaning;
};

// Kept row for row with the README's settings table and deploy/tallisk.env; a test compares them.
constexpr Setting kSettings[] = {
    {"LOG_LEVEL", "info", "debug, info, warn, error, fatal or disable"},
    {"VEEAM_API_URL", "https://localhost:1280/", "console address; api/v3/ is appended"},
    {"VEEAM_API_USER", "(required)", "console account"},
    {"VEEAM_API_PASSWORD", "(required)", "its password; never logged"},
    {"PORT", "8080", "HTTP port, on every local address"},
    {"METRICS_PATH", "/metrics", "path of the metrics; / redirects there"},
    {"JOB_METRICS", "false", "true adds one series per job (veeam_vbr_job_*, veeam_vbo_job_*)"},
    {"EXTRA_METRICS", "(none)",
     "data sets besides the jobs: alarms, servers, repositories, cloud, licenses, or all"},
    {"WEB_CONFIG_FILE", "(none)", "web-config YAML file: TLS and basic auth for the HTTP port"},
    {"VEEAM_API_CA_FILE", "(none)", "extra CA certificates (PEM) for the console and the proxy"},
    {"HTTPS_PROXY", "(none)", "proxy for console requests (also https_proxy)"},
    {"HTTP_PROXY", "(none)", "proxy for plain-HTTP console addresses (also http_proxy)"},
    {"NO_PROXY", "(none)", "hosts reached without the proxy (also no_proxy)"},
};

constexpr std::string_view kUsage = "usage: tallisk [--version | --help]";

void WriteHelp(std::ostream& out) {
  std::size_t name_width = 0;
  std::size_t default_width = 0;
  for (const auto& s : kSettings) {
    name_width = std::max(name_width, s.name.size());
    default_width = std::max(default_width, s.fallback.size());
  }
  out << kUsage << "\n\n"
      << "Prometheus exporter for the Veeam Service Provider Console. Settings come from\n"
      << "environment variables, optionally preloaded from .env in the working directory\n"
      << "(variables already set win):\n\n";
  const auto pad = [&](std::string_view text, std::size_t width) {
    // Pads to the column width plus two spaces: PORT (4) in a name column of 18, set by
    // VEEAM_API_PASSWORD, gets 16. The arithmetic is unsigned, so a text over two characters
    // longer than width would wrap to a huge count; the headings, which are not measured, must
    // stay short.
    out << text << std::string(width - text.size() + 2, ' ');
  };
  pad("Variable", name_width);
  pad("Default", default_width);
  out << "Meaning\n";
  for (const auto& s : kSettings) {
    pad(s.name, name_width);
    pad(s.fallback, default_width);
    out << s.meaning << '\n';
  }
}

}  // namespace

std::optional<int> HandleArguments(std::span<const char* const> argv, std::ostream& out,
                                   std::ostream& err) {
  if (argv.size() <= 1) return std::nullopt;
  if (argv.size() == 2) {
    // A string_view must not be built from a null pointer; a null entry becomes empty text and
    // ends at the usage line.
    const std::string_view arg = argv[1] ? argv[1] : "";
    if (arg == "--version") {
      out << "tallisk " << TALLISK_VERSION << " (commit " << TALLISK_COMMIT << ")\n";
      return 0;
    }
    if (arg == "--help") {
      WriteHelp(out);
      return 0;
    }
  }
  // Two or more arguments also end here, even when --help is among them.
  err << kUsage << " (settings come from the environment; see --help)\n";
  return 2;
}

}  // namespace tallisk::app
