#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "console_sim.h"
#include "inventory.h"
#include "random_source.h"
#include "state.h"

// The console changing while it is being read: one edit of the VBR jobs at a time (a status, a
// job created or deleted, or an atomic replace pair: one deleted and another created in the same
// instant, which shifts the records between them by one place), and once a mass delete. Each
// edit is logged with what an exporter should count for the job after it, so a soak can tell
// ghosts and wrongly removed jobs from lag.
namespace tallisk::sim {

// One edit drawn from `rng`; the log gets one entry per job it touched.
void EditStep(Inventory& inventory, Source& rng, std::int64_t at_ms, std::vector<JobEdit>& log);

// Removes `percent` of the VBR jobs at once, chosen by `rng`.
void MassDelete(Inventory& inventory, Source& rng, double percent, std::int64_t at_ms,
                std::vector<JobEdit>& log);

// Every VBR job an exporter should count now, with its status.
std::vector<JobEdit> CountedVBRJobs(const Inventory& inventory, std::int64_t at_ms);

// Milliseconds since the simulator started.
std::int64_t SinceStart(const Simulator::State& state);

// The editor thread: an edit every options.edits.period and the mass delete when due, each under
// the state's mutex and each raising the generation, until Stop.
void RunEdits(Simulator::State& state);

}  // namespace tallisk::sim
