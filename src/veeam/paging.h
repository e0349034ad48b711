#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>
#include <utility>

#include "log/logger.h"
#include "util/error.h"
#include "veeam/getRequest.h"
#include "veeam/listing.h"

namespace tallisk::veeam {

// One resource list of the console: where it is, how its pages decode, and the two log texts of a
// failed page.
template <class Page>
struct PagedList {
  std::string_view path;
  Result<Page> (*decode)(std::string_view);
  std::string_view requestFailed;
  std::string_view decodeFailed;
};

// Reads a whole resource list in pages of 100 and hands each decoded page's records to `sink` in
// page order. A page that fails, in the request or in decoding, is logged and skipped; the total
// of the last decoded page decides whether more pages are asked for.
template <class Page, class Sink>
ListingSummary ForEachPage(const PagedList<Page>& list, const RequestOptions& options,
                           Sink&& sink) {
  constexpr std::int64_t kPageSize = 100;
  ListingSummary summary;
  std::int64_t total = kPageSize;
  for (std::int64_t offset = 0; offset < total; offset += kPageSize) {
    const Params params{{"limit", {log::ToText(kPageSize)}}, {"offset", {log::ToText(offset)}}};
    const Result<std::string> body = getRequest(list.path, params, options);
    if (!body) {
      log::Error(list.requestFailed, body.error());
      ++summary.failedPages;
      continue;
    }
    Result<Page> page = list.decode(*body);
    if (!page) {
      log::Error(list.decodeFailed, page.error());
      ++summary.failedPages;
      continue;
    }
    ++summary.pages;
    total = page->Meta.PagingInfo.Total;
    sink(page->Data);
  }
  summary.result = summary.failedPages == 0 ? ListingResult::Complete
                   : summary.pages == 0     ? ListingResult::Failed
                                            : ListingResult::Partial;
  return summary;
}

// The whole list at once: every good page's records in page order.
template <class Page>
Page ListAllPages(const PagedList<Page>& list, const RequestOptions& options) {
  Page all;
  ForEachPage(list, options, [&all](auto& records) {
    all.Data.insert(all.Data.end(), std::make_move_iterator(records.begin()),
                    std::make_move_iterator(records.end()));
  });
  return all;
}

}  // namespace tallisk::veeam
