// A per-thread cache of small heap blocks in front of malloc, for the
// server's operator new and delete (program/new_delete.cpp).
//
// A one-line query makes and drops about 150 small blocks (syntax nodes'
// strings, value slots, cursors, the optimizer's maps); malloc's own
// per-thread bins hold 7 blocks of a size, after which every free takes the
// allocator's slow path.  This cache keeps freed blocks on per-size lists
// of the thread that freed them and hands them out again to the same
// thread's next request of that size, without a lock.
//
// Invariants:
//  1. Every block on a list is a live malloc block whose usable size is at
//     least its class's size (class c holds chunks of c * 16 bytes, usable
//     c * 16 - 8), so it may serve any request of that class and may be
//     given back with free.
//  2. List c holds at most Cap(c) blocks: about KEPT_PER_CLASS_BYTES bytes
//     each, at most KEPT_BYTES_BOUND bytes for a thread; a block beyond that
//     goes to free.
//  3. Once a thread's cache is flushed (at its end) it takes no block: the
//     frees of later destructors go straight to free.
// Blocks may be freed on another thread than the one that made them (they
// join the freeing thread's lists).
#pragma once

#include <malloc.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace quarn_server {

namespace block_cache_caps {

constexpr size_t CHUNK_ALIGN = 16;
constexpr size_t MAX_CHUNK = 1024;
constexpr size_t CLASSES = MAX_CHUNK / CHUNK_ALIGN + 1;
constexpr size_t KEPT_PER_CLASS_BYTES = 4096;
constexpr uint32_t MIN_PER_CLASS = 4;
constexpr uint32_t MAX_PER_CLASS = 64;
// Per class, about KEPT_PER_CLASS_BYTES of blocks, within the two bounds.
constexpr std::array<uint32_t, CLASSES> CAPS = [] {
  std::array<uint32_t, CLASSES> caps{};
  for (size_t c = 1; c < CLASSES; ++c) {
    const size_t n = KEPT_PER_CLASS_BYTES / (c * CHUNK_ALIGN);
    caps[c] = n < MIN_PER_CLASS ? MIN_PER_CLASS : n > MAX_PER_CLASS ? MAX_PER_CLASS : static_cast<uint32_t>(n);
  }
  return caps;
}();

}  // namespace block_cache_caps

class Block_cache {
 public:
  static constexpr size_t CHUNK_ALIGN = block_cache_caps::CHUNK_ALIGN;
  static constexpr size_t CHUNK_HEADER = 8;  // malloc's size word
  static constexpr size_t MIN_CLASS = 2;     // malloc's smallest chunk, 32 bytes
  static constexpr size_t MAX_CHUNK = block_cache_caps::MAX_CHUNK;
  static constexpr size_t CLASSES = block_cache_caps::CLASSES;
  static constexpr size_t KEPT_PER_CLASS_BYTES = block_cache_caps::KEPT_PER_CLASS_BYTES;
  static constexpr uint32_t MIN_PER_CLASS = block_cache_caps::MIN_PER_CLASS;
  static constexpr uint32_t MAX_PER_CLASS = block_cache_caps::MAX_PER_CLASS;
  // The largest request served from the lists.
  static constexpr size_t MAX_REQUEST = MAX_CHUNK - CHUNK_HEADER;

  // The class of a request of `bytes` (at most MAX_REQUEST): malloc's chunk
  // size for it, in units of CHUNK_ALIGN.
  static constexpr size_t Class_of_request(size_t bytes) {
    const size_t c = (bytes + CHUNK_HEADER + CHUNK_ALIGN - 1) / CHUNK_ALIGN;
    return c < MIN_CLASS ? MIN_CLASS : c;
  }
  // What malloc is asked for a block of class `c`.
  static constexpr size_t Request_of_class(size_t c) { return c * CHUNK_ALIGN - CHUNK_HEADER; }
  // The most blocks list `c` keeps.
  static constexpr uint32_t Cap(size_t c) { return block_cache_caps::CAPS[c]; }
  static constexpr size_t Kept_bytes_bound() {
    size_t b = 0;
    for (size_t c = MIN_CLASS; c < CLASSES; ++c) b += Cap(c) * c * CHUNK_ALIGN;
    return b;
  }
  // The class of a block given back without its size: from malloc's usable
  // size; 0 when the block is not for the lists (large, or mapped: a mapped
  // chunk has another header, its sum is not a multiple).
  static size_t Class_of_block(void* p) {
    const size_t chunk = malloc_usable_size(p) + CHUNK_HEADER;
    if (chunk > MAX_CHUNK || chunk % CHUNK_ALIGN != 0) return 0;
    return chunk / CHUNK_ALIGN;
  }

  // A kept block of class `c`, or nullptr when there is none.
  void* Try_take(size_t c) {
    Free_block* b = head_[c];
    if (b == nullptr) return nullptr;
    head_[c] = b->next;
    count_[c]--;
    return b;
  }
  // A block for `bytes` (at most MAX_REQUEST), or nullptr when malloc has
  // none.
  void* Take(size_t bytes) {
    const size_t c = Class_of_request(bytes);
    if (void* p = Try_take(c)) return p;
    return std::malloc(Request_of_class(c));
  }

  // Keeps `p` of class `c` when its list holds some blocks already and has
  // room (the common case, no other check); false leaves `p` to the caller.
  bool Try_give(void* p, size_t c) {
    if (head_[c] == nullptr || count_[c] >= block_cache_caps::CAPS[c]) return false;
    push(p, c);
    return true;
  }
  // Keeps `p` of class `c` (0: not for the lists) if there is room, else
  // frees it.
  void Give(void* p, size_t c) {
    if (c == 0 || count_[c] >= block_cache_caps::CAPS[c]) return std::free(p);
    push(p, c);
  }
  // Gives back `p` (a block of Take or of malloc, or nullptr), whose
  // request was `bytes` when known (0: not known).
  void Give_block(void* p, size_t bytes) {
    if (p == nullptr) return;
    Give(p, bytes != 0 && bytes <= MAX_REQUEST ? Class_of_request(bytes) : Class_of_block(p));
  }

  // Every kept block back to malloc; from now on nothing is kept.
  void Flush() {
    for (size_t c = 0; c < CLASSES; ++c) {
      while (Free_block* b = head_[c]) {
        head_[c] = b->next;
        std::free(b);
      }
      count_[c] = FLUSHED;
    }
  }

  size_t Kept_bytes() const {
    size_t b = 0;
    for (size_t c = 0; c < CLASSES; ++c) b += count_[c] == FLUSHED ? 0 : count_[c] * c * CHUNK_ALIGN;
    return b;
  }
  uint32_t Kept_blocks(size_t c) const { return count_[c] == FLUSHED ? 0 : count_[c]; }
  bool Flushed() const { return count_[MIN_CLASS] == FLUSHED; }

 private:
  // A count above every cap: a flushed list takes nothing.
  static constexpr uint32_t FLUSHED = UINT32_MAX;
  struct Free_block {
    Free_block* next;
  };
  void push(void* p, size_t c) {
    auto* b = static_cast<Free_block*>(p);
    b->next = head_[c];
    head_[c] = b;
    count_[c]++;
  }
  Free_block* head_[CLASSES] = {};
  uint32_t count_[CLASSES] = {};
};

}  // namespace quarn_server
