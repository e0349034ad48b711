/*
 * Starts the background tasks and then the HTTP endpoint. LaunchRoutines runs first and pauses
 * after each start, so main reaches Serve() only after the last pause. Serve() registers the
 * collectors, builds the router, wraps it in the guard when there is a web configuration, binds
 * the port, and only then has the data set tasks started from a helper thread while it stays in
 * Run(). The task threads are detached and hold a reference to the store, so the store must
 * outlive them all.
 */
#include "app/start.h"

#include <cassert>
#include <functional>
#include <memory>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "app/health.h"
#include "app/routes.h"
#include "app/vars.h"
#include "collectors/alarm_collector.h"
#include "collectors/cloud_collector.h"
#include "collectors/console_metrics.h"
#include "collectors/freshness_collector.h"
#include "collectors/http_metrics.h"
#include "collectors/job_collector.h"
#include "collectors/license_collector.h"
#include "collectors/repository_collector.h"
#include "collectors/server_collector.h"
#include "collectors/veeam_collector.h"
#include "http/guard.h"
#include "http/server.h"
#include "http/tls_context.h"
#include "http/web_config_watch.h"
#include "log/logger.h"
#include "metrics/exposition/handler.h"
#include "metrics/registry.h"
#include "refresh/data_set_routines.h"
#include "refresh/data_sets.h"
#include "refresh/routines.h"
#include "util/cpus.h"
#include "util/ticker.h"

namespace tallisk::app {

// A Task takes only the store, so the store is bound here once and the routine table stays free of
// it.
Launcher Launcher::Real(store::Store& store) {
  // The pauses are on the tasks' clock (util/ticker.h), so a test tree's faster clock runs the
  // start sequence as fast as the tasks.
  return {[&store](Task task) { std::thread(task, std::ref(store)).detach(); },
          [clock = util::TickerClock::Steady()](std::chrono::seconds d) {
            clock.sleep_until(clock.now() + d);
          }};
}

// The inventory is a template argument of its routine and must be known at compile time, hence an
// index sequence and not a loop. With three launched inventories kPlace is 0, 1, 2, which gives
// four entries, the login first. The login lambda only drops the store, to fit the Task signature.
const std::array<Routine, kRoutineCount> kRoutines =
    []<std::size_t... kPlace>(std::index_sequence<kPlace...>) {
      return std::array<Routine, kRoutineCount>{
          Routine{[](store::Store&) { refresh::loginRoutine(); },
                  "Login routine launched, waiting %s..."},
          Routine{refresh::InventoryRoutine<veeam::kLaunchOrder[kPlace]>,
                  veeam::RowOf(veeam::kLaunchOrder[kPlace]).launched_line}...};
    }(std::make_index_sequence<veeam::kLaunchedCount>{});

void LaunchRoutines(const Launcher& launcher, std::span<const Routine> routines) {
  for (const Routine& r : routines) {
    launcher.start(r.task);
    // The pause fills the line's %s, so a launched_line needs exactly that one placeholder.
    log::Debug(r.launched_line, kLaunchPause);
    launcher.sleep(kLaunchPause);
  }
}

void LaunchDataSetRoutines(const Launcher& launcher, store::Store& store,
                           std::span<const veeam::Inventory> lists) {
  for (veeam::Inventory list : lists) {
    // Pausing first puts the starts of three lists at about 1, 2 and 3 seconds. Only the
    // launcher's sleep is used, because a Task has no room for the list argument.
    launcher.sleep(kDataSetLaunchPause);
    std::thread(refresh::DataSetRoutine, std::ref(store), list).detach();
    log::Debug("Data set list %s: task started", veeam::InventoryName(list));
  }
}

void Serve(store::Store& store) {
  log::Debug("Starting Web Server...");

  // Fixed names and labels that no default collector uses: registration cannot fail.
  metrics::Registry& registry = metrics::DefaultRegistry();
  std::vector<std::shared_ptr<metrics::Collector>> collectors = {
      collectors::newVeeamCollector(store), collectors::NewFreshnessCollector(store),
      collectors::NewConsoleCollector(), collectors::NewHttpCollector()};
  if (jobMetrics) collectors.push_back(collectors::NewJobCollector(store));
  if (refresh::enabledDataSets.servers) collectors.push_back(collectors::NewServerCollector(store));
  if (refresh::enabledDataSets.repositories)
    collectors.push_back(collectors::NewRepositoryCollector(store));
  if (refresh::enabledDataSets.cloud) collectors.push_back(collectors::NewCloudCollector(store));
  if (refresh::enabledDataSets.alarms) collectors.push_back(collectors::NewAlarmCollector(store));
  if (refresh::enabledDataSets.licenses)
    collectors.push_back(collectors::NewLicenseCollector(store));
  for (std::shared_ptr<metrics::Collector>& collector : collectors) {
    // The result is read only by the assert, which NDEBUG removes, hence maybe_unused. The move
    // leaves the vector's pointers null, so they are of no use after this loop.
    [[maybe_unused]] auto registered = registry.Register(std::move(collector));
    assert(registered.has_value());
  }
  const auto router =
      NewRouter(metricsPath, metrics::exposition::NewHandler(registry),
                [&store](const http::Request& request) { return ReadyHandler(store, request); });

  http::Handler handler = [router](const http::Request& request) { return router->Serve(request); };
  http::ServeOptions options;
  if (webConfig) {
    // Shared by the closures below, which keep the watch alive as long as the handler and the
    // options exist.
    auto watch = std::make_shared<http::WebConfigWatch>(webConfigFile, *webConfig);
    watch->Start(http::kWebConfigPollPeriod);
    // Current() is asked again on each call, so a reloaded configuration applies without a
    // restart.
    handler = http::Guard(std::move(handler), [watch] { return watch->Current()->config; });
    options.tls = [watch] { return watch->Current()->tls; };
    // Open connections are judged by the client policy in force, not the one they were made under.
    options.tls_peer_allowed = [watch](SSL* ssl) {
      // This copy of the pointer keeps the configuration alive while its TLS part is in use, even
      // if a reload replaces it meanwhile.
      const std::shared_ptr<const http::ActiveWebConfig> current = watch->Current();
      // A configuration in force without TLS refuses the peer, and the null test guards the
      // dereference after it.
      return current->tls != nullptr && http::TLSClientAllowed(ssl, *current->tls);
    };
  }

  // Bound first, so that the started line is true when it appears; a port that cannot be had is
  // the fatal line alone. More threads than the CPUs the process may run on only hand work around.
  http::Server server;
  if (const Status started =
          server.Start(":" + port, std::move(handler), util::UsableCpus() - 1, std::move(options));
      !started) {
    log::WriteFatal(started.error().message);
  }
  log::Info("Started successfully in %s and listen on port %s...", ElapsedSinceStart(), port);
  // The launches sleep between tasks, so they get a thread of their own and this one can go
  // straight on to Run(). The lists are copied into it.
  if (const std::vector<veeam::Inventory> lists = refresh::EnabledLists(); !lists.empty()) {
    std::thread([&store, lists] {
      LaunchDataSetRoutines(Launcher::Real(store), store, lists);
    }).detach();
  }
  server.Run();
  // Serve() is declared noreturn, so this call must not come back.
  log::WriteFatal("http: Server closed");
}

}  // namespace tallisk::app
