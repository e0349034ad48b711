/*
 * Hands the VBO organisations list to the same shared paging code.
 */
#include "veeam/client.h"

namespace tallisk::veeam {

VBOOrganizations GetVBOOrganizations(const RequestOptions& options) {
  return ListAllPages(PagedListOf<Inventory::kVBOOrganizations>(), options);
}

}  // namespace tallisk::veeam
