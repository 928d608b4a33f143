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
#include <span>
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
  f(static_cast<R*>(v[0]), static_cast<A*>(v[I + 1])...);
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


inline std::vector<Make_fn> Bool_candidates() {
  return {Bool_of(true), Bool_of(false), Null_of<data::BOOLEAN>(), Errored(Bool_of(true))};
}

// ---- shared by the families' tables ----

// ---- the inline rules, as the blocks state them ----

template <class T, bool IS_NULL>
Ref_fn Is_null_rule() {
  return [](const std::vector<quarn::IDataslot*>& v) {
    auto* r = static_cast<data::BOOLEAN*>(v[0]);
    auto* a = static_cast<T*>(v[1]);
    r->data_error = a->data_error;
    r->data_NULL_flag = false;
    r->data_val = IS_NULL == a->data_NULL_flag;
  };
}
template <class T>
Ref_fn Isnumeric_rule() {
  return [](const std::vector<quarn::IDataslot*>& v) {
    auto* r = static_cast<data::INT*>(v[0]);
    auto* a = static_cast<T*>(v[1]);
    r->data_error = a->data_error;
    r->data_NULL_flag = false;
    r->data_val = a->data_NULL_flag ? 0 : 1;
  };
}
template <class T>
void Copy(T* r, const T* a) {
  r->data_error = a->data_error;
  r->data_NULL_flag = a->data_NULL_flag;
  r->data_val = a->data_val;
}
template <class T>
Ref_fn Isnull_rule() {
  return [](const std::vector<quarn::IDataslot*>& v) {
    auto* r = static_cast<T*>(v[0]);
    auto* check = static_cast<T*>(v[1]);
    Copy(r, check);
    if (!check->data_error && check->data_NULL_flag) Copy(r, static_cast<T*>(v[2]));
  };
}
template <class T>
Ref_fn Iif_rule() {
  return [](const std::vector<quarn::IDataslot*>& v) {
    auto* r = static_cast<T*>(v[0]);
    auto* c = static_cast<data::BOOLEAN*>(v[1]);
    if (c->data_error) {
      r->data_error = c->data_error;
      return;
    }
    Copy(r, static_cast<T*>(!c->data_NULL_flag && c->data_val ? v[2] : v[3]));
  };
}
inline Ref_fn Typeof_rule(const char* name) {
  return [name](const std::vector<quarn::IDataslot*>& v) {
    auto* r = static_cast<data::VARCHAR*>(v[0]);
    r->Set_value_state();
    r->data_val = name;
  };
}

template <class T, class R, class F>
void Check_list_code(quarn::Instrcode_t code, Make_fn res, std::vector<Make_fn> pre, std::vector<Make_fn> elems,
                     F ref, std::vector<Make_fn> post = {}) {
  Slots vs, rs;
  quarn::IDataslot* vr = res(vs);
  quarn::IDataslot* rr = res(rs);
  std::vector<quarn::Operand> args{vr};
  std::vector<quarn::IDataslot*> rpre;
  for (auto& p : pre) {
    args.push_back(p(vs));
    rpre.push_back(p(rs));
  }
  quarn::Row vlist;
  std::vector<const T*> rlist;
  for (auto& e : elems) {
    vlist.push_back(e(vs));
    rlist.push_back(static_cast<const T*>(e(rs)));
  }
  args.push_back(quarn::Op_value(vlist));
  for (auto& p : post) {
    args.push_back(p(vs));
    rpre.push_back(p(rs));
  }
  quarn::Basicblock bb;
  bb.Bb_instr3ac_list.push_back(quarn::New_instr3ac(1, 1, code, args));
  quarn::Context ctx;
  EXPECT_EQ(vm::Execute_basicblock(ctx, bb).second, nullptr);
  ref(static_cast<R*>(rr), rpre, std::span<const T* const>(rlist));
  EXPECT_EQ(Describe(vr), Describe(rr)) << "code " << code << " with " << elems.size() << " elements";
}

// CASE: each element list over conditions TRUE, FALSE, NULL and erroneous.
template <class T>
void Check_case(quarn::Instrcode_t code, Make_fn res, std::vector<Make_fn> vals,
                void (*case_fn)(T*, std::span<const data::Case_element_t>)) {
  auto conds = Bool_candidates();
  for (size_t c1 = 0; c1 < conds.size(); c1++)
    for (size_t c2 = 0; c2 < conds.size(); c2++)
      for (size_t v = 0; v + 1 < vals.size(); v++) {
        Slots vs, rs;
        auto* vr = res(vs);
        auto* rr = res(rs);
        std::vector<data::Case_element_t> ve{{static_cast<data::BOOLEAN*>(conds[c1](vs)), vals[v](vs)},
                                             {static_cast<data::BOOLEAN*>(conds[c2](vs)), vals[v + 1](vs)}};
        std::vector<data::Case_element_t> re{{static_cast<data::BOOLEAN*>(conds[c1](rs)), vals[v](rs)},
                                             {static_cast<data::BOOLEAN*>(conds[c2](rs)), vals[v + 1](rs)}};
        quarn::Basicblock bb;
        bb.Bb_instr3ac_list.push_back(quarn::New_instr3ac(1, 1, code, {vr, quarn::Op_value(ve)}));
        quarn::Context ctx;
        EXPECT_EQ(vm::Execute_basicblock(ctx, bb).second, nullptr);
        case_fn(static_cast<T*>(rr), re);
        EXPECT_EQ(Describe(vr), Describe(rr)) << "code " << code << " conditions " << c1 << "," << c2 << " value " << v;
      }
}

// ---- What a block promises, value by value ----

// One instruction on hand-made operands and the result it must give
// (`Describe`'s text).
struct Promise {
  quarn::Instrcode_t code;
  Make_fn result;
  std::vector<Make_fn> operands;
  std::string expected;
};

// Runs the promise's instruction alone in a block at (line, pos): the block
// never stops, the result is the expected one, and an error in it carries
// the instruction's position.
inline void Check_promise(const Promise& p, uint32_t line, uint32_t pos) {
  Slots s;
  std::vector<quarn::Operand> args{p.result(s)};
  for (auto& o : p.operands) args.push_back(o(s));
  auto* r = std::get<quarn::IDataslot*>(args[0]);
  quarn::Basicblock bb;
  bb.Bb_instr3ac_list.push_back(quarn::New_instr3ac(line, pos, p.code, args));
  quarn::Context ctx;
  EXPECT_EQ(vm::Execute_basicblock(ctx, bb).second, nullptr);
  EXPECT_EQ(Describe(r), p.expected) << "code " << p.code;
  if (r->Error()) {
    EXPECT_EQ(r->Error()->Batch_line_no, line);
    EXPECT_EQ(r->Error()->Batch_line_pos, pos);
  }
}

}  // namespace vm_test
