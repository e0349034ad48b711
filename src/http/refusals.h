#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// What the endpoint turned away, and the connection budget in use, for the self-metrics: the
// server and the guard count here, a collector reads.
//
// Concurrency: process-wide relaxed atomics, counted from any I/O or bcrypt thread and read by
// scrapes; every count only grows. The warn line is rate-limited through one atomic time stamp.
namespace tallisk::http {

enum class RefusalReason : std::size_t {
  kBudget,    // a connection refused: the connection budget is full of connections kept
  kEvicted,   // an idle connection closed to admit another
  kPeerCap,   // a connection refused: its peer holds as many as it may
  kDeadline,  // a request or an answer that did not progress in time
  k401,
  k429,
  k503,
  k413,
  k431,
  kBadFraming,  // 400: a head or body the server cannot frame
  kCount,
};

inline constexpr std::array<std::string_view, static_cast<std::size_t>(RefusalReason::kCount)>
    kRefusalNames{"budget", "evicted", "peer_cap", "deadline", "401",
                  "429",    "503",     "413",      "431",      "400"};

// Counts one refusal; at most once a minute, when refusals climbed past a hundred since the
// last such line, logs a warning with the counts by reason.
void CountRefusal(RefusalReason reason);
std::uint64_t Refusals(RefusalReason reason);

// The bytes charged to open connections across every server of the process.
void AddBudgetInUse(std::ptrdiff_t bytes);
std::size_t BudgetInUse();

}  // namespace tallisk::http
