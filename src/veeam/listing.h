#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tallisk::veeam {

// How one run over a paged list went: every page decoded, some skipped, or nothing listed.
enum class ListingResult { Complete, Partial, Failed };

struct ListingSummary {
  ListingResult result = ListingResult::Complete;
  std::int64_t pages = 0;  // pages requested, answered with a good status and decoded
  // Pages whose request or decoding failed, and were skipped, or that the console answered with
  // an error status (decoded all the same, so their paging still steers the listing).
  std::int64_t failed_pages = 0;
  // The number of records the console says the list holds, set only when the run is complete and
  // every page carried its paging information with this same total: then a store that received
  // this many distinct records holds the whole list and nothing else.
  std::optional<std::int64_t> listed_total{};
};

// Receives one decoded page's records at a time; it may move them out.
template <class Record>
using PageSink = std::function<void(std::vector<Record>& records)>;

}  // namespace tallisk::veeam
