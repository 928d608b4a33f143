// The per-batch arena of syntax nodes.
//
// Every node of one batch (expression nodes, statement nodes, their lists)
// is made by New and lives until the arena is dropped with the batch's
// parser; nodes point at each other with plain pointers and are never freed
// one by one.  A failed parse therefore leaks nothing: whatever was built
// before the error goes with the parser.
//
// Invariants:
//  1. An object made by New stays at its address until the arena dies.
//  2. Destructors run once, in the reverse order of construction, when the
//     arena dies; objects with trivial destructors cost no bookkeeping.
//
// Memory comes in chunks of CHUNK_BYTES, small enough for the allocator to
// keep them in its heap: a fresh mapping per batch would cost a page fault
// per 4 KB of nodes, batch after batch.  A dying arena leaves up to
// SPARE_CHUNKS of its chunks to the next arena of the same thread (a
// session's next batch), so a short batch neither allocates nor frees one
// (a free of that size also makes the allocator sweep its small-block
// lists).
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/thread_exit.h"

namespace ast {

class Node_arena {
 public:
  Node_arena() = default;
  Node_arena(const Node_arena&) = delete;
  Node_arena& operator=(const Node_arena&) = delete;
  // Allocates nothing (it may run while memory has run out): the spare
  // chunks have their room from the start.
  ~Node_arena() {
    for (auto it = dtors_.rbegin(); it != dtors_.rend(); ++it)
      if (it->fn != nullptr) it->fn(it->obj);
    Spare& spare = spare_chunks();
    if (!spare.freed_at_end) return;  // no clean-up for them: they go now
    for (auto& c : chunks_) {
      if (spare.count >= SPARE_CHUNKS) break;
      spare.chunk[spare.count++] = c.release();
    }
  }

  // A new T built from args, owned by the arena.  Memory that runs out on
  // the way leaves nothing unowned: the destructor's entry is made first.
  template <class T, class... A>
  T* New(A&&... args) {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    void* p = allocate(sizeof(T));
    if constexpr (!std::is_trivially_destructible_v<T>) dtors_.push_back({nullptr, nullptr});
    T* t = ::new (p) T(std::forward<A>(args)...);
    if constexpr (!std::is_trivially_destructible_v<T>) {
      dtors_.back() = {t, [](void* q) { static_cast<T*>(q)->~T(); }};
    }
    count_++;
    return t;
  }

  // Objects made so far.
  size_t Count() const { return count_; }

 private:
  static constexpr size_t CHUNK_BYTES = 64 * 1024;
  static constexpr size_t SPARE_CHUNKS = 2;
  static constexpr size_t ALIGN = alignof(std::max_align_t);
  struct Dtor {
    void* obj;
    void (*fn)(void*);
  };

  void* allocate(size_t bytes) {
    bytes = (bytes + ALIGN - 1) & ~(ALIGN - 1);
    if (bytes > CHUNK_BYTES / 4) {  // a big object gets a chunk of its own
      big_.push_back(std::make_unique_for_overwrite<std::byte[]>(bytes));
      return big_.back().get();
    }
    if (bytes > left_) {
      Spare& spare = spare_chunks();
      chunks_.reserve(chunks_.size() + 1);  // room first: a spare chunk is never dropped
      if (spare.count == 0) {
        chunks_.push_back(std::make_unique_for_overwrite<std::byte[]>(CHUNK_BYTES));
      } else {
        chunks_.emplace_back(spare.chunk[--spare.count]);
      }
      next_ = chunks_.back().get();
      left_ = CHUNK_BYTES;
    }
    void* p = next_;
    next_ += bytes;
    left_ -= bytes;
    return p;
  }

  // The chunks of CHUNK_BYTES this thread's dead arenas left, freed when
  // it ends (platform/thread_exit.h; a thread whose clean-up cannot be
  // registered keeps none).
  struct Spare {
    std::byte* chunk[SPARE_CHUNKS] = {};
    size_t count = 0;
    bool asked = false;         // the clean-up's registration was tried
    bool freed_at_end = false;  // and made
  };
  static Spare& spare_chunks() noexcept {
    constinit thread_local Spare spare;
    if (!spare.asked) {
      spare.asked = true;
      spare.freed_at_end = platform::At_thread_exit(
          [](void* s) {
            Spare& sp = *static_cast<Spare*>(s);
            while (sp.count > 0) delete[] sp.chunk[--sp.count];
            sp.freed_at_end = false;
          },
          &spare);
    }
    return spare;
  }

  std::vector<std::unique_ptr<std::byte[]>> chunks_;  // each CHUNK_BYTES long
  std::vector<std::unique_ptr<std::byte[]>> big_;     // one big object each
  std::byte* next_ = nullptr;
  size_t left_ = 0;
  std::vector<Dtor> dtors_;
  size_t count_ = 0;
};

}  // namespace ast
