// Edge tables of the value families: each row names a code, the candidate
// slots of each operand and the value operation the code must call.  Every
// combination of candidates runs once through the machine and once through
// the operation called directly on a fresh copy of the same operands; the
// two results must agree (error by message number, NULL, value), and the
// machine must leave its operands as they were.  A wrong operation, a
// swapped operand or a lost error shows up as a difference.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "data/cast_num.h"
#include "data/cast_text.h"
#include "data/slots.h"
#include "quarn/error.h"
#include "vm/tests/vm_test_util.h"

namespace vm_test {

using Make_fn = std::function<quarn::IDataslot*(Slots&)>;
using Ref_fn = std::function<void(const std::vector<quarn::IDataslot*>&)>;

// What a slot holds as the tables compare it: an error by its message
// number, else the slot's own text (NULL or the value); text in full.
inline std::string Describe(const quarn::IDataslot* s) {
  if (s->Error()) return "error " + std::to_string(s->Error()->Message_id);
  if (s->Datatype() == quarn::VARCHAR) {
    auto* v = static_cast<const data::VARCHAR*>(s);
    if (v->data_NULL_flag) return "VARCHAR: NULL";
    return "VARCHAR: '" + v->data_val + "'";
  }
  if (s->Datatype() == quarn::VARBINARY) {
    auto* v = static_cast<const data::VARBINARY*>(s);
    if (v->data_NULL_flag) return "VARBINARY: NULL";
    std::string hex = "VARBINARY: 0x";
    static const char* D = "0123456789ABCDEF";
    for (unsigned char c : v->data_val) {
      hex += D[c >> 4];
      hex += D[c & 15];
    }
    return hex;
  }
  return s->String();
}

// The reference call: the operation with the operands cast to the row's
// slot types (an overloaded operation is resolved by those types).
template <class R, class... A, class F, size_t... I>
void Call_typed(F& f, const std::vector<quarn::IDataslot*>& v, std::index_sequence<I...>) {
  f(static_cast<R*>(v[0]), static_cast<const A*>(v[I + 1])...);
}
template <class R, class... A, class F>
Ref_fn Ref_of(F f) {
  return [f](const std::vector<quarn::IDataslot*>& v) mutable {
    Call_typed<R, A...>(f, v, std::index_sequence_for<A...>{});
  };
}
#define REF(fn, ...) ::vm_test::Ref_of<__VA_ARGS__>([](auto*... p) { fn(p...); })

// ---- slot factories ----

template <class T, class... A>
Make_fn Fresh(A... a) {
  return [=](Slots& s) -> quarn::IDataslot* { return s.Make<T>(a...); };
}
template <class T, class... A>
Make_fn Null_of(A... a) {
  return [=](Slots& s) -> quarn::IDataslot* {
    T* t = s.Make<T>(a...);
    t->Set_NULL_state();
    return t;
  };
}
// A slot carrying an error that no operation of the families makes, so a
// passed-on error cannot be taken for a computed one.
inline Make_fn Errored(Make_fn base) {
  return [base](Slots& s) {
    quarn::IDataslot* d = base(s);
    d->Set_Error(quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_INT_OVERFLOW, quarn::ERROR_BATCH_ABORT));
    return d;
  };
}
template <class T>
Make_fn Int_of(int64_t v) {
  return [v](Slots& s) -> quarn::IDataslot* { return s.Int<T>(v); };
}
inline Make_fn Bool_of(bool v) {
  return [v](Slots& s) -> quarn::IDataslot* { return s.Bool(v); };
}
inline Make_fn Flt_of(double v) {
  return [v](Slots& s) -> quarn::IDataslot* {
    auto* f = s.Make<data::FLOAT>();
    f->Set_value_state();
    f->data_val = v;
    return f;
  };
}
inline Make_fn Str_of(std::string v, uint16_t precision = 100, bool fixlen = false) {
  return [=](Slots& s) -> quarn::IDataslot* {
    auto* t = s.Make<data::VARCHAR>(precision, fixlen);
    t->Set_value_state();
    t->data_val = v;
    return t;
  };
}
inline Make_fn Bin_of(std::string v, uint16_t precision = 100) {
  return [=](Slots& s) -> quarn::IDataslot* {
    auto* t = s.Make<data::VARBINARY>(precision);
    t->Set_value_state();
    t->data_val = v;
    return t;
  };
}
// A decimal read from text at (p, s) (MONEY: always (19, 4)).
template <class T>
Make_fn Dec_of(std::string text, uint16_t p = 19, uint16_t sc = 4) {
  return [=](Slots& s) -> quarn::IDataslot* {
    T* n;
    if constexpr (std::is_same_v<T, data::MONEY>) n = s.Make<data::MONEY>();
    else n = s.Make<data::NUMERIC>(p, sc);
    auto* src = s.Make<data::VARCHAR>(uint16_t{60}, false);
    src->Set_value_state();
    src->data_val = text;
    data::Cast_VARCHAR_to_NUMERIC(n, src);
    EXPECT_TRUE(n->Has_value()) << text;
    return n;
  };
}
template <class T>
Make_fn Date_of(int64_t y, int64_t m, int64_t d, int64_t hh = 0, int64_t mi = 0, int64_t ss = 0, int32_t ns = 0) {
  return [=](Slots& s) -> quarn::IDataslot* {
    T* t = s.Make<T>();
    t->Set_value_state();
    t->data_val = mdat::MyDatetime{mdat::Days_from_civil(y, m, d) * mdat::SECONDS_PER_DAY + hh * 3600 + mi * 60 + ss, ns};
    return t;
  };
}
// One slot made once per run, shared by every candidate that names it
// (collators and languages are read-only operands).
template <class T>
Make_fn Adopted(std::function<std::unique_ptr<T>()> make) {
  return [make](Slots& s) -> quarn::IDataslot* { return s.Adopt(make()); };
}

// ---- the table ----

struct Diff_row {
  quarn::Instrcode_t code;
  Make_fn result;
  std::vector<std::vector<Make_fn>> operands;  // candidates per operand
  Ref_fn ref;
  // Checks every result of the machine may have to pass besides equality.
  std::function<void(const quarn::IDataslot*)> also = nullptr;
};

// Runs every combination of one row; returns the number of runs.
inline int Run_diff_row(const Diff_row& row) {
  const size_t n = row.operands.size();
  std::vector<size_t> pick(n, 0);
  int runs = 0;
  for (;;) {
    Slots vs, rs;
    std::vector<quarn::IDataslot*> vm_ops{row.result(vs)}, ref_ops{row.result(rs)};
    std::vector<std::string> before;
    for (size_t i = 0; i < n; i++) {
      vm_ops.push_back(row.operands[i][pick[i]](vs));
      ref_ops.push_back(row.operands[i][pick[i]](rs));
      before.push_back(Describe(vm_ops.back()));
    }
    std::vector<quarn::Operand> args(vm_ops.begin(), vm_ops.end());
    quarn::Basicblock bb;
    bb.Bb_instr3ac_list.push_back(quarn::New_instr3ac(7, 3, row.code, args));
    quarn::Context ctx;
    auto [ret, err] = vm::Execute_basicblock(ctx, bb);
    EXPECT_EQ(err, nullptr) << "code " << row.code << ": a value instruction never stops the block";
    row.ref(ref_ops);
    std::string what = "code " + std::to_string(row.code) + " operands";
    for (size_t i = 0; i < n; i++) what += " [" + before[i] + "]";
    EXPECT_EQ(Describe(vm_ops[0]), Describe(ref_ops[0])) << what;
    if (vm_ops[0]->Error()) {
      EXPECT_EQ(vm_ops[0]->Error()->Batch_line_no, 7u) << what;
      EXPECT_EQ(vm_ops[0]->Error()->Batch_line_pos, 3u) << what;
    }
    for (size_t i = 0; i < n; i++) EXPECT_EQ(Describe(vm_ops[i + 1]), before[i]) << what << ": operand written";
    if (row.also) row.also(vm_ops[0]);
    runs++;
    size_t k = 0;
    while (k < n && ++pick[k] == row.operands[k].size()) pick[k++] = 0;
    if (k == n) break;
  }
  return runs;
}

// A FLOAT result never holds NaN or an infinity.
inline void Finite_float(const quarn::IDataslot* r) {
  if (r->Datatype() != quarn::FLOAT || r->Error() || r->NULL_flag()) return;
  double v = static_cast<const data::FLOAT*>(r)->data_val;
  EXPECT_TRUE(std::isfinite(v)) << v;
}

}  // namespace vm_test
