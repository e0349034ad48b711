#include "veeam/client.h"
#include "veeam/decode.h"
#include "veeam/paging.h"

namespace tallisk::veeam {

VBRJobs GetVBRJobs(const RequestOptions& options) {
  return ListAllPages<VBRJobs>("infrastructure/backupServers/jobs", DecodeVBRJobs,
                               "Error when getting VBR Jobs data : %v",
                               "Error when unmarshaling VBR Jobs data : %v", options);
}

}  // namespace tallisk::veeam
