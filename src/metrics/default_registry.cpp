#include <cassert>

#include "metrics/process_collector.h"
#include "metrics/registry.h"
#include "metrics/runtime_collector.h"

namespace tallisk::metrics {

// Never destroyed: scrapes on other threads may still gather while the process exits.
Registry& DefaultRegistry() {
  static Registry* registry = [] {
    auto* r = new Registry;
    [[maybe_unused]] Status process = r->Register(NewProcessCollector());
    [[maybe_unused]] Status runtime = r->Register(NewRuntimeCollector());
    assert(process && runtime);
    return r;
  }();
  return *registry;
}

}  // namespace tallisk::metrics
