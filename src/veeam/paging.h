#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>

#include "log/logger.h"
#include "util/error.h"
#include "veeam/getRequest.h"

namespace tallisk::veeam {

// Reads a whole resource list in pages of 100 and returns its records in page order. A page that
// fails, in the request or in decoding, is logged and skipped; the total of the last decoded page
// decides whether more pages are asked for.
template <class Page>
Page ListAllPages(std::string_view path, Result<Page> (*decode)(std::string_view),
                  std::string_view requestFailed, std::string_view decodeFailed,
                  const RequestOptions& options) {
  constexpr std::int64_t kPageSize = 100;
  Page all;
  std::int64_t total = kPageSize;
  for (std::int64_t offset = 0; offset < total; offset += kPageSize) {
    const Params params{{"limit", {log::ToText(kPageSize)}}, {"offset", {log::ToText(offset)}}};
    const Result<std::string> body = getRequest(path, params, options);
    if (!body) {
      log::Error(requestFailed, body.error());
      continue;
    }
    Result<Page> page = decode(*body);
    if (!page) {
      log::Error(decodeFailed, page.error());
      continue;
    }
    total = page->Meta.PagingInfo.Total;
    all.Data.insert(all.Data.end(), std::make_move_iterator(page->Data.begin()),
                    std::make_move_iterator(page->Data.end()));
  }
  return all;
}

}  // namespace tallisk::veeam
