/*
 * Lists VBR jobs by handing one constant description to the shared paging code. DecodeVBRJobs is
 * an overloaded name, so the type of the PagedList member it initialises selects which overload is
 * used.
 */
#include "veeam/client.h"
#include "veeam/decode.h"
#include "veeam/paging.h"

namespace tallisk::veeam {
namespace {

constexpr PagedList<VBRJobs> kList{Inventory::vbrJobs, "infrastructure/backupServers/jobs",
                                   DecodeVBRJobs, "Error when getting VBR Jobs data : %v",
                                   "Error when unmarshaling VBR Jobs data : %v"};

}  // namespace

ListingSummary ListVBRJobs(const PageSink<VBRJob>& sink, const RequestOptions& options) {
  return ForEachPage(kList, options, sink);
}

VBRJobs GetVBRJobs(const RequestOptions& options) { return ListAllPages(kList, options); }

}  // namespace tallisk::veeam
