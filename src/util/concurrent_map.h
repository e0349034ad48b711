#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tallisk::util {

// A map from text keys to immutable values, for one writer and any number of readers.
//
// Synchronisation rule: one shared_mutex guards the table. Store takes it exclusively for the
// single insert or replace; Lookup and ForEach take it shared. Values are immutable and held by
// shared_ptr, so a replaced value stays valid for a reader that still holds it. A store waits at
// most for the readers in progress, and a reader at most for one store: nobody waits for a whole
// refresh run. ForEach holds the shared lock for its whole walk, so it sees every entry present
// when it began, each key once; its callback must not use the same map again.
template <class V>
class ConcurrentMap {
 public:
  using Value = std::shared_ptr<const V>;

  void Store(std::string key, V value) {
    auto fresh = std::make_shared<const V>(std::move(value));
    Value old;  // released after the lock, so a large record is freed outside it
    std::unique_lock lock(mutex_);
    auto [it, inserted] = table_.try_emplace(std::move(key), fresh);
    if (!inserted) {
      old = std::move(it->second);
      it->second = std::move(fresh);
    }
  }

  // The value stored under `key`, or null.
  Value Lookup(std::string_view key) const {
    std::shared_lock lock(mutex_);
    auto it = table_.find(key);
    return it == table_.end() ? nullptr : it->second;
  }

  // Calls fn(key, value) for every entry until it returns false. A template, not std::function:
  // a scrape walks every cached job through it.
  template <class Fn>
  void ForEach(const Fn& fn) const {
    std::shared_lock lock(mutex_);
    for (const auto& [key, value] : table_) {
      if (!fn(key, *value)) return;
    }
  }

  std::size_t Size() const {
    std::shared_lock lock(mutex_);
    return table_.size();
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, Value, Hash, std::equal_to<>> table_;
};

}  // namespace tallisk::util
