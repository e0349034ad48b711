#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/text_hash.h"

namespace tallisk::store {

// Texts stored once each and named by small dense ids: thousands of records that repeat the same
// status, type, server or message hold four bytes instead of their own copy.
//
// Not synchronised: its owner guards it. The pool only grows; a text's characters are never moved
// or freed, so a view returned by Text stays valid, without any lock, as long as the pool lives.
class TextPool {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  // The id of `text`, adding it when new.
  std::uint32_t Intern(std::string_view text);
  // The id of `text`, or kNone when it was never interned.
  std::uint32_t Find(std::string_view text) const;
  std::string_view Text(std::uint32_t id) const { return views_[id]; }
  std::uint32_t Size() const { return static_cast<std::uint32_t>(views_.size()); }

 private:
  std::string_view Keep(std::string_view text);

  std::vector<std::unique_ptr<char[]>> chunks_;
  std::size_t chunk_used_ = 0;
  std::size_t chunk_size_ = 0;
  std::vector<std::string_view> views_;
  std::unordered_map<std::string_view, std::uint32_t, TextHash, std::equal_to<>> ids_;
};

}  // namespace tallisk::store
