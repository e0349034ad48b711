#pragma once

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/logger.h"
#include "util/error.h"
#include "veeam/getRequest.h"
#include "veeam/inventory.h"
#include "veeam/listing.h"
#include "veeam/token.h"

namespace tallisk::veeam {

// One resource list of the console: where it is, how its pages decode, and the two log texts of a
// failed page (client.h PagedListOf makes it from the list's row).
template <class Page>
struct PagedList {
  Inventory inventory;  // its requests are counted under its name
  std::string_view path;
  Result<Page> (*decode)(const std::string&);  // the body is parsed where it lies
  std::string_view request_failed;
  std::string_view decode_failed;
  std::string_view expand{};  // the `expand` query value some lists take, or none
  // A 403 or 404 is final: the list is not asked again before its next run (the data sets' lists,
  // which an account may not be allowed or a console version may not offer).
  bool refusal_is_final = false;
};

inline constexpr std::int64_t kPageSize = 100;

// The offset `step` records after `offset`; empty when it cannot be represented, which ends the
// listing however large the console says the list is.
constexpr std::optional<std::int64_t> NextOffset(std::int64_t offset, std::int64_t step) {
  if (offset > std::numeric_limits<std::int64_t>::max() - step) return std::nullopt;
  return offset + step;
}

// A query value: the integer in decimal, without sign or leading zeros for the offsets we send.
inline std::string DecimalText(std::int64_t value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

// How often a failed page is asked again, and the waits before each new ask.
inline constexpr int kPageRetries = 2;
inline constexpr std::chrono::seconds kPageRetryPause{5};
inline constexpr std::chrono::seconds kRetryAfterCap{60};

// The wait a 429 or 503 answer asks for: its Retry-After in seconds, at most kRetryAfterCap;
// kPageRetryPause when it has none or gives a date instead.
inline std::chrono::seconds RetryAfterPause(std::string_view value) {
  std::int64_t seconds = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (value.empty() || error != std::errc{} || end != value.data() + value.size() || seconds < 0) {
    return kPageRetryPause;
  }
  return std::chrono::seconds(std::min<std::int64_t>(seconds, kRetryAfterCap.count()));
}

// One page asked until it is read or its retries are spent: an error answer, a failed request
// or an undecodable body is asked again up to kPageRetries times, kPageRetryPause apart (a 429 or
// 503 after its Retry-After); a 401 first has the token renewed and is asked once more at once.
// Every answer keeps its own log line. Empty when the page stayed failed.
template <class Page>
std::optional<Page> ReadPage(const PagedList<Page>& list, const Params& params,
                             const RequestOptions& options, ListingSummary& summary) {
  bool renewed = false;
  for (int attempt = 0;; ++attempt) {
    std::chrono::seconds pause = kPageRetryPause;
    Result<PageResponse> answer =
        GetPageResponse(list.path, params, options, InventoryName(list.inventory));
    if (!answer) {
      log::Error(list.request_failed, answer.error());
    } else if (answer->error_status) {
      summary.error_status = answer->status;
      if (list.refusal_is_final && (answer->status == 403 || answer->status == 404)) {
        return std::nullopt;
      }
      if (answer->status == 401 && !renewed) {
        renewed = true;
        if (options.renew) {
          options.renew(answer->token_generation);
        } else {
          RequestEarlyRenewal(answer->token_generation, options.renewal_limit);
        }
        --attempt;  // the ask with the new token is one more
        continue;
      }
      if (answer->status == 429 || answer->status == 503) {
        pause = RetryAfterPause(answer->retry_after);
      }
    } else if (Result<Page> page = list.decode(answer->body); !page) {
      log::Error(list.decode_failed, page.error());
    } else {
      return std::move(*page);
    }
    if (attempt >= kPageRetries) return std::nullopt;
    Pause(options, pause);
  }
}

// Reads a whole resource list in pages of 100 and hands each decoded page's records to `sink` in
// page order. A page that stays failed after its retries is skipped: the listing keeps the total
// of the last decoded page and goes on to the next offset. A short page (fewer records than asked
// before the end of the list) is taken and counts as a failed one; the next offset follows the
// records received, so a console that answers fewer records a page than asked is still read
// whole.
template <class Page, class Sink>
ListingSummary ForEachPage(const PagedList<Page>& list, const RequestOptions& options,
                           Sink&& sink) {
  ListingSummary summary;
  bool verified = true;
  std::int64_t total = kPageSize;
  std::optional<std::int64_t> offset = 0;
  while (offset && *offset < total) {
    Params params{{"limit", {DecimalText(kPageSize)}}, {"offset", {DecimalText(*offset)}}};
    if (!list.expand.empty()) params.emplace("expand", std::vector{std::string(list.expand)});
    std::optional<Page> page = ReadPage(list, params, options, summary);
    if (!page) {
      ++summary.failed_pages;
      verified = false;
      offset = NextOffset(*offset, kPageSize);
      continue;
    }
    ++summary.pages;
    total = page->Meta.PagingInfo.Total;
    summary.listed_total = total;
    if (!page->Meta.HasPagingInfo) verified = false;
    const auto received = static_cast<std::int64_t>(page->Data.size());
    const bool at_end = NextOffset(*offset, received).value_or(total) >= total;
    if (received < kPageSize && !at_end) {
      ++summary.failed_pages;
      verified = false;
    }
    sink(page->Data);
    offset = NextOffset(*offset, std::max<std::int64_t>(received, 1));
  }
  summary.result = summary.failed_pages == 0 ? ListingResult::kComplete
                   : summary.pages == 0      ? ListingResult::kFailed
                                             : ListingResult::kPartial;
  summary.verified = verified && summary.result == ListingResult::kComplete;
  return summary;
}

// A list of one object (the object under `data`): one request, no retry; an error answer or a
// failed request or decoding is a failed run whatever its body. The object is handed to `sink`
// alone.
template <class Answer, class Sink>
ListingSummary ReadObject(const PagedList<Answer>& list, const RequestOptions& options,
                          Sink&& sink) {
  ListingSummary summary{.result = ListingResult::kFailed, .pages = 0, .failed_pages = 1};
  const Result<PageResponse> answer =
      GetPageResponse(list.path, std::nullopt, options, InventoryName(list.inventory));
  if (!answer) {
    log::Error(list.request_failed, answer.error());
    return summary;
  }
  if (answer->error_status) {
    summary.error_status = answer->status;
    return summary;
  }
  Result<Answer> decoded = list.decode(answer->body);
  if (!decoded) {
    log::Error(list.decode_failed, decoded.error());
    return summary;
  }
  std::vector one{std::move(decoded->Data)};
  sink(one);
  return ListingSummary{.result = ListingResult::kComplete,
                        .pages = 1,
                        .failed_pages = 0,
                        .listed_total = 1,
                        .verified = true};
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
