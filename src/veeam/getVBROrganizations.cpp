/*
 * Lists the VBR organisations, which the inventory table calls companies.
 */
#include "veeam/client.h"

namespace tallisk::veeam {

VBROrganizations GetVBROrganizations(const RequestOptions& options) {
  return ListAllPages(PagedListOf<Inventory::kCompanies>(), options);
}

}  // namespace tallisk::veeam
