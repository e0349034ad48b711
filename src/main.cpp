#include <cstdlib>

#include "init.h"
#include "metrics/registry.h"
#include "start.h"
#include "util/open_files.h"

int main() {
  tallisk::metrics::DefaultRegistry();        // the process and runtime collectors come first
  (void)tallisk::util::RaiseOpenFileLimit();  // room for many connections; kept as is on failure
  tallisk::init();
  tallisk::launchRoutines(tallisk::Launcher::Real());
  tallisk::serve();
  // Serving failed at log level disable. The tasks still run on the caches and the client's
  // state, so no static destructor may run under them.
  std::_Exit(0);
}
