#include "init.h"
#include "metrics/registry.h"
#include "start.h"

int main() {
  // The registry, with its process and runtime collectors, exists before the configuration runs;
  // serve() adds the rest.
  tallisk::metrics::DefaultRegistry();
  tallisk::init();
  tallisk::launchRoutines(tallisk::Launcher::Real());
  tallisk::serve();
  return 0;  // serving failed at log level disable
}
