// Helpers of the function-family tests: a decorator with the session
// variables the typing inserts, a table row type, and the check that every
// emitted instruction of a decorated tree has the operands that the
// machine's instruction table gives its code.
#pragma once

#include <string>

#include "deco/tree_equivalence.h"
#include "deco_test_util.h"
#include "lex/static_tables.h"
#include "vm/instr_info.h"

namespace deco_test {

// The session variables the function typing reads or inserts.
class Sysfunc_fixture : public Deco_fixture {
 public:
  Sysfunc_fixture() {
    var(lex::LEXEME_SYSVAR_CURRENT_TIMESTAMP.Lex_word, quarn::DATETIME);
    d->VARIABLES.Update_current_timestamp();
    var(lex::LEXEME_SYSVAR_CURRENT_DB_ID.Lex_word, quarn::BIGINT);
    var(lex::LEXEME_SYSVAR_CURRENT_DB_NAME.Lex_word, quarn::VARCHAR, 255);
    var(lex::LEXEME_SYSVAR_CURRENT_SCHEMA_NAME.Lex_word, quarn::VARCHAR, 255);
  }
};

// One call of a family table: its text, then either the result type and
// code or the exact error text.
struct Typing_case {
  const char* text;
  const char* type;  // Type_text of the result; "" for an error case
  int code;
  const char* error = "";
};

// The operand kinds an instruction actually holds.
inline vm::Opsig Signature_of(const quarn::Instr3ac& in) {
  vm::Opsig s;
  for (int i = 0; i < 5; i++) {
    const quarn::Operand& op = in.Arg(i);
    if (std::holds_alternative<std::monostate>(op)) break;
    vm::Opkind k;
    if (auto* slot = std::get_if<IDataslot*>(&op)) {
      k = {vm::OP_SLOT, (*slot)->Datatype()};
    } else if (auto* row = std::get_if<quarn::Shared_value<quarn::Row>>(&op)) {
      k = {vm::OP_LIST, (*row)->empty() ? quarn::VOID : (**row)[0]->Datatype()};
      for (const IDataslot* e : **row) EXPECT_EQ(e->Datatype(), k.type);
    } else {
      k = {vm::OP_NONE, {}};
    }
    s.k[s.count++] = k;
  }
  return s;
}

// Every computed node of the tree (the call, its conversions, its
// operands) emits an instruction that the machine has a handler for, with
// exactly the operands of the table.
inline void Expect_runnable(const Token_primary* t, const std::string& what) {
  quarn::Basicblock bb;
  emit::BBlock(bb).Instr_walk_Token_primary(t);
  for (const quarn::Instr3ac& in : bb.Bb_instr3ac_list) {
    const vm::Instr_info& info = vm::Get_instr_info(in.Code);
    ASSERT_EQ(info.Status, vm::INSTR_STATUS_HANDLED) << what << ": code " << in.Code;
    EXPECT_EQ(vm::String(Signature_of(in)), vm::String(info.Signature)) << what << ": code " << in.Code;
  }
}

// Runs a table: each case decorated without folding; a typed case checks
// the result type, the code and that the machine can run what is emitted.
inline void Run_typing_table(const Typing_case* cases, size_t n) {
  for (size_t i = 0; i < n; i++) {
    const Typing_case& c = cases[i];
    Sysfunc_fixture f;
    auto [t, err] = f.decorate(c.text, false);
    if (*c.error != '\0') {
      ASSERT_NE(err, nullptr) << c.text;
      EXPECT_EQ(err->Error_short(), c.error) << c.text;
      continue;
    }
    ASSERT_EQ(err, nullptr) << c.text << ": " << Text(err);
    EXPECT_EQ(Type_text(t->Prim_dataslot), c.type) << c.text;
    EXPECT_EQ(t->Prim_instruction_code, c.code) << c.text;
    const bool text = t->Prim_dataslot->Datatype() == quarn::VARCHAR;
    EXPECT_EQ(t->Prim_collation.empty(), !text) << c.text;
    EXPECT_FALSE(deco::Slot_fixlen(*t->Prim_dataslot)) << c.text;
    Expect_runnable(t, c.text);
  }
}

template <size_t N>
void Run_typing_table(const Typing_case (&cases)[N]) {
  Run_typing_table(cases, N);
}

// The value of a call: decorated and folded, and decorated then run by the
// machine, the two agreeing; the folded value must be a constant unless
// the call reads something that is not (fold_expected false).
inline std::string Value_of(const std::string& text, bool fold_expected = true) {
  Sysfunc_fixture folded, late;
  auto [a, e1] = folded.decorate(text, true);
  EXPECT_EQ(e1, nullptr) << text << ": " << Text(e1);
  auto [b, e2] = late.decorate(text, false);
  EXPECT_EQ(e2, nullptr) << text << ": " << Text(e2);
  if (a == nullptr || b == nullptr || e1 || e2) return "";
  Expect_runnable(b, text);
  late.run(b);
  if (fold_expected) {
    EXPECT_EQ(a->Prim_dataslot->Kind(), quarn::KIND_RO_LEAF) << text;
    EXPECT_EQ(a->Prim_dataslot->String(), b->Prim_dataslot->String()) << text;
  } else {
    folded.run(a);
  }
  return b->Prim_dataslot->String();
}

}  // namespace deco_test
