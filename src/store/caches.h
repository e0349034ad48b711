#pragma once

#include "store/organization_refs.h"
#include "store/record_cache.h"
#include "veeam/inventory.h"
#include "veeam/records.h"

// The four inventory caches, process-wide; VBROrganizations holds the inventory "companies". Each
// has one writer, its refresh task (routines.h); scrapes read them (RecordCache's rule). Entries
// are added or replaced whole, and removed only after a run that listed the whole inventory without
// them (routines.h). Each family's jobs and organisations share the family's OrganizationRefs.
namespace tallisk {

extern OrganizationRefs VBRRefs;
extern OrganizationRefs VBORefs;

extern RecordCache<veeam::VBOJob> VBOJobs;
extern RecordCache<veeam::VBRJob> VBRJobs;
extern RecordCache<veeam::VBOOrganization> VBOOrganizations;
extern RecordCache<veeam::VBROrganization> VBROrganizations;

// Entries in that inventory's cache now.
std::size_t cachedRecords(Inventory inventory);

}  // namespace tallisk
