#pragma once

#include "organization_refs.h"
#include "record_cache.h"
#include "veeam/records.h"

// The four inventory caches, process-wide. Each has one writer, its refresh task (routines.h);
// scrapes read them (RecordCache's rule). Entries are added or replaced whole, and removed only
// after a run that listed the whole inventory without them (routines.h).
// Each family's jobs and organisations share the family's OrganizationRefs.
namespace tallisk {

extern OrganizationRefs VBRRefs;
extern OrganizationRefs VBORefs;

extern RecordCache<veeam::VBOJob> VBOJobs;
extern RecordCache<veeam::VBRJob> VBRJobs;
extern RecordCache<veeam::VBOOrganization> VBOOrganizations;
extern RecordCache<veeam::VBROrganization> VBROrganizations;

}  // namespace tallisk
