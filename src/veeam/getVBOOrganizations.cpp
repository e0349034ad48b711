#include "veeam/client.h"
#include "veeam/decode.h"
#include "veeam/paging.h"

namespace tallisk::veeam {

VBOOrganizations GetVBOOrganizations(const RequestOptions& options) {
  return ListAllPages<VBOOrganizations>(
      "infrastructure/vb365Servers/organizations", DecodeVBOOrganizations,
      "Error when getting VBO Organizations data: %s",
      "Error when unmarshaling VBO Organizations data: %s", options);
}

}  // namespace tallisk::veeam
