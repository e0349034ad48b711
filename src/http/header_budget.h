#pragma once

#include <atomic>
#include <cstddef>

namespace tallisk::http {

// A budget of bytes shared by every connection of a server: what their unfinished request
// headers hold, read and parsed. Each connection holds one Lease and resizes it as its header
// grows; a resize past the budget is refused and changes nothing.
//
// The first `allowance` bytes of each lease are not charged: they are what any connection holds
// for an ordinary request (its read buffer and a parsed header of a few fields). So clients
// that fill the budget with huge headers cannot get ordinary requests refused; only what goes
// beyond the allowance competes for it.
//
// Concurrency: the budget is shared by all I/O threads; `used_` is its only state and changes
// only by compare-and-swap, so leases are taken and returned from any thread without a lock.
// A Lease itself belongs to one connection and is used by one thread at a time.
class HeaderBudget {
 public:
  explicit HeaderBudget(std::size_t limit, std::size_t allowance = 0)
      : limit_(limit), allowance_(allowance) {}
  HeaderBudget(const HeaderBudget&) = delete;
  HeaderBudget& operator=(const HeaderBudget&) = delete;

  class Lease {
   public:
    explicit Lease(HeaderBudget& budget) : budget_(&budget) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { (void)Resize(0); }

    // Holds `bytes` from now on; false, holding what it held, when the budget cannot give what
    // goes beyond the allowance.
    [[nodiscard]] bool Resize(std::size_t bytes);
    std::size_t Held() const { return held_; }

   private:
    HeaderBudget* budget_;
    std::size_t held_ = 0;
  };

  // What the leases hold beyond their allowances.
  std::size_t InUse() const { return used_.load(std::memory_order_relaxed); }

 private:
  std::size_t Charged(std::size_t bytes) const {
    return bytes > allowance_ ? bytes - allowance_ : 0;
  }

  std::size_t limit_;
  std::size_t allowance_;
  std::atomic<std::size_t> used_{0};
};

inline bool HeaderBudget::Lease::Resize(std::size_t bytes) {
  const std::size_t now = budget_->Charged(held_);
  const std::size_t next = budget_->Charged(bytes);
  if (next <= now) {
    budget_->used_.fetch_sub(now - next, std::memory_order_relaxed);
    held_ = bytes;
    return true;
  }
  const std::size_t more = next - now;
  std::size_t used = budget_->used_.load(std::memory_order_relaxed);
  do {
    if (more > budget_->limit_ || used > budget_->limit_ - more) return false;
  } while (!budget_->used_.compare_exchange_weak(used, used + more, std::memory_order_relaxed));
  held_ = bytes;
  return true;
}

}  // namespace tallisk::http
