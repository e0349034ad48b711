#pragma once

#include "console_sim.h"
#include "inventory.h"
#include "random_source.h"

// One step of the console changing by itself (see ChurnOptions). A pure function of the
// inventory and the source's state, so a seed replays the same steps.
namespace tallisk::sim {

void ChurnStep(Inventory& inventory, Source& rng, const ChurnOptions& rates);

}  // namespace tallisk::sim
