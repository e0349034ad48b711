#pragma once

#include "veeam/inventory.h"
#include "veeam/list_types.h"
#include "veeam/listing.h"
#include "veeam/login.h"
#include "veeam/paging.h"
#include "veeam/records.h"
#include "veeam/request_options.h"
#include "veeam/settings.h"

// The console client: the token pair (Login) and the lists of inventory.h, read page by page over
// the process-wide transport. The listings never fail: every failed or undecodable page is logged
// and skipped, and the records gathered are returned in page order; the page-by-page form also
// says how the run went (listing.h). They may run at the same time on different threads.
namespace tallisk::veeam {

// The list as its row and its types describe it.
template <Inventory kList>
constexpr PagedList<typename ListTypes<kList>::Page> PagedListOf() {
  constexpr const InventoryRow& kRow = RowOf(kList);
  return {.inventory = kList,
          .path = kRow.path,
          .decode = ListTypes<kList>::kDecode,
          .request_failed = kRow.request_failed,
          .decode_failed = kRow.decode_failed,
          .expand = kRow.expand,
          .refusal_is_final = kRow.refusal_is_final};
}

// A list page by page: each good page's records handed to `sink` (called with a
// std::vector<RecordOf<kList>>&, which it may move from) as soon as it is decoded, so a caller
// never holds a whole list of wide records. A list of one object is one request, handed to sink
// alone.
template <Inventory kList, class Sink>
ListingSummary ListInventory(Sink&& sink, const RequestOptions& options = {}) {
  if constexpr (RowOf(kList).paged) {
    return ForEachPage(PagedListOf<kList>(), options, sink);
  } else {
    return ReadObject(PagedListOf<kList>(), options, sink);
  }
}

// The whole-list forms (ListAllPages): only tests and benches call them. Production never holds a
// whole list: the refresh routines use ListInventory, storing each page as it comes (routines.h
// process).
VBRJobs GetVBRJobs(const RequestOptions& options = {});
VBOJobs GetVBOJobs(const RequestOptions& options = {});
VBROrganizations GetVBROrganizations(const RequestOptions& options = {});
VBOOrganizations GetVBOOrganizations(const RequestOptions& options = {});

}  // namespace tallisk::veeam
