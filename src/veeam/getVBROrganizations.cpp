/*
 * Lists VBR organizations, whose path and inventory entry both go by companies, through the shared
 * paging code. Both entry points read the same constant, so a changed path, decoder or error text
 * reaches the sink form and the collecting form together.
 */
#include "veeam/client.h"
#include "veeam/decode.h"
#include "veeam/paging.h"

namespace tallisk::veeam {
namespace {

constexpr PagedList<VBROrganizations> kList{Inventory::companies, "organizations/companies",
                                            DecodeVBROrganizations,
                                            "Error when getting VBR Organizations data: %s",
                                            "Error when unmarshaling VBR Organizations data: %s"};

}  // namespace

ListingSummary ListVBROrganizations(const PageSink<VBROrganization>& sink,
                                    const RequestOptions& options) {
  return ForEachPage(kList, options, sink);
}

VBROrganizations GetVBROrganizations(const RequestOptions& options) {
  return ListAllPages(kList, options);
}

}  // namespace tallisk::veeam
