// Hand-built blocks for the machine's tests: slots owned by the fixture,
// instructions with positions, and a chain runner like the code
// generator's.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "data/slots.h"
#include "quarn/context.h"
#include "quarn/instr.h"
#include "vm/vm.h"

namespace vm_test {

using quarn::Basicblock;
using quarn::Err;
using quarn::Instr3ac;
using quarn::Operand;

class Slots {
 public:
  template <class T, class... A>
  T* Make(A&&... args) {
    auto p = std::make_unique<T>(quarn::KIND_TMP, std::forward<A>(args)...);
    T* raw = p.get();
    owned_.push_back(std::move(p));
    return raw;
  }
  template <class T>
  T* Int(int64_t v) {
    T* s = Make<T>();
    s->Set_value_state();
    s->data_val = v;
    return s;
  }
  template <class T>
  T* Null() {
    T* s = Make<T>();
    s->Set_NULL_state();
    return s;
  }
  // Takes over a slot made elsewhere (languages, collators, literals).
  template <class T>
  T* Adopt(std::unique_ptr<T> p) {
    T* raw = p.get();
    owned_.push_back(std::move(p));
    return raw;
  }
  data::BOOLEAN* Bool(bool v) {
    auto* b = Make<data::BOOLEAN>();
    b->Set_value_state();
    b->data_val = v;
    return b;
  }

 private:
  std::vector<std::unique_ptr<quarn::IDataslot>> owned_;
};

inline Instr3ac I(quarn::Instrcode_t code, std::initializer_list<Operand> args, uint32_t line = 1, uint32_t pos = 1) {
  return quarn::New_instr3ac(line, pos, code, args);
}

// Runs a chain from `first` as the chain runner does: each block's jump
// target cleared before it runs; stops at an error or an empty target.
inline std::pair<int64_t, Err> Run_chain(quarn::Context& ctx, Basicblock* first, int max_blocks = 100000) {
  std::pair<int64_t, Err> r{0, nullptr};
  for (Basicblock* b = first; b != nullptr && max_blocks-- > 0;) {
    b->Bb_jump_target = nullptr;
    r = vm::Execute_basicblock(ctx, *b);
    if (r.second) return r;
    b = b->Bb_jump_target;
  }
  return r;
}

}  // namespace vm_test
