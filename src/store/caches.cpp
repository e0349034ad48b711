/*
 * Defines the process-wide caches of jobs and organisations and counts their entries by inventory.
 * The caches of one family share one refs object, so a job and an organisation with the same uid
 * hold the same id.
 */
#include "store/caches.h"

#include "store/data_set_caches.h"
#include "veeam/inventory.h"

namespace tallisk {

// Defined before the caches that refer to them.
OrganizationRefs VBRRefs;
OrganizationRefs VBORefs;

RecordCache<veeam::VBOJob> VBOJobs(VBORefs);
RecordCache<veeam::VBRJob> VBRJobs(VBRRefs);
RecordCache<veeam::VBOOrganization> VBOOrganizations(VBORefs);
RecordCache<veeam::VBROrganization> VBROrganizations(VBRRefs);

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
    // Whatever is not held here is looked up among the data sets' caches.
    default:
      return cachedDataSetRecords(inventory);
  }
}

}  // namespace tallisk
