#include <malloc.h>

#include <cstdlib>
#include <iostream>
#include <span>

#include "app/cli.h"
#include "app/init.h"
#include "app/start.h"
#include "log/logger.h"
#include "metrics/registry.h"
#include "store/store.h"
#include "util/open_files.h"

int main(int argc, char** argv) {
  // Blocks of a mebibyte or more (scrape bodies, the caches' entry arrays) get pages of their own
  // that go back to the system when freed. Left to itself glibc raises that bound to the largest
  // block ever freed, after which each superseded scrape body stays behind in the heap as free but
  // resident memory: some 60 MB at a million jobs.
  // NOLINTNEXTLINE(concurrency-mt-unsafe): start-up, before any other thread runs.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  if (auto status = tallisk::app::HandleArguments(
          std::span<const char* const>(argv, static_cast<std::size_t>(argc)), std::cout,
          std::cerr)) {
    return *status;
  }
  // Before anything secret is read. A failure leaves the system's own core dump settings.
  if (const auto forbidden = tallisk::app::ForbidCoreDumps(); !forbidden) {
    tallisk::log::Warn("Cannot forbid core dumps: %s", forbidden.error().message);
  }
  // The registry, with its process and runtime collectors, exists before the configuration runs;
  // Serve() adds the rest.
  tallisk::metrics::DefaultRegistry();
  (void)tallisk::util::RaiseOpenFileLimit();  // room for many connections; kept as is on failure
  tallisk::app::init();
  // The one store of the process. Never destroyed: the process ends through exit() while the
  // tasks still run, which leaves main's frame alone.
  tallisk::store::Store store;
  tallisk::app::LaunchRoutines(tallisk::app::Launcher::Real(store));
  tallisk::app::Serve(store);  // ends the process only through a fatal line
}
