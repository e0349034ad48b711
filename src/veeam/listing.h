#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace tallisk::veeam {

// How one run over a paged list went: every page decoded, some skipped, or nothing listed.
enum class ListingResult { Complete, Partial, Failed };

struct ListingSummary {
  ListingResult result = ListingResult::Complete;
  std::int64_t pages = 0;        // pages requested and decoded
  std::int64_t failedPages = 0;  // pages whose request or decoding failed, and were skipped
};

// Receives one decoded page's records at a time; it may move them out.
template <class Record>
using PageSink = std::function<void(std::vector<Record>& records)>;

}  // namespace tallisk::veeam
