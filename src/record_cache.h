#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "compact_records.h"
#include "organization_refs.h"
#include "util/compact_uid.h"
#include "util/packed_fields.h"
#include "util/text_pool.h"

namespace tallisk {

// One inventory cache: records stored by key (their instanceUid), in compact form, added or
// replaced whole and never removed.
//
// Synchronisation rule: one writer, the cache's refresh task; any number of readers. One
// shared_mutex guards the entries, the index and the text pool. Store and StorePage take it
// exclusively for one record or one page of records (about a hundred); Read, Lookup and Size
// take it shared, Read for the reader's whole walk. So a reader sees whole records and each key
// once, a store waits at most for the readers in progress and a reader at most for one page:
// nobody waits for a whole refresh run. The cache's writer may take the family's
// OrganizationRefs lock while it holds this one, never the other way round. Texts from View::Text
// stay valid after the lock is released (TextPool); entries and their packed members do not.
// The generation counts the stores; it is raised under the exclusive lock and read without it.
template <class Record>
class RecordCache {
 public:
  using Compact = typename CompactOf<Record>::type;

  struct Entry {
    util::CompactUid key;
    // The record's instanceUid as a pool id when it differs from the key it is stored under.
    std::uint32_t otherUid = util::TextPool::kNone;
    Compact record;

    bool UidIsKey() const { return otherUid == util::TextPool::kNone; }
  };

  explicit RecordCache(OrganizationRefs& refs) : refs_(refs) {}
  RecordCache(const RecordCache&) = delete;
  RecordCache& operator=(const RecordCache&) = delete;

  void Store(std::string_view key, const Record& record) {
    std::unique_lock lock(mutex_);
    StoreLocked(key, record);
    generation_.fetch_add(1, std::memory_order_release);
  }

  // Each record under its own instanceUid, in page order, so a later duplicate wins.
  void StorePage(std::span<const Record> page) {
    std::unique_lock lock(mutex_);
    for (const Record& record : page) StoreLocked(record.InstanceUID, record);
    if (!page.empty()) generation_.fetch_add(1, std::memory_order_release);
  }

  // Raised by every store, so it differs whenever the entries may have changed since it was last
  // read. A reader that reads it before Read sees entries at least as new as that generation.
  std::uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }

  // A copy of the record stored under `key`, in its wide form.
  std::optional<Record> Lookup(std::string_view key) const {
    std::shared_lock lock(mutex_);
    util::CompactUid uid;
    if (!util::CompactUid::Find(key, texts_, uid)) return std::nullopt;
    const std::uint32_t slot = slots_.empty() ? 0 : slots_[SlotOf(uid)];
    if (slot == 0) return std::nullopt;
    return View(*this).Expand(entries_[slot - 1]);
  }

  std::size_t Size() const {
    std::shared_lock lock(mutex_);
    return entries_.size();
  }

  // What a reader sees while it holds the lock: the entries in insertion order and their texts.
  class View {
   public:
    std::span<const Entry> Entries() const { return cache_.entries_; }
    std::string_view Text(std::uint32_t id) const { return cache_.texts_.Text(id); }
    std::uint32_t TextCount() const { return cache_.texts_.Size(); }
    std::string_view KeyText(const Entry& e,
                             char (&buffer)[util::CompactUid::kCanonicalSize]) const {
      return e.key.Text(cache_.texts_, buffer);
    }
    Record Expand(const Entry& e) const {
      Record record = tallisk::Expand(e.record, ExpandContext{cache_.texts_, cache_.refs_});
      record.InstanceUID = e.UidIsKey() ? e.key.ToString(cache_.texts_)
                                        : std::string(cache_.texts_.Text(e.otherUid));
      return record;
    }

   private:
    friend class RecordCache;
    explicit View(const RecordCache& cache) : cache_(cache) {}
    const RecordCache& cache_;
  };

  // Calls fn(view) under the shared lock and returns what it returns.
  template <class Fn>
  decltype(auto) Read(Fn&& fn) const {
    std::shared_lock lock(mutex_);
    return std::forward<Fn>(fn)(View(*this));
  }

 private:
  void StoreLocked(std::string_view key, const Record& record) {
    PackContext context{texts_, refs_, writer_};
    Entry entry{util::CompactUid::From(key, texts_), util::TextPool::kNone,
                Pack(record, key, context)};
    if (record.InstanceUID != key) entry.otherUid = texts_.Intern(record.InstanceUID);
    if (2 * (entries_.size() + 1) > slots_.size()) Grow();
    std::uint32_t& slot = slots_[SlotOf(entry.key)];
    if (slot != 0) {
      entries_[slot - 1] = std::move(entry);
      return;
    }
    entries_.push_back(std::move(entry));
    slot = static_cast<std::uint32_t>(entries_.size());
  }

  // The index is open addressing with linear probing over entry numbers plus one (0: free), kept
  // at most half full: four to eight bytes per entry instead of a node each.
  std::size_t SlotOf(const util::CompactUid& key) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = util::CompactUidHash{}(key)&mask;
    while (slots_[i] != 0 && !(entries_[slots_[i] - 1].key == key)) i = (i + 1) & mask;
    return i;
  }

  void Grow() {
    slots_.assign(slots_.empty() ? 64 : 2 * slots_.size(), 0);
    for (std::uint32_t n = 0; n < entries_.size(); ++n) slots_[SlotOf(entries_[n].key)] = n + 1;
  }

  mutable std::shared_mutex mutex_;
  std::atomic<std::uint64_t> generation_{0};
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;  // the index by key; see SlotOf
  util::TextPool texts_;
  util::PackedWriter writer_;  // the writer's scratch
  OrganizationRefs& refs_;
};

}  // namespace tallisk
