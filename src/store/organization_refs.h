#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>  // std::shared_lock
#include <string_view>

#include "store/text_pool.h"
#include "util/writer_preferring_lock.h"

namespace tallisk::store {

// The organisation identifiers of one family as small dense numbers, shared by that family's jobs
// cache (the organisation each job names) and organisations cache (the key of each organisation),
// so a scrape joins the two through flat arrays instead of one lookup per job.
//
// Synchronisation rule: one writer-preferring lock guards the pool, so a steady stream of
// readers cannot keep an Intern (and the cache store waiting on it) out. The two writer tasks of
// the family Intern under it exclusively, while holding their own cache's lock (so this lock is
// always taken last and never waits for a cache); readers take it shared. A text's characters
// never move, so a view from Text stays valid after the lock is released. Refs are never freed or
// reused: jobs hold them and scrapes index tables by them; an organisation that leaves its cache
// keeps its ref (its uid text, some tens of bytes) and is simply no longer joined. The generation
// counts the refs handed out; it is raised under the exclusive lock and read without it.
class OrganizationRefs {
 public:
  std::uint32_t Intern(std::string_view uid) {
    std::unique_lock lock(mutex_);
    const std::uint32_t before = pool_.Size();
    const std::uint32_t ref = pool_.Intern(uid);
    if (pool_.Size() != before) generation_.fetch_add(1, std::memory_order_release);
    return ref;
  }
  std::string_view Text(std::uint32_t ref) const {
    std::shared_lock lock(mutex_);
    return pool_.Text(ref);
  }
  // Every ref handed out so far is below this.
  std::uint32_t Size() const {
    std::shared_lock lock(mutex_);
    return pool_.Size();
  }
  // Differs whenever a ref was added since it was last read.
  std::uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }

 private:
  mutable util::WriterPreferringLock mutex_;
  std::atomic<std::uint64_t> generation_{0};
  store::TextPool pool_;
};

}  // namespace tallisk::store
