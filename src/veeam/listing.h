#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tallisk::veeam {

// How one run over a paged list went: every page read, some failed, or nothing listed.
enum class ListingResult { kComplete, kPartial, kFailed };

struct ListingSummary {
  ListingResult result = ListingResult::kComplete;
  std::int64_t pages = 0;  // pages answered with a good status and decoded
  // Pages still failed after their retries (an error status, a request or decoding failure), and
  // short pages: fewer records than asked before the end of the list. Each makes the run partial.
  std::int64_t failed_pages = 0;
  // The console's `total` as its last decoded page gave it; empty when no page decoded.
  std::optional<std::int64_t> listed_total{};
  // Every page was answered 2xx, decoded, carried its paging information and was full up to the
  // end of the list: the run saw every record the console held while it ran, bar records that
  // moved between pages during it, which is why eviction waits for two such runs to agree.
  bool verified = false;
  // The status of the last error answer of the run, 0 when there was none.
  long error_status = 0;
};

// Receives one decoded page's records at a time; it may move them out.
template <class Record>
using PageSink = std::function<void(std::vector<Record>& records)>;

}  // namespace tallisk::veeam
