#pragma once

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string_view>

#include "util/text_pool.h"

namespace tallisk {

// The organisation identifiers of one family as small dense numbers, shared by that family's jobs
// cache (the organisation each job names) and organisations cache (the key of each organisation),
// so a scrape joins the two through flat arrays instead of one lookup per job.
//
// Synchronisation rule: one shared_mutex guards the pool. The two writer tasks of the family
// Intern under it exclusively, while holding their own cache's lock (so this lock is always taken
// last and never waits for a cache); readers take it shared. A text's characters never move, so
// a view from Text stays valid after the lock is released.
class OrganizationRefs {
 public:
  std::uint32_t Intern(std::string_view uid) {
    std::unique_lock lock(mutex_);
    return pool_.Intern(uid);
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

 private:
  mutable std::shared_mutex mutex_;
  util::TextPool pool_;
};

}  // namespace tallisk
