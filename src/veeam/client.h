#pragma once

#include "veeam/listing.h"
#include "veeam/login.h"
#include "veeam/records.h"
#include "veeam/request_options.h"
#include "veeam/settings.h"

// The console client: the token pair (Login) and the four resource lists, read page by page over
// the process-wide transport. The listings never fail: every failed or undecodable page is logged
// and skipped, and the records gathered are returned in page order; the page-by-page forms also
// say how the run went (listing.h). They may run at the same time on different threads.
namespace tallisk::veeam {

// The whole-list forms (ListAllPages): only tests and benches call them. Production never holds a
// whole list: the refresh routines use the List* forms below, storing each page as it comes
// (routines.h process).
VBRJobs GetVBRJobs(const RequestOptions& options = {});
VBOJobs GetVBOJobs(const RequestOptions& options = {});
VBROrganizations GetVBROrganizations(const RequestOptions& options = {});
VBOOrganizations GetVBOOrganizations(const RequestOptions& options = {});

// The same listings page by page: the same requests and log lines, each good page's records handed
// to `sink` as soon as it is decoded, so a caller never holds a whole list of wide records.
ListingSummary ListVBRJobs(const PageSink<VBRJob>& sink, const RequestOptions& options = {});
ListingSummary ListVBOJobs(const PageSink<VBOJob>& sink, const RequestOptions& options = {});
ListingSummary ListVBROrganizations(const PageSink<VBROrganization>& sink,
                                    const RequestOptions& options = {});
ListingSummary ListVBOOrganizations(const PageSink<VBOOrganization>& sink,
                                    const RequestOptions& options = {});

}  // namespace tallisk::veeam
