#pragma once

#include <charconv>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "log/logger.h"
#include "util/error.h"
#include "veeam/getRequest.h"
#include "veeam/inventory.h"
#include "veeam/listing.h"

namespace tallisk::veeam {

// One resource list of the console: where it is, how its pages decode, and the two log texts of a
// failed page.
template <class Page>
struct PagedList {
  Inventory inventory;  // its requests are counted under its name
  std::string_view path;
  Result<Page> (*decode)(const std::string&);  // the body is parsed where it lies
  std::string_view request_failed;
  std::string_view decode_failed;
};

inline constexpr std::int64_t kPageSize = 100;

// The offset of the page after the one at `offset`; empty when it cannot be represented, which
// ends the listing however large the console says the list is.
constexpr std::optional<std::int64_t> NextOffset(std::int64_t offset) {
  if (offset > std::numeric_limits<std::int64_t>::max() - kPageSize) return std::nullopt;
  return offset + kPageSize;
}

// A query value: the integer in decimal, without sign or leading zeros for the offsets we send.
inline std::string DecimalText(std::int64_t value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

// Reads a whole resource list in pages of 100 and hands each decoded page's records to `sink` in
// page order. A page that fails, in the request or in decoding, is logged and skipped; the total
// of the last decoded page decides whether more pages are asked for. An error answer (status
// above 399) that decodes steers the listing like any page but counts as a failed one.
template <class Page, class Sink>
ListingSummary ForEachPage(const PagedList<Page>& list, const RequestOptions& options,
                           Sink&& sink) {
  ListingSummary summary;
  std::int64_t total = kPageSize;
  std::optional<std::int64_t> sameTotal;  // while every page carried paging info with one total
  bool consistent = true;
  for (std::optional<std::int64_t> offset = 0; offset && *offset < total;
       offset = NextOffset(*offset)) {
    const Params params{{"limit", {DecimalText(kPageSize)}}, {"offset", {DecimalText(*offset)}}};
    const Result<PageAnswer> answer =
        getAnswer(list.path, params, options, InventoryName(list.inventory));
    if (!answer) {
      log::Error(list.request_failed, answer.error());
      ++summary.failed_pages;
      continue;
    }
    Result<Page> page = list.decode(answer->body);
    if (!page) {
      log::Error(list.decode_failed, page.error());
      ++summary.failed_pages;
      continue;
    }
    if (answer->error_status) {
      ++summary.failed_pages;
    } else {
      ++summary.pages;
    }
    total = page->Meta.PagingInfo.Total;
    if (!page->Meta.HasPagingInfo || (sameTotal && *sameTotal != total)) consistent = false;
    sameTotal = total;
    sink(page->Data);
  }
  summary.result = summary.failed_pages == 0 ? ListingResult::Complete
                   : summary.pages == 0      ? ListingResult::Failed
                                             : ListingResult::Partial;
  if (summary.result == ListingResult::Complete && consistent) summary.listed_total = sameTotal;
  return summary;
}

// The whole list at once: every good page's records in page order. Behind the Get* forms of
// client.h, which only tests and benches call; production pages through ForEachPage.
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
