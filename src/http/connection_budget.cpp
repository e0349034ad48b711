/*
 * Keeps a running total of charged bytes and a list of idle entries. Admit takes charges back from
 * the front of the list before adding its own, while Idle, Busy and Release move an entry on or
 * off it. An entry's `closed` flag records that its charge was given back, so the bytes are
 * subtracted once, whether by Admit or by Release.
 */
#include "http/connection_budget.h"

#include <utility>
#include <vector>

namespace tallisk::http {

struct ConnectionBudget::Slot::Entry {
  std::size_t bytes = 0;
  std::function<void()> close;
  bool closed = false;  // taken back to admit another connection
  bool idle = false;    // in `idle_`, at `place`
  IdleList::iterator place;
};

// The slot holds a plain pointer to the budget, which must therefore outlive it.
ConnectionBudget::Slot::~Slot() { budget_->Release(*entry_); }

void ConnectionBudget::Slot::Idle() {
  std::lock_guard lock(budget_->mutex_);
  if (entry_->closed || entry_->idle) return;
  // Appending keeps the longest idle in front. List iterators survive changes to other elements,
  // so `place` lets Busy and Release erase the entry without a search.
  entry_->place = budget_->idle_.insert(budget_->idle_.end(), entry_);
  entry_->idle = true;
}

bool ConnectionBudget::Slot::Busy() {
  std::lock_guard lock(budget_->mutex_);
  if (entry_->closed) return false;
  if (entry_->idle) {
    budget_->idle_.erase(entry_->place);
    entry_->idle = false;
  }
  return true;
}

std::unique_ptr<ConnectionBudget::Slot> ConnectionBudget::Admit(std::size_t bytes,
                                                                std::function<void()> close) {
  auto entry = std::make_shared<Slot::Entry>();
  entry->bytes = bytes;
  entry->close = std::move(close);
  std::vector<std::function<void()>> closing;
  {
    std::lock_guard lock(mutex_);
    // Only close others when that makes room: a connection too big for the whole budget
    // would close everyone idle and still not fit.
    std::size_t closable = 0;
    // With a limit of 100, 90 used and idle entries of 20 then 30, admitting 40 needs 130: 100 +
    // 20 is short, 100 + 50 is enough. Both are closed, leaving 40 + 40 = 80 in use.
    for (const auto& idle : idle_) {
      if (used_ + bytes <= limit_ + closable) break;
      closable += idle->bytes;
    }
    if (used_ + bytes > limit_ + closable) return nullptr;
    while (used_ + bytes > limit_) {
      std::shared_ptr<Slot::Entry> victim = std::move(idle_.front());
      idle_.pop_front();
      victim->idle = false;
      victim->closed = true;
      used_ -= victim->bytes;
      closing.push_back(std::move(victim->close));
    }
    used_ += bytes;
    entry->place = idle_.insert(idle_.end(), entry);
    entry->idle = true;
  }
  for (auto& c : closing) {
    if (c) c();
  }
  return std::unique_ptr<Slot>(new Slot(*this, std::move(entry)));
}

std::size_t ConnectionBudget::InUse() const {
  std::lock_guard lock(mutex_);
  return used_;
}

void ConnectionBudget::Release(Slot::Entry& entry) {
  std::function<void()> close;
  {
    std::lock_guard lock(mutex_);
    // Erasing drops the list's reference only; the slot being destroyed still holds its own, so
    // `entry` stays valid.
    if (entry.idle) idle_.erase(entry.place);
    entry.idle = false;
    if (!entry.closed) used_ -= entry.bytes;
    entry.closed = true;
    close = std::move(entry.close);  // destroyed outside the lock
  }
}

}  // namespace tallisk::http
