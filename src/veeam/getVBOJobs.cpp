#include "veeam/client.h"
#include "veeam/decode.h"
#include "veeam/paging.h"

namespace tallisk::veeam {

VBOJobs GetVBOJobs(const RequestOptions& options) {
  return ListAllPages<VBOJobs>("infrastructure/vb365Servers/organizations/jobs", DecodeVBOJobs,
                               "Error when getting VBO Jobs data : %v",
                               "Error when unmarshaling VBO Jobs data : %v", options);
}

}  // namespace tallisk::veeam
