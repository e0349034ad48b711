#include "routines.h"

#include "inventory.h"
#include "log/logger.h"
#include "veeam/client.h"

namespace tallisk {

util::ConcurrentMap<veeam::VBOJob> VBOJobs;
util::ConcurrentMap<veeam::VBRJob> VBRJobs;
util::ConcurrentMap<veeam::VBOOrganization> VBOOrganizations;
util::ConcurrentMap<veeam::VBROrganization> VBROrganizations;

std::size_t cachedRecords(Inventory inventory) {
  switch (inventory) {
    case Inventory::vbrJobs:
      return VBRJobs.Size();
    case Inventory::vboJobs:
      return VBOJobs.Size();
    case Inventory::companies:
      return VBROrganizations.Size();
    case Inventory::vboOrganizations:
      return VBOOrganizations.Size();
  }
  return 0;
}

void refreshInventory(Inventory inventory) {
  switch (inventory) {
    case Inventory::vbrJobs:
      return process(
          inventory, [](const auto& sink) { return veeam::ListVBRJobs(sink); }, VBRJobs);
    case Inventory::vboJobs:
      return process(
          inventory, [](const auto& sink) { return veeam::ListVBOJobs(sink); }, VBOJobs);
    case Inventory::companies:
      return process(
          inventory, [](const auto& sink) { return veeam::ListVBROrganizations(sink); },
          VBROrganizations);
    case Inventory::vboOrganizations:
      return process(
          inventory, [](const auto& sink) { return veeam::ListVBOOrganizations(sink); },
          VBOOrganizations);
  }
}

void loginOrDie(bool refresh) {
  if (auto status = veeam::Login(refresh); !status) {
    log::Write(log::Level::Fatal, status.error().message);  // the error's own text, verbatim
  }
}

void loginRoutine() {
  runPeriodically([] { loginOrDie(false); }, [] { loginOrDie(true); }, kLoginPeriod,
                  util::TickerClock::Steady());
}

void vboOrganizationsRoutine() {
  auto run = [] { refreshInventory(Inventory::vboOrganizations); };
  runPeriodically(run, run, kOrganizationsPeriod, util::TickerClock::Steady());
}

void vbrOrganizationsRoutine() {
  auto run = [] { refreshInventory(Inventory::companies); };
  runPeriodically(run, run, kOrganizationsPeriod, util::TickerClock::Steady());
}

void vboJobsRoutine() {
  auto run = [] { refreshInventory(Inventory::vboJobs); };
  runPeriodically(run, run, kJobsPeriod, util::TickerClock::Steady());
}

void vbrJobsRoutine() {
  auto run = [] { refreshInventory(Inventory::vbrJobs); };
  runPeriodically(run, run, kJobsPeriod, util::TickerClock::Steady());
}

}  // namespace tallisk
