#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace tallisk::http {

// Password checks counted per client address, so that one client guessing passwords cannot keep
// the password checks busy: each check takes a token from the address's bucket when it is
// submitted (`burst` held at most, one back every `interval`), a check that succeeds gives its
// token back, and an address with none left gets no check until one comes back. Taking before
// the check runs means checks in flight count: a client cannot submit many before the first
// fails. At most `max_peers` addresses are tracked; beyond that, the addresses not tracked share
// one bucket.
//
// Synchronisation rule: any number of request threads call at once; `mutex_` guards `peers_` for
// the few steps of one call.
class PeerThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  PeerThrottle(int burst, std::chrono::nanoseconds interval, std::size_t max_peers, Clock now);

  // Takes a token for a check of `peer`; false, taking none, when it has none left.
  bool Take(std::string_view peer);
  // Gives back the token of a check that succeeded or never ran.
  void Refund(std::string_view peer);

 private:
  struct Bucket {
    double tokens;
    std::chrono::steady_clock::time_point last;
  };
  // Brings the bucket's tokens up to `now`; whether it is full.
  bool Update(Bucket& bucket, std::chrono::steady_clock::time_point now) const;
  // The bucket of `peer`: tracked, the shared one, or (unless `add`) null when an untracked peer
  // would get a full bucket of its own.
  Bucket* Find(std::string_view peer, std::chrono::steady_clock::time_point now, bool add);

  const double burst_;
  const std::chrono::nanoseconds interval_;
  const std::size_t max_peers_;
  const Clock now_;
  std::mutex mutex_;
  std::map<std::string, Bucket, std::less<>> peers_;
  Bucket others_;  // for addresses beyond `max_peers`
};

}  // namespace tallisk::http
