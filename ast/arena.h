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
#pragma once

#include <cstddef>
#include <memory_resource>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace ast {

class Node_arena {
 public:
  Node_arena() : res_(INITIAL_BYTES) {}
  Node_arena(const Node_arena&) = delete;
  Node_arena& operator=(const Node_arena&) = delete;
  ~Node_arena() {
    for (auto it = dtors_.rbegin(); it != dtors_.rend(); ++it) it->fn(it->obj);
  }

  // A new T built from args, owned by the arena.
  template <class T, class... A>
  T* New(A&&... args) {
    void* p = res_.allocate(sizeof(T), alignof(T));
    T* t = ::new (p) T(std::forward<A>(args)...);
    if constexpr (!std::is_trivially_destructible_v<T>) {
      dtors_.push_back({t, [](void* q) { static_cast<T*>(q)->~T(); }});
    }
    count_++;
    return t;
  }

  // Objects made so far.
  size_t Count() const { return count_; }

 private:
  static constexpr size_t INITIAL_BYTES = 16384;
  struct Dtor {
    void* obj;
    void (*fn)(void*);
  };
  std::pmr::monotonic_buffer_resource res_;
  std::vector<Dtor> dtors_;
  size_t count_ = 0;
};

}  // namespace ast
