/*
 * Lists VBO organizations through the shared paging code, either page by page into a sink or
 * gathered into one result. Only the sink form returns a ListingSummary; the other hands back the
 * records without one.
 */
#include "veeam/client.h"
#include "veeam/decode.h"
#include "veeam/paging.h"

namespace tallisk::veeam {
namespace {

constexpr PagedList<VBOOrganizations> kList{
    Inventory::vboOrganizations, "infrastructure/vb365Servers/organizations",
    DecodeVBOOrganizations, "Error when getting VBO Organizations data: %s",
    "Error when unmarshaling VBO Organizations data: %s"};

}  // namespace

ListingSummary ListVBOOrganizations(const PageSink<VBOOrganization>& sink,
                                    const RequestOptions& options) {
  return ForEachPage(kList, options, sink);
}

VBOOrganizations GetVBOOrganizations(const RequestOptions& options) {
  return ListAllPages(kList, options);
}

}  // namespace tallisk::veeam
