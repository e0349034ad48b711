/*
 * Binds the VBO jobs path, decoder and error texts into one constant that both entry points share,
 * so streaming to a sink and collecting the whole list request and decode alike.
 */
#include "veeam/client.h"
#include "veeam/decode.h"
#include "veeam/paging.h"

namespace tallisk::veeam {
namespace {

constexpr PagedList<VBOJobs> kList{
    Inventory::vboJobs, "infrastructure/vb365Servers/organizations/jobs", DecodeVBOJobs,
    "Error when getting VBO Jobs data : %v", "Error when unmarshaling VBO Jobs data : %v"};

}  // namespace

ListingSummary ListVBOJobs(const PageSink<VBOJob>& sink, const RequestOptions& options) {
  return ForEachPage(kList, options, sink);
}

VBOJobs GetVBOJobs(const RequestOptions& options) { return ListAllPages(kList, options); }

}  // namespace tallisk::veeam
