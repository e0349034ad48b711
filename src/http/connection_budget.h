#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tallisk::http {

// Memory that a server's connections hold, kept under a limit, and how many connections one
// client may hold. Each connection is admitted with a Slot charged what it holds (its buffers,
// its TLS state), under the key of its peer (an IPv4 address, an IPv6 /64: see PeerKey).
//
// A peer holds at most `per_peer` connections: a further one from it takes the place of that
// peer's newest idle connection, or is refused. To admit a connection past the limit, idle
// connections are closed until it fits, always from the peer that holds the most connections,
// its newest first, never one that authenticated (a newcomer has not, yet), and never one of a
// peer that holds fewer than the newcomer's would then hold: a client with one connection keeps
// it against one with many, though the many are all in their grace. A connection younger
// than `grace` is never closed until its first request has arrived, so a client that opens a
// connection and sends its request a round trip later is not shed by a flood of bare connects;
// one that has sent nothing at all loses that protection sooner, after `silent_grace` (well above
// the pause of a client that is about to speak), so a flood of bare connects cannot fill the
// budget with protected connections, nor can a flood of requests whose answers are never read. So
// anonymous clients that hold many connections lose them first, and a scraper gets in at their
// expense.
//
// A connection is charged little until its client speaks (it holds no buffers, no TLS state
// yet), then what it holds from then on (Slot::Heard), made room for like a newcomer.
//
// A connection is idle (closable) from its admission until the head of its request has arrived,
// and again from when its answer is being written until the next head has: a client that
// trickles a header, or one that never reads its answers, is as closable as a silent one. Only
// the time a request is judged and its answer made keeps a connection.
//
// Concurrency: shared by all I/O threads; all state (the charges, the peers, each slot's flags)
// is guarded by `mutex_`. A slot's `close` is called with no lock held, from the thread that
// admits another connection; it must only hand the close over to the connection's own thread (a
// post to its strand).
class ConnectionBudget {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit ConnectionBudget(std::size_t limit, std::size_t per_peer = 64,
                            std::chrono::nanoseconds grace = std::chrono::seconds(1),
                            std::chrono::nanoseconds silent_grace = std::chrono::nanoseconds::max(),
                            Clock now = {});
  ConnectionBudget(const ConnectionBudget&) = delete;
  ConnectionBudget& operator=(const ConnectionBudget&) = delete;

  enum class Refusal { kNone, kBudget, kPeerCap };
  // Room made for a connection: refused, or how many others were closed for it.
  struct Room {
    Refusal refusal = Refusal::kNone;
    std::size_t closed = 0;
  };

  class Slot {
   public:
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot();

    // Waiting for a request, or writing an answer: may be closed to admit another connection.
    void Idle();
    // Serving a request: kept. False when the slot was already taken back to admit another
    // connection; the connection must close.
    [[nodiscard]] bool Busy();
    // The client has sent its first byte: charged `bytes` from now on (never less than before),
    // closing others to make room as for a newcomer. Refused: the charge is unchanged and the
    // connection must close.
    [[nodiscard]] Room Heard(std::size_t bytes);
    // The connection has authenticated: never closed for another.
    void Trust();

   private:
    friend class ConnectionBudget;
    struct Entry;
    Slot(ConnectionBudget& budget, std::shared_ptr<Entry> entry)
        : budget_(&budget), entry_(std::move(entry)) {}
    ConnectionBudget* budget_;
    std::shared_ptr<Entry> entry_;
  };

  struct Admission {
    std::unique_ptr<Slot> slot;  // null when refused
    Refusal refusal = Refusal::kNone;
    std::size_t closed = 0;  // connections closed to make room
  };

  // Admits a connection of `peer` charged `bytes`, idle, closing through their `close` the
  // connections it takes to make room (see above).
  Admission Admit(std::size_t bytes, const std::string& peer, std::function<void()> close);

  // Bytes charged to the admitted connections at this moment.
  std::size_t InUse() const;

 private:
  using Entries = std::list<std::shared_ptr<Slot::Entry>>;
  struct Peer {
    std::map<std::string, Peer, std::less<>>::iterator self;
    Entries entries;      // admission order, newest last
    bool served = false;  // one of its connections has had a request
  };
  using ByCount = std::set<std::pair<std::size_t, Peer*>, std::greater<>>;
  void Release(Slot::Entry& entry);
  // The connection to close next: of `only` when given, else of the peer holding the most, which
  // must hold at least `holds` (what the one making room for itself would hold).
  Slot::Entry* Victim(std::chrono::steady_clock::time_point now, Peer* only,
                      std::size_t holds) const;
  void Drop(Slot::Entry& entry);  // out of its peer, uncharged; with mutex_ held
  // Chooses connections to close so that `bytes` more fit for a peer that would then hold
  // `holds` connections (one of `capped` first when given), drops them and hands over their
  // `close`; with mutex_ held. Refused: nothing changed.
  Refusal MakeRoom(std::size_t bytes, std::size_t holds, Peer* capped,
                   std::chrono::steady_clock::time_point now,
                   std::vector<std::function<void()>>& closing);

  const std::size_t limit_;
  const std::size_t per_peer_;
  const std::chrono::nanoseconds grace_;
  const std::chrono::nanoseconds silent_grace_;
  const Clock now_;
  mutable std::mutex mutex_;
  std::size_t used_ = 0;                            // guarded by mutex_
  std::map<std::string, Peer, std::less<>> peers_;  // guarded by mutex_
  ByCount by_count_;                                // guarded by mutex_; most connections first
};

}  // namespace tallisk::http
