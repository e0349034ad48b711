#pragma once

#include <cstddef>
#include <memory>
#include <unordered_map>
#include <vector>

namespace tallisk::store {

// The packed blocks of one cache's records, carved from chunks of kChunk bytes instead of one heap
// allocation each: no allocator header and no rounding to 16 bytes per record, and the records'
// memory stays apart from the decoded pages a refresh run allocates and frees beside it, which
// otherwise leave the run's arena riddled with small free chunks that the system never gets back
// (and that the allocator's statistics walk one by one at every scrape). Blocks are sized in
// classes of kGrain bytes; a released block is handed out again for its class. Blocks above
// kLargest bytes are heap blocks of their own, freed on release.
//
// Not synchronised: its owner guards it. A block stays where it is until it is released.
class BlockPool {
 public:
  static constexpr std::size_t kChunk = std::size_t{64} * 1024;
  static constexpr std::size_t kLargest = 1024;
  static constexpr std::size_t kGrain = 8;

  BlockPool() = default;
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;
  BlockPool(BlockPool&&) = default;
  BlockPool& operator=(BlockPool&&) = default;

  // A block of at least `size` bytes.
  char* Allocate(std::size_t size);
  // Gives back a block from Allocate(size), `size` as it was asked for.
  void Release(char* block, std::size_t size);

  // Bytes taken from the heap (chunks and large blocks), and the part of them free for reuse.
  std::size_t HeldBytes() const { return held_bytes_; }
  std::size_t FreeBytes() const { return free_bytes_; }

 private:
  static std::size_t ClassOf(std::size_t size) { return (size + kGrain - 1) / kGrain; }

  std::vector<std::unique_ptr<char[]>> chunks_;
  std::size_t chunk_used_ = kChunk;       // of the last chunk
  std::vector<std::vector<char*>> free_;  // by class
  std::unordered_map<const char*, std::unique_ptr<char[]>> large_;
  std::size_t held_bytes_ = 0;
  std::size_t free_bytes_ = 0;
};

}  // namespace tallisk::store
