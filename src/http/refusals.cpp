/*
 * Keeps process-wide counters of refusals and budget bytes in one shared Counts. CountRefusal adds
 * to the reason first, then to the total, and hands the new total to MaybeWarn, which decides
 * whether this call logs. The atomics are relaxed, so a reader may see one counter ahead of
 * another.
 */
#include "http/refusals.h"

#include <atomic>
#include <chrono>
#include <string>

#include "log/logger.h"

namespace tallisk::http {
namespace {

constexpr std::size_t kReasons = static_cast<std::size_t>(RefusalReason::kCount);
constexpr std::uint64_t kWarnAfter = 100;
constexpr std::chrono::seconds kWarnEvery{60};

struct Counts {
  std::array<std::atomic<std::uint64_t>, kReasons> by_reason{};
  std::atomic<std::uint64_t> total{0};
  std::atomic<std::uint64_t> total_at_warning{0};
  std::atomic<std::int64_t> last_warning{std::numeric_limits<std::int64_t>::min()};
  std::atomic<std::ptrdiff_t> budget{0};
};

Counts& TheCounts() {
  // Never destroyed: connections may end while the process does.
  static Counts* const kCounts = new Counts;
  return *kCounts;
}

void MaybeWarn(Counts& c, std::uint64_t total) {
  // A total of 250 against 151 at the last warning gives 99, and the call returns without reading
  // the clock.
  if (total - c.total_at_warning.load(std::memory_order_relaxed) < kWarnAfter) return;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  std::int64_t last = c.last_warning.load(std::memory_order_relaxed);
  // The minimum stands for no warning yet; testing it first keeps now - last from overflowing.
  if (last != std::numeric_limits<std::int64_t>::min() && now - last < kWarnEvery.count()) return;
  // Of several threads that read the same `last`, one wins the exchange and logs; the others
  // return.
  if (!c.last_warning.compare_exchange_strong(last, now, std::memory_order_relaxed)) return;
  const std::uint64_t since = total - c.total_at_warning.exchange(total, std::memory_order_relaxed);
  std::string detail;
  for (std::size_t i = 0; i < kReasons; ++i) {
    // These counts run from process start, unlike `since`.
    const std::uint64_t n = c.by_reason[i].load(std::memory_order_relaxed);
    if (n == 0) continue;
    if (!detail.empty()) detail += ", ";
    detail += std::string(kRefusalNames[i]) + " " + std::to_string(n);
  }
  log::Warn("HTTP endpoint: %d requests or connections refused since the last warning (so far: %s)",
            static_cast<long long>(since), detail);
}

}  // namespace

void CountRefusal(RefusalReason reason) {
  Counts& c = TheCounts();
  c.by_reason[static_cast<std::size_t>(reason)].fetch_add(1, std::memory_order_relaxed);
  MaybeWarn(c, c.total.fetch_add(1, std::memory_order_relaxed) + 1);
}

std::uint64_t Refusals(RefusalReason reason) {
  return TheCounts().by_reason[static_cast<std::size_t>(reason)].load(std::memory_order_relaxed);
}

void AddBudgetInUse(std::ptrdiff_t bytes) {
  TheCounts().budget.fetch_add(bytes, std::memory_order_relaxed);
}

std::size_t BudgetInUse() {
  const std::ptrdiff_t in_use = TheCounts().budget.load(std::memory_order_relaxed);
  // A negative sum cast to size_t would become huge, so it reads as 0.
  return in_use > 0 ? static_cast<std::size_t>(in_use) : 0;
}

}  // namespace tallisk::http
