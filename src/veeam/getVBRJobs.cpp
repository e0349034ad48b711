/*
 * Hands the VBR jobs list to the shared paging code.
 */
#include "veeam/client.h"

namespace tallisk::veeam {

VBRJobs GetVBRJobs(const RequestOptions& options) {
  return ListAllPages(PagedListOf<Inventory::kVBRJobs>(), options);
}

}  // namespace tallisk::veeam
