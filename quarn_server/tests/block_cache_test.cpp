// The per-thread cache of small blocks behind the server's operator new.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "quarn_server/block_cache.h"

namespace {

using quarn_server::Block_cache;

// A cache that gives its blocks back when the test ends.
struct Owned_cache : Block_cache {
  // Flush() gives back only what the lists hold, so a test must return each block it takes before
  // the cache goes out of scope.
  ~Owned_cache() { Flush(); }
};

TEST(Block_cache, EveryRequestGetsABlockOfItsSizeAndItsClassTakesItBack) {
  Owned_cache c;
  // Zero is a request like the others: it must get a real block and have a class. The check
  // against n - 1 starts at 1, as size_t would wrap below zero.
  for (size_t n = 0; n <= Block_cache::MAX_REQUEST; ++n) {
    const size_t cls = Block_cache::Class_of_request(n);
    ASSERT_GE(Block_cache::Request_of_class(cls), n) << n;
    ASSERT_LT(cls, Block_cache::CLASSES) << n;
    if (n > 0) {
      ASSERT_GE(cls, Block_cache::Class_of_request(n - 1)) << n;
    }
    void* p = c.Take(n);
    ASSERT_NE(p, nullptr);
    ASSERT_GE(malloc_usable_size(p), n);
    std::memset(p, 0xab, n);
    // Given back with its size, it serves the next request of the size;
    // without, it joins the class of its usable size, which holds the size.
    c.Give_block(p, n);
    EXPECT_EQ(c.Take(n), p) << n;
    const size_t by_block = Block_cache::Class_of_block(p);
    ASSERT_GE(by_block, cls) << n;
    c.Give_block(p, 0);
    // The block may have moved to a higher class than cls, so it is looked for under by_block.
    // Try_take hands it out again, and the last Give_block leaves it to the cache.
    EXPECT_EQ(c.Try_take(by_block), p) << n;
    c.Give_block(p, n);
  }
}

TEST(Block_cache, ABlockOfPlainMallocJoinsTheClassOfItsUsableSize) {
  Owned_cache c;
  for (size_t asked : {1, 24, 100, 500, 1000}) {
    void* p = std::malloc(asked);
    // malloc may hand out a larger chunk than asked: its usable size decides.
    const size_t chunk = malloc_usable_size(p) + Block_cache::CHUNK_HEADER;
    // Such a chunk has no class to predict, so the test frees it itself and goes on.
    if (chunk > Block_cache::MAX_CHUNK || chunk % Block_cache::CHUNK_ALIGN != 0) {
      std::free(p);
      continue;
    }
    const size_t cls = chunk / Block_cache::CHUNK_ALIGN;
    // The count need not be zero: requests of 1 and 24 bytes can get chunks of the same size, and
    // the first is still kept when the second arrives.
    const uint32_t before = c.Kept_blocks(cls);
    c.Give_block(p, 0);
    EXPECT_EQ(c.Kept_blocks(cls), before + 1) << asked;
    EXPECT_EQ(c.Take(Block_cache::Request_of_class(cls)), p) << asked;
    c.Give_block(p, 0);
  }
}

TEST(Block_cache, BigAndMappedBlocksAndNullAreNotKept) {
  Owned_cache c;
  c.Give_block(nullptr, 0);
  c.Give_block(std::malloc(Block_cache::MAX_CHUNK + 1), 0);
  c.Give_block(std::malloc(Block_cache::MAX_CHUNK + 1), Block_cache::MAX_CHUNK + 1);
  c.Give_block(std::malloc(4 << 20), 0);  // mapped by malloc
  EXPECT_EQ(c.Kept_bytes(), 0u);
}

TEST(Block_cache, ListsAndBytesStayWithinTheirBounds) {
  static_assert(Block_cache::Kept_bytes_bound() <= 300 * 1024);
  Owned_cache c;
  std::vector<void*> blocks;
  const size_t small = Block_cache::Class_of_request(40);
  // All blocks are taken before one is given back. Otherwise Take would reuse the same block and
  // the list would never reach its cap. The last ten then find it full.
  for (uint32_t i = 0; i < Block_cache::Cap(small) + 10; ++i) blocks.push_back(c.Take(40));
  for (void* p : blocks) c.Give_block(p, 40);
  EXPECT_EQ(c.Kept_blocks(small), Block_cache::Cap(small));
  EXPECT_EQ(Block_cache::Cap(small), Block_cache::MAX_PER_CLASS);
  // Only the pointers are dropped here; the blocks already went to the cache.
  blocks.clear();
  for (size_t n = 16; n <= Block_cache::MAX_REQUEST; n += 16) {
    for (uint32_t i = 0; i < Block_cache::MAX_PER_CLASS; ++i) blocks.push_back(c.Take(n));
  }
  for (void* p : blocks) c.Give_block(p, 0);
  for (size_t cls = Block_cache::MIN_CLASS; cls < Block_cache::CLASSES; ++cls) {
    EXPECT_LE(c.Kept_blocks(cls), Block_cache::Cap(cls)) << cls;
    EXPECT_GE(Block_cache::Cap(cls), Block_cache::MIN_PER_CLASS) << cls;
  }
  EXPECT_LE(c.Kept_bytes(), Block_cache::Kept_bytes_bound());
  EXPECT_EQ(Block_cache::Cap(Block_cache::CLASSES - 1), Block_cache::MIN_PER_CLASS);
}

TEST(Block_cache, TheFastPathsServeOnlyAListWithBlocksAndRoom) {
  Owned_cache c;
  const size_t cls = Block_cache::Class_of_request(100);
  EXPECT_EQ(c.Try_take(cls), nullptr);
  void* a = c.Take(100);
  void* b = c.Take(100);
  // A refused block still belongs to the caller, so a goes through Give next. That puts a block in
  // the list, and Try_give then accepts b.
  EXPECT_FALSE(c.Try_give(a, cls));  // an empty list: the slow path's
  c.Give(a, cls);
  EXPECT_TRUE(c.Try_give(b, cls));
  // The list is last in, first out: b went in after a and comes out before it.
  EXPECT_EQ(c.Try_take(cls), b);
  EXPECT_EQ(c.Try_take(cls), a);
  EXPECT_EQ(c.Try_take(cls), nullptr);
  c.Give(a, cls);
  c.Give(b, 0);  // not for the lists: freed
  EXPECT_EQ(c.Kept_blocks(cls), 1u);
}

TEST(Block_cache, AFlushedCacheKeepsNothingAndStillServes) {
  // A plain Block_cache, as the test calls Flush itself and nothing is kept afterwards.
  Block_cache c;
  void* p = c.Take(64);
  c.Give_block(p, 64);
  c.Flush();
  EXPECT_TRUE(c.Flushed());
  EXPECT_EQ(c.Kept_bytes(), 0u);
  void* q = c.Take(64);
  ASSERT_NE(q, nullptr);
  c.Give_block(q, 64);
  EXPECT_EQ(c.Kept_bytes(), 0u);
}

TEST(Block_cache, BlocksMadeOnOneThreadServeAnother) {
  Owned_cache maker;
  std::vector<void*> blocks;
  // Sizes run from 24 to 24 + 31 * 8 = 272 bytes, and the thread must work out the same size for
  // each index.
  for (int i = 0; i < 32; ++i) blocks.push_back(maker.Take(24 + i * 8));
  std::thread([&blocks] {
    Owned_cache other;
    for (size_t i = 0; i < blocks.size(); ++i) other.Give_block(blocks[i], 24 + i * 8);
    for (size_t i = 0; i < blocks.size(); ++i) {
      void* p = other.Take(24 + i * 8);
      std::memset(p, 0, 24 + i * 8);
      other.Give_block(p, 24 + i * 8);
    }
  }).join();
  // Blocks stay with the cache they are given to, not the one that made them, so maker's count is
  // still zero.
  EXPECT_EQ(maker.Kept_bytes(), 0u);
}

}  // namespace
