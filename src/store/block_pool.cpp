/*
 * Serves a request from its class's free list first, then from the unused end of the last chunk,
 * then from a new chunk; sizes above kLargest bypass all three.
 */
#include "store/block_pool.h"

#include <algorithm>

namespace tallisk::store {

char* BlockPool::Allocate(std::size_t size) {
  // Size 13 gives class 2, so 16 bytes; size 0 is raised to class 1. Release must repeat this sum
  // to find the same list.
  const std::size_t grain = std::max<std::size_t>(ClassOf(size), 1);
  const std::size_t bytes = grain * kGrain;
  if (bytes > kLargest) {
    auto block = std::make_unique_for_overwrite<char[]>(bytes);
    char* at = block.get();
    large_.emplace(at, std::move(block));
    held_bytes_ += bytes;
    return at;
  }
  if (grain < free_.size() && !free_[grain].empty()) {
    char* at = free_[grain].back();
    free_[grain].pop_back();
    free_bytes_ -= bytes;
    return at;
  }
  // With no chunk yet, chunk_used_ equals kChunk, so this branch runs before chunks_.back() is
  // read.
  if (kChunk - chunk_used_ < bytes) {
    // The tail of the last chunk, too short for this block, is left unused.
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(kChunk));
    chunk_used_ = 0;
    held_bytes_ += kChunk;
  }
  char* at = chunks_.back().get() + chunk_used_;
  chunk_used_ += bytes;
  return at;
}

void BlockPool::Release(char* block, std::size_t size) {
  const std::size_t grain = std::max<std::size_t>(ClassOf(size), 1);
  const std::size_t bytes = grain * kGrain;
  if (bytes > kLargest) {
    if (large_.erase(block) != 0) held_bytes_ -= bytes;
    return;
  }
  if (free_.size() <= grain) free_.resize(grain + 1);
  free_[grain].push_back(block);
  free_bytes_ += bytes;
}

}  // namespace tallisk::store
