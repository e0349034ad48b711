/*
 * Keeps the bytes charged to connections under one limit by closing idle ones when a new or
 * growing connection needs room. Admit and Slot::Heard both go through MakeRoom, which asks Victim
 * for one candidate at a time and passes them to Drop only once enough are found. Slots set flags
 * that Victim reads, and a Slot's destructor returns its charge through Release. A Slot keeps a
 * plain pointer to its budget, so the budget must outlive its Slots.
 */
#include "http/connection_budget.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "http/refusals.h"

namespace tallisk::http {

// Shared by the Slot and its peer's list: after Drop takes it off the list the Slot still owns it,
// so the connection can find `closed` set.
struct ConnectionBudget::Slot::Entry {
  std::size_t bytes = 0;
  std::function<void()> close;
  std::chrono::steady_clock::time_point admitted;
  Peer* peer = nullptr;
  Entries::iterator place;
  bool closed = false;   // taken back to admit another connection, or released
  bool idle = true;      // waiting for a request
  bool trusted = false;  // authenticated
  bool heard = false;    // the client has sent something
  bool served = false;   // a request of it has arrived
};

// A `per_peer` of 0 is raised to 1. Capping the silent grace at the full grace makes its default,
// the longest duration, mean no shorter grace at all; Victim's early exit for unserved peers
// relies on that cap.
ConnectionBudget::ConnectionBudget(std::size_t limit, std::size_t per_peer,
                                   std::chrono::nanoseconds grace,
                                   std::chrono::nanoseconds silent_grace, Clock now)
    : limit_(limit),
      per_peer_(per_peer == 0 ? 1 : per_peer),
      grace_(grace),
      silent_grace_(std::min(silent_grace, grace)),
      now_(std::move(now)) {}

ConnectionBudget::Slot::~Slot() { budget_->Release(*entry_); }

void ConnectionBudget::Slot::Idle() {
  std::lock_guard lock(budget_->mutex_);
  entry_->idle = true;
}

// The check and the marking share one lock: either the connection was already taken and the caller
// learns so, or it stops being idle and Victim passes over it.
bool ConnectionBudget::Slot::Busy() {
  std::lock_guard lock(budget_->mutex_);
  if (entry_->closed) return false;
  entry_->idle = false;
  entry_->served = true;
  entry_->peer->served = true;
  return true;
}

ConnectionBudget::Room ConnectionBudget::Slot::Heard(std::size_t bytes) {
  std::vector<std::function<void()>> closing;
  Room room;
  {
    std::lock_guard lock(budget_->mutex_);
    Entry& entry = *entry_;
    if (entry.closed) return {Refusal::kBudget, 0};
    entry.heard = true;
    bytes = std::max(bytes, entry.bytes);
    if (bytes > entry.bytes) {
      const bool idle = std::exchange(entry.idle, false);  // not its own victim
      // Only the increase needs room: growing from 4 to 34 KiB asks for 30. The peer's count
      // already includes this connection, so no 1 is added as in Admit.
      room.refusal = budget_->MakeRoom(
          bytes - entry.bytes, entry.peer->entries.size(), nullptr,
          budget_->now_ ? budget_->now_() : std::chrono::steady_clock::now(), closing);
      entry.idle = idle;
      if (room.refusal != Refusal::kNone) return room;
    }
    budget_->used_ = budget_->used_ - entry.bytes + bytes;
    AddBudgetInUse(static_cast<std::ptrdiff_t>(bytes) - static_cast<std::ptrdiff_t>(entry.bytes));
    entry.bytes = bytes;
  }
  room.closed = closing.size();
  for (auto& c : closing) {
    if (c) c();
  }
  return room;
}

void ConnectionBudget::Slot::Trust() {
  std::lock_guard lock(budget_->mutex_);
  entry_->trusted = true;
}

ConnectionBudget::Slot::Entry* ConnectionBudget::Victim(std::chrono::steady_clock::time_point now,
                                                        Peer* only, std::size_t holds) const {
  // With a grace of 1 s and a silent grace of 300 ms, an idle connection that never spoke is
  // closable at 300 ms, one that spoke but was not served at 1 s, and a served one at once.
  const auto closable = [&](const Slot::Entry& e, bool trusted) {
    const auto age = now - e.admitted;
    return e.idle && e.trusted == trusted &&
           (e.served || age >= grace_ || (!e.heard && age >= silent_grace_));
  };
  const auto newest = [&](const Peer& peer, bool trusted) -> Slot::Entry* {
    // Admission order: when none was ever served and the oldest is still in the shorter grace,
    // all of them are.
    if (peer.entries.empty() ||
        (!peer.served && now - peer.entries.front()->admitted < silent_grace_)) {
      return nullptr;
    }
    for (auto it = peer.entries.rbegin(); it != peer.entries.rend(); ++it) {
      if (closable(**it, trusted)) return it->get();
    }
    return nullptr;
  };
  // Connections that authenticated are never closed for a newcomer, which has not.
  if (only != nullptr) return newest(*only, false);
  for (const auto& [count, peer] : by_count_) {
    // A client never loses a connection to one that would then hold more than it does.
    if (count < holds) break;
    if (Slot::Entry* e = newest(*peer, false)) return e;
  }
  return nullptr;
}

void ConnectionBudget::Drop(Slot::Entry& entry) {
  entry.closed = true;
  used_ -= entry.bytes;
  AddBudgetInUse(-static_cast<std::ptrdiff_t>(entry.bytes));
  Peer* peer = entry.peer;
  // The set's key contains the peer's count, so the pair must be removed before the count changes
  // and put back after.
  by_count_.erase({peer->entries.size(), peer});
  peer->entries.erase(entry.place);
  entry.peer = nullptr;
  if (peer->entries.empty()) {
    peers_.erase(peer->self);
  } else {
    by_count_.insert({peer->entries.size(), peer});
  }
}

ConnectionBudget::Refusal ConnectionBudget::MakeRoom(std::size_t bytes, std::size_t holds,
                                                     Peer* capped,
                                                     std::chrono::steady_clock::time_point now,
                                                     std::vector<std::function<void()>>& closing) {
  // Only close others when that makes room: chosen first, closed once all of them are found.
  std::vector<Slot::Entry*> chosen;
  std::size_t freed = 0;
  const auto choose = [&](Peer* only) {
    Slot::Entry* victim = Victim(now, only, holds);
    if (victim == nullptr) return false;
    chosen.push_back(victim);
    freed += victim->bytes;
    victim->idle = false;  // not chosen twice; it is closed below or given back
    return true;
  };
  Refusal refusal = Refusal::kNone;
  if (capped != nullptr && !choose(capped)) refusal = Refusal::kPeerCap;
  // With a limit of 100, 90 used and 30 wanted, 120 exceeds 100; victims of 15 and 10 raise the
  // right side to 125 and the loop ends. A request larger than the whole limit is refused here
  // without choosing further victims.
  while (refusal == Refusal::kNone && used_ + bytes > limit_ + freed) {
    if (bytes > limit_ || !choose(nullptr)) refusal = Refusal::kBudget;
  }
  if (refusal != Refusal::kNone) {
    for (Slot::Entry* e : chosen) e->idle = true;
    return refusal;
  }
  for (Slot::Entry* e : chosen) {
    closing.push_back(std::move(e->close));
    Drop(*e);
  }
  return Refusal::kNone;
}

ConnectionBudget::Admission ConnectionBudget::Admit(std::size_t bytes, const std::string& peer,
                                                    std::function<void()> close) {
  auto entry = std::make_shared<Slot::Entry>();
  entry->bytes = bytes;
  entry->close = std::move(close);
  entry->admitted = now_ ? now_() : std::chrono::steady_clock::now();
  std::vector<std::function<void()>> closing;
  Refusal refusal = Refusal::kNone;
  {
    std::lock_guard lock(mutex_);
    auto known = peers_.find(peer);
    const std::size_t holds = known == peers_.end() ? 0 : known->second.entries.size();
    refusal = MakeRoom(bytes, holds + 1, holds >= per_peer_ ? &known->second : nullptr,
                       entry->admitted, closing);
    if (refusal != Refusal::kNone) return {nullptr, refusal, 0};
    used_ += bytes;
    // Looked up afresh because closing the capped peer's only connection erases its record, after
    // which `known` is no longer valid.
    auto [it, added] = peers_.try_emplace(peer);
    Peer& p = it->second;
    if (added) {
      p.self = it;
    } else {
      by_count_.erase({p.entries.size(), &p});
    }
    entry->peer = &p;
    entry->place = p.entries.insert(p.entries.end(), entry);
    by_count_.insert({p.entries.size(), &p});
  }
  AddBudgetInUse(static_cast<std::ptrdiff_t>(bytes));
  for (auto& c : closing) {
    if (c) c();
  }
  return {std::unique_ptr<Slot>(new Slot(*this, std::move(entry))), Refusal::kNone, closing.size()};
}

std::size_t ConnectionBudget::InUse() const {
  std::lock_guard lock(mutex_);
  return used_;
}

void ConnectionBudget::Release(Slot::Entry& entry) {
  std::function<void()> close;
  {
    std::lock_guard lock(mutex_);
    // A connection closed to make room was uncharged then; dropping it again would subtract its
    // bytes twice and follow its cleared peer pointer.
    if (!entry.closed) Drop(entry);
    close = std::move(entry.close);  // destroyed outside the lock
  }
}

}  // namespace tallisk::http
