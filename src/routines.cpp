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
  auto run = [] { process([] { return veeam::GetVBOOrganizations(); }, VBOOrganizations); };
  runPeriodically(run, run, kOrganizationsPeriod, util::TickerClock::Steady());
}

void vbrOrganizationsRoutine() {
  auto run = [] { process([] { return veeam::GetVBROrganizations(); }, VBROrganizations); };
  runPeriodically(run, run, kOrganizationsPeriod, util::TickerClock::Steady());
}

void vboJobsRoutine() {
  auto run = [] { process([] { return veeam::GetVBOJobs(); }, VBOJobs); };
  runPeriodically(run, run, kJobsPeriod, util::TickerClock::Steady());
}

void vbrJobsRoutine() {
  auto run = [] { process([] { return veeam::GetVBRJobs(); }, VBRJobs); };
  runPeriodically(run, run, kJobsPeriod, util::TickerClock::Steady());
}

}  // namespace tallisk
