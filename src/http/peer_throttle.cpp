/*
 * Keeps a token bucket for each client address with failed checks. Allowed only looks at a bucket,
 * while Failed takes the token, so a successful check costs nothing. Buckets are refilled lazily
 * by Update, which both call under the mutex.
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
  // The clock is read before the lock, so `now` may be older than `last`; such a call must not
  // subtract tokens.
  if (now > bucket.last) {
    // With a burst of 10 and an interval of 1 s, 3 tokens after 2.5 s become 5.5.
    bucket.tokens =
        std::min(burst_, bucket.tokens + std::chrono::duration<double>(now - bucket.last) /
                                             std::chrono::duration<double>(interval_));
    bucket.last = now;
  }
  return bucket.tokens >= burst_;
}

bool PeerThrottle::Allowed(std::string_view peer) {
  const auto now = now_();
  std::lock_guard lock(mutex_);
  if (auto it = peers_.find(peer); it != peers_.end()) {
    Update(it->second, now);
    return it->second.tokens >= 1;
  }
  // An address not tracked failed nothing lately, unless it shares the bucket of the others.
  if (peers_.size() < max_peers_) return true;
  Update(others_, now);
  return others_.tokens >= 1;
}

void PeerThrottle::Failed(std::string_view peer) {
  const auto now = now_();
  std::lock_guard lock(mutex_);
  auto it = peers_.find(peer);
  if (it == peers_.end() && peers_.size() >= max_peers_) {
    // Make room by forgetting the addresses whose buckets are full again.
    for (auto i = peers_.begin(); i != peers_.end();) {
      // Nothing is lost by erasing a full bucket, as a new one starts full.
      i = Update(i->second, now) ? peers_.erase(i) : std::next(i);
    }
  }
  Bucket* bucket = &others_;
  if (it != peers_.end()) {
    bucket = &it->second;
  } else if (peers_.size() < max_peers_) {
    bucket = &peers_.emplace(std::string(peer), Bucket{burst_, now}).first->second;
  }
  Update(*bucket, now);
  // Several checks allowed together may all fail; the floor keeps them from building up a debt.
  bucket->tokens = std::max(0.0, bucket->tokens - 1);
}

}  // namespace tallisk::http
