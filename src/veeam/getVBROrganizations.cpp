#include "veeam/client.h"
#include "veeam/decode.h"
#include "veeam/paging.h"

namespace tallisk::veeam {

VBROrganizations GetVBROrganizations(const RequestOptions& options) {
  return ListAllPages<VBROrganizations>("organizations/companies", DecodeVBROrganizations,
                                        "Error when getting VBR Organizations data: %s",
                                        "Error when unmarshaling VBR Organizations data: %s",
                                        options);
}

}  // namespace tallisk::veeam
