#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>  // std::shared_lock
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "store/block_pool.h"
#include "store/compact_records.h"
#include "store/compact_uid.h"
#include "store/organization_refs.h"
#include "store/packed_fields.h"
#include "store/text_pool.h"
#include "util/writer_preferring_lock.h"

namespace tallisk::store {

// One inventory cache: records stored by key (their instanceUid), in compact form, added or
// replaced whole, and removed only when runs that read the whole list agree they are gone (EndRun).
//
// Synchronisation rule: one writer, the cache's refresh task; any number of readers. One
// writer-preferring lock (util/writer_preferring_lock.h) guards the entries, the index and the
// text pool. Store, StorePage and a removal (EndRun, RemoveNotStoredThisRun) take it exclusively
// for one record, one page of records (about a hundred) or one sweep; Read, Lookup and Size take it
// shared, Read for the reader's whole walk. So a reader sees whole records and each key once, a
// store waits only for the readers already in progress (readers that come after it wait for it) and
// a reader at most for one page: nobody waits for a whole refresh run. A reader must not ask for
// the lock again while it holds it (no Lookup or Size inside Read). The cache's writer may take the
// family's OrganizationRefs lock while it holds this one, never the other way round. The run
// bookkeeping (BeginRun, StoredThisRun, EndRun's count of runs) is the writer's own and is touched
// only by it.
//
// What is freed, and when: a removed or replaced entry's packed block goes back to the cache's
// BlockPool at once, under the exclusive lock, for later stores to reuse, and its place in the
// entries and the index is reused by later stores (the three shrink when they are mostly empty).
// Texts of the pool are never freed or moved while the cache lives: a scrape keeps views of them
// (tenant and status labels) after the lock is released. The pool holds one copy per distinct
// shared text ever stored (statuses, types, server, repository and organisation names and uids),
// not one per record or per run: jobs re-created under new ids add nothing to it, an organisation
// re-created under a new name adds that name once. The generation counts the stores and removals;
// it is raised under the exclusive lock and read without it. Each range of kRangeEntries entry
// numbers carries a stamp, the generation of the last store or removal that changed an entry in it
// (or moved entries into it; a store of the record already held there changes nothing), written
// under the exclusive lock and read through a View: a reader can redo only the ranges stamped after
// the generation it last saw.
template <class Record>
class RecordCache {
 public:
  using Compact = typename CompactOf<Record>::type;
  // A reader that redoes whole ranges (the per-job pieces) makes one body piece per range and
  // family, each written on its own: at 1024 entries the full inventory's bodies came in ~440
  // pieces (~30 KB each compressed); 2048 halves that, and a changed range is still cheap to redo.
  static constexpr std::size_t kRangeEntries = 2048;

  struct Entry {
    store::CompactUid key;
    // The record's instanceUid as a pool id when it differs from the key it is stored under.
    std::uint32_t other_uid = store::TextPool::kNone;
    Compact record;

    bool UidIsKey() const { return other_uid == store::TextPool::kNone; }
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

  // Starts a refresh run: StoredThisRun counts from zero, and the entries stored from now on are
  // the ones this run saw. Writer only.
  void BeginRun() {
    ++run_;
    stored_this_run_ = 0;
  }

  // Distinct keys stored since BeginRun. Writer only.
  std::size_t StoredThisRun() const { return stored_this_run_; }

  // Ends the run BeginRun started; `verified`: it read every page of the list whole. An entry is
  // removed once two consecutive verified runs both missed it: a record that moves across a page
  // boundary while one run reads the list is missed by that run only. Removing more than a fifth
  // of the entries takes a third agreeing run. A run that is not verified breaks the sequence.
  // Returns how many entries went. Writer only.
  std::size_t EndRun(bool verified) {
    if (!verified) {
      verified_runs_ = 0;
      return 0;
    }
    ++verified_runs_;
    if (verified_runs_ < 2) return 0;
    const std::size_t missed = CountStoredBefore(run_ - 1);
    if (missed == 0) return 0;
    if (5 * missed <= entries_.size()) return RemoveStoredBefore(run_ - 1);
    if (verified_runs_ < 3) return 0;
    // The mass removal has its third run; what only two runs missed goes with it when that part
    // alone is within a fifth (single deletions landing beside a mass one).
    const std::size_t thrice = CountStoredBefore(run_ - 2);
    if (5 * (missed - thrice) <= entries_.size() - thrice) return RemoveStoredBefore(run_ - 1);
    return RemoveStoredBefore(run_ - 2);
  }

  // Removes every entry not stored since BeginRun; returns how many went.
  std::size_t RemoveNotStoredThisRun() { return RemoveStoredBefore(run_); }

  // Raised by every store and removal, so it differs whenever the entries may have changed since
  // it was last read. A reader that reads it before Read sees entries at least as new as that
  // generation.
  std::uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }

  // A copy of the record stored under `key`, in its wide form.
  std::optional<Record> Lookup(std::string_view key) const {
    std::shared_lock lock(mutex_);
    store::CompactUid uid;
    if (!store::CompactUid::Find(key, texts_, uid)) return std::nullopt;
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
    // By range of kRangeEntries entries, as many as the entries fill.
    std::span<const std::uint64_t> RangeStamps() const { return cache_.stamps_; }
    std::string_view Text(std::uint32_t id) const { return cache_.texts_.Text(id); }
    std::uint32_t TextCount() const { return cache_.texts_.Size(); }
    std::string_view KeyText(const Entry& e,
                             char (&buffer)[store::CompactUid::kCanonicalSize]) const {
      return e.key.Text(cache_.texts_, buffer);
    }
    Record Expand(const Entry& e) const {
      Record record = store::Expand(e.record, ExpandContext{cache_.texts_, cache_.refs_});
      record.InstanceUID = e.UidIsKey() ? e.key.ToString(cache_.texts_)
                                        : std::string(cache_.texts_.Text(e.other_uid));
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
  // Removes every entry last stored in a run before `run`; returns how many went.
  std::size_t RemoveStoredBefore(std::uint32_t run) {
    std::unique_lock lock(mutex_);
    std::size_t kept = 0;
    std::size_t first = entries_.size();  // the first entry removed
    for (std::size_t n = 0; n < entries_.size(); ++n) {
      if (runs_[n] < run) {
        first = std::min(first, n);
        blocks_.Release(entries_[n].record.cold.block, PackedSize(entries_[n].record));
        continue;
      }
      if (kept != n) {
        entries_[kept] = std::move(entries_[n]);
        runs_[kept] = runs_[n];
      }
      ++kept;
    }
    const std::size_t removed = entries_.size() - kept;
    if (removed == 0) return 0;
    // Entries from the first one removed onwards moved down: their ranges change.
    const std::uint64_t stamp = generation_.load(std::memory_order_relaxed) + 1;
    stamps_.resize((kept + kRangeEntries - 1) / kRangeEntries);
    for (std::size_t r = first / kRangeEntries; r < stamps_.size(); ++r) stamps_[r] = stamp;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(kept), entries_.end());
    runs_.resize(kept);
    if (entries_.capacity() > 4 * std::max<std::size_t>(kept, 64)) {
      entries_.shrink_to_fit();
      runs_.shrink_to_fit();
    }
    std::size_t slots = 64;
    while (slots < 2 * kept) slots *= 2;
    Rehash(kept == 0 ? 0 : slots);
    ShrinkBlocks();
    generation_.fetch_add(1, std::memory_order_release);
    return removed;
  }

  std::size_t CountStoredBefore(std::uint32_t run) const {
    return static_cast<std::size_t>(
        std::ranges::count_if(runs_, [run](std::uint32_t r) { return r < run; }));
  }

  void StoreLocked(std::string_view key, const Record& record) {
    PackContext context{texts_, refs_, writer_};
    Entry entry{store::CompactUid::From(key, texts_), store::TextPool::kNone,
                Pack(record, key, context)};
    if (record.InstanceUID != key) entry.other_uid = texts_.Intern(record.InstanceUID);
    if (2 * (entries_.size() + 1) > slots_.size()) Grow();
    std::uint32_t& slot = slots_[SlotOf(entry.key)];
    // The generation this store is about to raise the cache to.
    const std::uint64_t stamp = generation_.load(std::memory_order_relaxed) + 1;
    const std::string_view packed = writer_.Packed();
    if (slot != 0) {
      Entry& stored = entries_[slot - 1];
      std::uint32_t& run = runs_[slot - 1];
      if (run != run_) {
        run = run_;
        ++stored_this_run_;
      }
      // A refresh stores mostly what it stored before: that is kept as it is, and the range is
      // stamped only when something changes.
      if (stored.other_uid == entry.other_uid && SamePacked(stored.record, entry.record, packed)) {
        return;
      }
      stamps_[(slot - 1) / kRangeEntries] = stamp;
      blocks_.Release(stored.record.cold.block, PackedSize(stored.record));
      entry.record.cold.block = Place(blocks_, packed);
      stored = entry;
      return;
    }
    entry.record.cold.block = Place(blocks_, packed);
    entries_.push_back(entry);
    runs_.push_back(run_);
    stamps_.resize((entries_.size() + kRangeEntries - 1) / kRangeEntries);
    stamps_.back() = stamp;
    ++stored_this_run_;
    slot = static_cast<std::uint32_t>(entries_.size());
  }

  // A copy of `packed` in `pool`.
  static char* Place(store::BlockPool& pool, std::string_view packed) {
    char* block = pool.Allocate(packed.size());
    std::memcpy(block, packed.data(), packed.size());
    return block;
  }

  // Once most of the pool is free (after many removals), the blocks still held move into a pool
  // of their own size and the old one goes back to the heap.
  void ShrinkBlocks() {
    const std::size_t held = blocks_.HeldBytes();
    if (held < kShrinkBlocksFrom || 2 * blocks_.FreeBytes() < held) return;
    store::BlockPool kept;
    for (Entry& e : entries_) {
      e.record.cold.block = Place(kept, {e.record.cold.block, PackedSize(e.record)});
    }
    blocks_ = std::move(kept);
  }
  static constexpr std::size_t kShrinkBlocksFrom = 4 * store::BlockPool::kChunk;

  // The index is open addressing with linear probing over entry numbers plus one (0: free), kept
  // at most half full: four to eight bytes per entry instead of a node each.
  std::size_t SlotOf(const store::CompactUid& key) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = store::CompactUidHash{}(key)&mask;
    while (slots_[i] != 0 && !(entries_[slots_[i] - 1].key == key)) i = (i + 1) & mask;
    return i;
  }

  void Grow() { Rehash(slots_.empty() ? 64 : 2 * slots_.size()); }

  // `size`: a power of two at least twice the entries, or 0 when there are none.
  void Rehash(std::size_t size) {
    if (size == 0) {
      slots_.clear();
      slots_.shrink_to_fit();
      return;
    }
    if (size < slots_.size()) {
      std::vector<std::uint32_t>(size, 0).swap(slots_);  // gives the larger array back
    } else {
      slots_.assign(size, 0);
    }
    for (std::uint32_t n = 0; n < entries_.size(); ++n) slots_[SlotOf(entries_[n].key)] = n + 1;
  }

  mutable util::WriterPreferringLock mutex_;
  std::atomic<std::uint64_t> generation_{0};
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;   // the index by key; see SlotOf
  std::vector<std::uint64_t> stamps_;  // by range of entries; see kRangeEntries
  store::TextPool texts_;
  store::BlockPool blocks_;     // the entries' packed blocks
  store::PackedWriter writer_;  // the writer's scratch
  // The writer's run bookkeeping: the run each entry was last stored in, by entry number.
  std::vector<std::uint32_t> runs_;
  std::uint32_t run_ = 0;
  std::size_t stored_this_run_ = 0;
  std::uint32_t verified_runs_ = 0;  // verified runs in a row, up to the last one
  OrganizationRefs& refs_;
};

}  // namespace tallisk::store
