/*
 * Keeps a token bucket per peer, refilled from the elapsed time when it is touched rather than by
 * a timer. Take and Refund lock, find the bucket, bring it up to date and then move one token.
 * When the table stays full, peers without an entry use others_.
 */
#include "http/peer_throttle.h"

#include <algorithm>
#include <iterator>

namespace tallisk::http {

PeerThrottle::PeerThrottle(int burst, std::chrono::nanoseconds interval, std::size_t max_peers,
                           Clock now)
    : burst_(burst),
      interval_(interval),
      max_peers_(max_peers),
      now_(std::move(now)),
      others_{static_cast<double>(burst), now_()} {}

bool PeerThrottle::Update(Bucket& bucket, std::chrono::steady_clock::time_point now) const {
  // Callers read the clock before locking, so `now` may be older than `last`; moving `last` back
  // would credit the same span twice.
  if (now > bucket.last) {
    // Fractions are kept: with an interval of 2 s, 3 s add 1.5 tokens.
    bucket.tokens =
        std::min(burst_, bucket.tokens + std::chrono::duration<double>(now - bucket.last) /
                                             std::chrono::duration<double>(interval_));
    bucket.last = now;
  }
  return bucket.tokens >= burst_;
}

PeerThrottle::Bucket* PeerThrottle::Find(std::string_view peer,
                                         std::chrono::steady_clock::time_point now, bool add) {
  if (auto it = peers_.find(peer); it != peers_.end()) return &it->second;
  // With room in the table an unknown peer would start full, so there is nothing to give back.
  if (!add) return peers_.size() < max_peers_ ? nullptr : &others_;
  if (peers_.size() >= max_peers_) {
    // Make room by forgetting the addresses whose buckets are full again.
    for (auto i = peers_.begin(); i != peers_.end();) {
      i = Update(i->second, now) ? peers_.erase(i) : std::next(i);
    }
  }
  if (peers_.size() >= max_peers_) return &others_;
  return &peers_.emplace(std::string(peer), Bucket{burst_, now}).first->second;
}

bool PeerThrottle::Take(std::string_view peer) {
  const auto now = now_();
  std::lock_guard lock(mutex_);
  Bucket* bucket = Find(peer, now, true);
  Update(*bucket, now);
  if (bucket->tokens < 1) return false;
  bucket->tokens -= 1;
  return true;
}

void PeerThrottle::Refund(std::string_view peer) {
  const auto now = now_();
  std::lock_guard lock(mutex_);
  Bucket* bucket = Find(peer, now, false);
  if (bucket == nullptr) return;  // forgotten meanwhile: its bucket was full again
  Update(*bucket, now);
  bucket->tokens = std::min(burst_, bucket->tokens + 1);
}

}  // namespace tallisk::http
