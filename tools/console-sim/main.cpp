// console-sim: the console simulator as a process, for the demo, the end-to-end tests and the
// benchmarks. Serves until SIGINT or SIGTERM.
#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "console_sim.h"
#include "text.h"

namespace {

using tallisk::sim::Options;

constexpr std::string_view kUsage =
    "usage: console-sim [--port N] [--tls [--ca-file PATH]] [--user NAME]\n"
    "                   [--seed N] [--companies N] [--vbo-organizations N] [--vbr-jobs N]\n"
    "                   [--vbo-jobs N] [--console-version 3.5.1|3.6|3.7] [--hosted-jobs PERCENT]\n"
    "                   | [--fixtures DIR]  [--threads N] [--token-lifetime SECONDS]\n"
    "                   [--mfa-user NAME]\n"
    "                   [--backup-servers N] [--vb365-servers N] [--repositories N]\n"
    "                   [--cloud-rows N] [--alarms N] [--license-rows N]\n"
    "                   [--churn-every MILLISECONDS] [--churn-seed N] [--churn-rate "
    "NAME=PERCENT]...\n"
    "The account's password is read from the environment variable CONSOLE_SIM_PASSWORD; the\n"
    "--mfa-user account (default mfa-admin, empty for none) has the same password and "
    "multi-factor\n"
    "authentication. The records have the shapes of --console-version (default 3.7; companies\n"
    "changed in 3.6); --hosted-jobs percent of the VBR jobs (default 40) run on servers the\n"
    "provider hosts, carrying the provider's uid and the company in mappedOrganizationUid.\n"
    "Control requests under /_sim/ on the same port: GET expected[?format=text], requests, stats,\n"
    "uids?resource=..; POST fault (JSON), faults/clear, requests/clear, rename?uid=..&name=..,\n"
    "disable?uid=.., enable?uid=.., status?uid=..&status=.., down[?mode=hang|refuse], up, revoke,\n"
    "churn (one step now); GET state (the generation, its expected counts, the injected pages).\n"
    "Churn (off by default) changes the inventory every --churn-every ms; the rates (percent of a\n"
    "list per step) are jobs-removed, jobs-added, jobs-recreated, statuses-changed,\n"
    "enabled-toggled, organizations-removed, organizations-added, organizations-recreated,\n"
    "organizations-renamed; failing-pages and error-pages are percent of list requests answered\n"
    "502/503/504 with HTML or 403/429/520 with the console's error body (whether churn's timer\n"
    "runs or not); short-pages percent answered with half the records asked for.\n"
    "[--retry-after SECONDS] gives injected 429 and 503 answers a Retry-After header.\n"
    "[--edit-every MILLISECONDS] [--edit-seed N] [--mass-delete-after MILLISECONDS\n"
    "--mass-delete-percent P]: single edits of the VBR jobs while they are read (a status, a job\n"
    "created or deleted, a replace pair) and once a mass delete; GET edits?since=N gives the log,\n"
    "GET counted the VBR jobs to count now.\n"
    "Beside the four lists it serves organizations, infrastructure/backupServers,\n"
    "infrastructure/vb365Servers, infrastructure/backupServers/repositories,\n"
    "infrastructure/sites/tenants/backupResources/usage, alarms/active, alarms/templates,\n"
    "licensing/usage/organizations and licensing/console,\n"
    "consistent with them; the sizes default to a third of the companies (at least 4), a tenth of\n"
    "the VBO organizations (at least 2), three repositories per backup server, one Cloud Connect\n"
    "row and three alarms per company. Churn changes server and alarm statuses too.\n";

// The precision arguments bound the output, as a string_view need not end in a null. The result is
// the exit status for command line errors, so main can return it directly.
int Usage(std::string_view problem) {
  std::fprintf(stderr, "console-sim: %.*s\n%.*s", static_cast<int>(problem.size()), problem.data(),
               static_cast<int>(kUsage.size()), kUsage.data());
  return 2;
}

template <class T>
bool Number(std::string_view text, T& out) {
  const auto value = tallisk::sim::ParseInt(text);
  // The sign is tested first, so the cast to unsigned keeps the value and the comparison works for
  // any width of T. For an int, 3000000000 is refused instead of being cut down. On failure `out`
  // is left alone.
  if (!value || *value < 0 || static_cast<std::uint64_t>(*value) > std::numeric_limits<T>::max()) {
    return false;
  }
  out = static_cast<T>(*value);
  return true;
}

// NAME=PERCENT for one of the churn rates.
bool ChurnRate(std::string_view text, tallisk::sim::ChurnOptions& churn) {
  const std::map<std::string_view, double*> rates = {
      {"jobs-removed", &churn.jobs_removed},
      {"jobs-added", &churn.jobs_added},
      {"jobs-recreated", &churn.jobs_recreated},
      {"statuses-changed", &churn.statuses_changed},
      {"enabled-toggled", &churn.enabled_toggled},
      {"organizations-removed", &churn.organizations_removed},
      {"organizations-added", &churn.organizations_added},
      {"organizations-recreated", &churn.organizations_recreated},
      {"organizations-renamed", &churn.organizations_renamed},
      {"failing-pages", &churn.failing_pages},
      {"error-pages", &churn.error_pages},
      {"short-pages", &churn.short_pages},
  };
  const auto eq = text.find('=');
  if (eq == std::string_view::npos) return false;
  const auto rate = rates.find(text.substr(0, eq));
  if (rate == rates.end()) return false;
  const std::string value(text.substr(eq + 1));
  char* end = nullptr;
  const double percent = std::strtod(value.c_str(), &end);
  if (value.empty() || end != value.c_str() + value.size() || !(percent >= 0 && percent <= 100)) {
    return false;
  }
  *rate->second = percent;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Blocked before any thread starts, so only sigwait below receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  Options options;
  options.control = true;
  int threads = 2;
  std::int64_t lifetime = 3600;
  std::int64_t churn_ms = 0;
  std::int64_t edit_ms = 0;
  std::int64_t mass_delete_ms = 0;
  const std::map<std::string_view, std::function<bool(std::string_view)>> flags = {
      {"--port", [&](std::string_view v) { return Number(v, options.port); }},
      {"--ca-file",
       [&](std::string_view v) {
         options.ca_file = v;
         return !v.empty();
       }},
      {"--user",
       [&](std::string_view v) {
         options.username = v;
         return !v.empty();
       }},
      {"--seed", [&](std::string_view v) { return Number(v, options.inventory.seed); }},
      {"--companies", [&](std::string_view v) { return Number(v, options.inventory.companies); }},
      {"--vbo-organizations",
       [&](std::string_view v) { return Number(v, options.inventory.vbo_organizations); }},
      {"--vbr-jobs", [&](std::string_view v) { return Number(v, options.inventory.vbr_jobs); }},
      {"--vbo-jobs", [&](std::string_view v) { return Number(v, options.inventory.vbo_jobs); }},
      {"--console-version",
       [&](std::string_view v) {
         const auto version = tallisk::sim::ParseConsoleVersion(v);
         if (version) options.inventory.version = *version;
         return version.has_value();
       }},
      {"--hosted-jobs",
       [&](std::string_view v) {
         return Number(v, options.inventory.hosted_jobs_percent) &&
                options.inventory.hosted_jobs_percent <= 100;
       }},
      {"--mfa-user",
       [&](std::string_view v) {
         options.mfa_username = v;
         return true;
       }},
      {"--backup-servers",
       [&](std::string_view v) { return Number(v, options.data_sets.backup_servers); }},
      {"--vb365-servers",
       [&](std::string_view v) { return Number(v, options.data_sets.vb365_servers); }},
      {"--repositories",
       [&](std::string_view v) { return Number(v, options.data_sets.repositories); }},
      {"--cloud-rows", [&](std::string_view v) { return Number(v, options.data_sets.cloud_rows); }},
      {"--alarms", [&](std::string_view v) { return Number(v, options.data_sets.alarms); }},
      {"--license-rows",
       [&](std::string_view v) { return Number(v, options.data_sets.license_rows); }},
      {"--fixtures",
       [&](std::string_view v) {
         options.fixtures_dir = v;
         return !v.empty();
       }},
      {"--threads", [&](std::string_view v) { return Number(v, threads) && threads > 0; }},
      {"--token-lifetime", [&](std::string_view v) { return Number(v, lifetime) && lifetime > 0; }},
      {"--churn-every", [&](std::string_view v) { return Number(v, churn_ms); }},
      {"--churn-seed", [&](std::string_view v) { return Number(v, options.churn.seed); }},
      {"--retry-after",
       [&](std::string_view v) { return Number(v, options.churn.retry_after_seconds); }},
      {"--edit-every", [&](std::string_view v) { return Number(v, edit_ms); }},
      {"--edit-seed", [&](std::string_view v) { return Number(v, options.edits.seed); }},
      {"--mass-delete-after", [&](std::string_view v) { return Number(v, mass_delete_ms); }},
      {"--mass-delete-percent",
       [&](std::string_view v) {
         char* end = nullptr;
         const std::string text(v);
         options.edits.mass_delete_percent = std::strtod(text.c_str(), &end);
         return !text.empty() && end == text.c_str() + text.size() &&
                options.edits.mass_delete_percent >= 0 && options.edits.mass_delete_percent <= 100;
       }},
      {"--churn-rate", [&](std::string_view v) { return ChurnRate(v, options.churn); }},
  };
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage.data(), stdout);
      return 0;
    }
    if (arg == "--tls") {
      options.tls = true;
      continue;
    }
    std::string_view value;
    if (const auto eq = arg.find('='); eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return Usage(fmt::format("{} needs a value", arg));
    }
    auto flag = flags.find(arg);
    if (flag == flags.end()) return Usage(fmt::format("unknown flag {}", arg));
    if (!flag->second(value)) return Usage(fmt::format("bad value for {}: {}", arg, value));
  }
  options.threads = threads;
  options.token_lifetime = std::chrono::seconds(lifetime);
  options.churn.period = std::chrono::milliseconds(churn_ms);
  options.edits.period = std::chrono::milliseconds(edit_ms);
  options.edits.mass_delete_after = std::chrono::milliseconds(mass_delete_ms);
  // Taken from the environment so that it shows in no process listing.
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read before the simulator starts any thread.
  if (const char* password = std::getenv("CONSOLE_SIM_PASSWORD"); password != nullptr) {
    options.password = password;
  }
  if (options.password.empty()) return Usage("CONSOLE_SIM_PASSWORD is not set");

  auto simulator = tallisk::sim::Simulator::Start(std::move(options));
  if (!simulator) {
    std::fprintf(stderr, "console-sim: %s\n", simulator.error().message.c_str());
    return 1;
  }
  if (!(*simulator)->CaFile().empty()) {
    std::printf("console-sim CA certificate in %s\n", (*simulator)->CaFile().c_str());
  }
  std::printf("console-sim listening on %s\n", (*simulator)->BaseUrl().c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  (*simulator)->Stop();
  return 0;
}
