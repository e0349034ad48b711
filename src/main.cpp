#include <iostream>
#include <span>

#include "cli.h"
#include "init.h"
#include "metrics/registry.h"
#include "start.h"

int main(int argc, char** argv) {
  if (auto status = tallisk::handleArguments(
          std::span<const char* const>(argv, static_cast<std::size_t>(argc)), std::cout,
          std::cerr)) {
    return *status;
  }
  // The registry, with its process and runtime collectors, exists before the configuration runs;
  // serve() adds the rest.
  tallisk::metrics::DefaultRegistry();
  tallisk::init();
  tallisk::launchRoutines(tallisk::Launcher::Real());
  tallisk::serve();
  return 0;  // serving failed at log level disable
}
