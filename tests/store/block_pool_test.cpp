#include "store/block_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

namespace tallisk::store {
namespace {

// Blocks of many sizes, small and large, each filled with its own byte: none overlaps another,
// so every one still holds its byte once all are handed out.
TEST(BlockPool, BlocksOfEverySizeKeepTheirBytesApart) {
  BlockPool pool;
  std::vector<std::pair<char*, std::size_t>> blocks;
  for (std::size_t size : {1, 7, 8, 9, 63, 64, 65, 200, 1000, 1024, 1025, 5000, 70000}) {
    for (int copy = 0; copy < 300; ++copy) {
      char* block = pool.Allocate(size);
      std::memset(block, static_cast<int>(blocks.size() % 251), size);
      blocks.emplace_back(block, size);
    }
  }
  for (std::size_t n = 0; n < blocks.size(); ++n) {
    const auto [block, size] = blocks[n];
    for (std::size_t i = 0; i < size; ++i) {
      ASSERT_EQ(block[i], static_cast<char>(n % 251)) << "block " << n << " of " << size;
    }
  }
}

// A released block serves the next block of its size class, and only of its class; large blocks
// go back to the heap at once.
TEST(BlockPool, ReleasedBlocksAreReusedByTheirSizeClass) {
  BlockPool pool;
  char* a = pool.Allocate(20);
  const std::size_t held = pool.HeldBytes();
  pool.Release(a, 20);
  EXPECT_EQ(pool.FreeBytes(), 24u);
  EXPECT_NE(pool.Allocate(30), a);  // class 32, not 24
  EXPECT_EQ(pool.Allocate(17), a);  // class 24 again
  EXPECT_EQ(pool.FreeBytes(), 0u);
  EXPECT_EQ(pool.HeldBytes(), held);

  char* large = pool.Allocate(BlockPool::kLargest + 1);
  EXPECT_GT(pool.HeldBytes(), held);
  pool.Release(large, BlockPool::kLargest + 1);
  EXPECT_EQ(pool.HeldBytes(), held);
  EXPECT_EQ(pool.FreeBytes(), 0u);
}

}  // namespace
}  // namespace tallisk::store
