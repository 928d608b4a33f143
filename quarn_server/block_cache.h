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
//  2. A list holds at most MAX_PER_CLASS blocks and one thread's lists at
//     most MAX_BYTES bytes of chunks; a block beyond that goes to free.
//  3. Once a thread's cache is flushed (at its end) it takes no block: the
//     frees of later destructors go straight to free.
// Blocks may be freed on another thread than the one that made them (they
// join the freeing thread's lists).
#pragma once

#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace quarn_server {

class Block_cache {
 public:
  static constexpr size_t CHUNK_ALIGN = 16;
  static constexpr size_t CHUNK_HEADER = 8;  // malloc's size word
  static constexpr size_t MIN_CHUNK = 32;
  static constexpr size_t MAX_CHUNK = 1024;
  static constexpr size_t CLASSES = MAX_CHUNK / CHUNK_ALIGN + 1;
  static constexpr uint32_t MAX_PER_CLASS = 64;
  static constexpr size_t MAX_BYTES = 256 * 1024;
  // The largest request served from the lists.
  static constexpr size_t MAX_REQUEST = MAX_CHUNK - CHUNK_HEADER;

  // The class of a request of `bytes` (at most MAX_REQUEST): malloc's chunk
  // size for it, in units of CHUNK_ALIGN.
  static constexpr size_t Class_of_request(size_t bytes) {
    const size_t chunk = (bytes + CHUNK_HEADER + CHUNK_ALIGN - 1) & ~(CHUNK_ALIGN - 1);
    return (chunk < MIN_CHUNK ? MIN_CHUNK : chunk) / CHUNK_ALIGN;
  }
  // What malloc is asked for a block of class `c`.
  static constexpr size_t Request_of_class(size_t c) { return c * CHUNK_ALIGN - CHUNK_HEADER; }

  // A block for `bytes` (at most MAX_REQUEST), or nullptr when malloc has
  // none.
  void* Take(size_t bytes) {
    const size_t c = Class_of_request(bytes);
    if (Free_block* b = head_[c]) {
      head_[c] = b->next;
      count_[c]--;
      bytes_ -= c * CHUNK_ALIGN;
      return b;
    }
    return std::malloc(Request_of_class(c));
  }

  // Gives back `p` (a block of Take or of malloc), whose request was
  // `bytes` when known (0: not known, malloc's usable size decides).
  void Give(void* p, size_t bytes) {
    if (p == nullptr) return;
    size_t c;
    if (bytes != 0 && bytes <= MAX_REQUEST) {
      c = Class_of_request(bytes);
    } else {
      const size_t usable = malloc_usable_size(p);
      const size_t chunk = usable + CHUNK_HEADER;
      // A mapped chunk has another header: its sum is not a multiple.
      if (chunk > MAX_CHUNK || chunk % CHUNK_ALIGN != 0) return std::free(p);
      c = chunk / CHUNK_ALIGN;
    }
    if (flushed_ || count_[c] >= MAX_PER_CLASS || bytes_ + c * CHUNK_ALIGN > MAX_BYTES) return std::free(p);
    auto* b = static_cast<Free_block*>(p);
    b->next = head_[c];
    head_[c] = b;
    count_[c]++;
    bytes_ += c * CHUNK_ALIGN;
  }

  // Every kept block back to malloc; from now on nothing is kept.
  void Flush() {
    flushed_ = true;
    for (size_t c = 0; c < CLASSES; ++c) {
      while (Free_block* b = head_[c]) {
        head_[c] = b->next;
        std::free(b);
      }
      count_[c] = 0;
    }
    bytes_ = 0;
  }

  size_t Kept_bytes() const { return bytes_; }
  uint32_t Kept_blocks(size_t c) const { return count_[c]; }
  bool Flushed() const { return flushed_; }

 private:
  struct Free_block {
    Free_block* next;
  };
  Free_block* head_[CLASSES] = {};
  uint32_t count_[CLASSES] = {};
  size_t bytes_ = 0;
  bool flushed_ = false;
};

}  // namespace quarn_server
