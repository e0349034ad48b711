/*
 * Interning copies a new text once into append-only chunks and uses its index in views_ as the id.
 * Map keys and views both point into those chunks, so Keep runs before either is filled.
 */
#include "store/text_pool.h"

#include <algorithm>
#include <cstring>

namespace tallisk::store {
namespace {
// Small chunks: the pools of the organisation caches hold a few kilobytes.
constexpr std::size_t kChunk = 4096;
}  // namespace

std::uint32_t TextPool::Intern(std::string_view text) {
  if (auto it = ids_.find(text); it != ids_.end()) return it->second;
  const std::string_view kept = Keep(text);
  const auto id = static_cast<std::uint32_t>(views_.size());
  views_.push_back(kept);
  ids_.emplace(kept, id);
  return id;
}

std::uint32_t TextPool::Find(std::string_view text) const {
  auto it = ids_.find(text);
  return it == ids_.end() ? kNone : it->second;
}

std::string_view TextPool::Keep(std::string_view text) {
  if (text.empty()) return {};
  // A text never spans chunks: with 4000 of 4096 bytes used, a 100-byte text opens a new chunk and
  // the last 96 stay unused.
  if (chunks_.empty() || chunk_size_ - chunk_used_ < text.size()) {
    chunk_size_ = std::max(kChunk, text.size());
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(chunk_size_));
    chunk_used_ = 0;
  }
  char* at = chunks_.back().get() + chunk_used_;
  std::memcpy(at, text.data(), text.size());
  chunk_used_ += text.size();
  return {at, text.size()};
}

}  // namespace tallisk::store
