#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "util/text_hash.h"

namespace tallisk::util {

// A map from text keys to immutable values, for one writer and any number of readers. Entries
// are added or replaced, never removed.
//
// Synchronisation rule: one shared_mutex guards the table. Store takes it exclusively for the
// single insert or replace; Lookup and ForEach take it shared. Values are immutable and held by
// shared_ptr, so a replaced value stays valid for a reader that still holds it. A store waits at
// most for the readers in progress, and a reader at most for one store: nobody waits for a whole
// refresh run. ForEach holds the shared lock for its whole walk, so it sees every entry present
// when it began, each key once; its callback must not use the same map again.
//
// Entries are kept in insertion order and walked in that order: values stored one after another
// lie one after another in memory, so a walk over a large map streams instead of jumping.
template <class V>
class ConcurrentMap {
 public:
  using Value = std::shared_ptr<const V>;

  void Store(std::string key, V value) {
    auto fresh = std::make_shared<const V>(std::move(value));
    Value old;  // released after the lock, so a large record is freed outside it
    std::unique_lock lock(mutex_);
    if (auto it = index_.find(std::string_view(key)); it != index_.end()) {
      old = std::exchange(entries_[it->second].value, std::move(fresh));
      return;
    }
    // A deque never moves its elements, so the index can refer to the keys they hold.
    entries_.push_back(Entry{std::move(key), std::move(fresh)});
    index_.emplace(std::string_view(entries_.back().key), entries_.size() - 1);
  }

  // The value stored under `key`, or null.
  Value Lookup(std::string_view key) const {
    std::shared_lock lock(mutex_);
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : entries_[it->second].value;
  }

  // Calls fn(key, value) for every entry, in insertion order, until it returns false. A
  // template, not std::function: a scrape walks every cached job through it.
  template <class Fn>
  void ForEach(const Fn& fn) const {
    std::shared_lock lock(mutex_);
    for (const Entry& e : entries_) {
      if (!fn(e.key, *e.value)) return;
    }
  }

  std::size_t Size() const {
    std::shared_lock lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    std::string key;
    Value value;
  };
  mutable std::shared_mutex mutex_;
  std::deque<Entry> entries_;
  std::unordered_map<std::string_view, std::size_t, TextHash, std::equal_to<>> index_;
};

}  // namespace tallisk::util
