#include "init.h"
#include "metrics/registry.h"
#include "start.h"

int main() {
  tallisk::metrics::DefaultRegistry();  // the process and runtime collectors come first
  tallisk::init();
  tallisk::launchRoutines(tallisk::Launcher::Real());
  tallisk::serve();
  return 0;  // serving failed at log level disable
}
