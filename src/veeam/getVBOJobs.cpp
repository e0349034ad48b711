/*
 * Hands the VBO jobs list to the shared paging code.
 */
#include "veeam/client.h"

namespace tallisk::veeam {

VBOJobs GetVBOJobs(const RequestOptions& options) {
  return ListAllPages(PagedListOf<Inventory::kVBOJobs>(), options);
}

}  // namespace tallisk::veeam
