#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace tallisk::http {

// Memory that a server's connections hold, kept under a limit by closing the connections that
// have waited longest for their next request. Each connection is admitted with a Slot charged
// what it holds (its buffers, its TLS state); to admit one past the limit, the longest-idle
// connections are closed until it fits, and a connection is refused only when none is idle.
// So anonymous clients that open connections and leave them idle cost a bounded amount of
// memory, and a new client (a scraper) always gets in at their expense.
//
// A connection is idle from its admission, and again after each answer, until the head of its
// next request has arrived: a client that trickles a header is as closable as a silent one.
//
// Concurrency: shared by all I/O threads; all state (the charges, the idle order, each slot's
// flags) is guarded by `mutex_`. A slot's `close` is called with no lock held, from the thread
// that admits another connection; it must only hand the close over to the connection's own
// thread (a post to its strand).
class ConnectionBudget {
 public:
  explicit ConnectionBudget(std::size_t limit) : limit_(limit) {}
  ConnectionBudget(const ConnectionBudget&) = delete;
  ConnectionBudget& operator=(const ConnectionBudget&) = delete;

  class Slot {
   public:
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot();

    // Waiting for the next request: may be closed to admit another connection.
    void Idle();
    // Serving a request: kept. False when the slot was already taken back to admit another
    // connection; the connection must close.
    [[nodiscard]] bool Busy();

   private:
    friend class ConnectionBudget;
    struct Entry;
    Slot(ConnectionBudget& budget, std::shared_ptr<Entry> entry)
        : budget_(&budget), entry_(std::move(entry)) {}
    ConnectionBudget* budget_;
    std::shared_ptr<Entry> entry_;
  };

  // Admits a connection charged `bytes`, idle, closing through their `close` as many of the
  // longest-idle connections as it takes to fit. Null when it does not fit even then.
  std::unique_ptr<Slot> Admit(std::size_t bytes, std::function<void()> close);

  // Bytes charged to the admitted connections at this moment.
  std::size_t InUse() const;

 private:
  using IdleList = std::list<std::shared_ptr<Slot::Entry>>;
  void Release(Slot::Entry& entry);

  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::size_t used_ = 0;  // guarded by mutex_
  IdleList idle_;         // guarded by mutex_; longest idle first
};

}  // namespace tallisk::http
