/*
 * Walks an expression tree from the operands up and computes its constant parts in place. The
 * state that links the steps is the kind of each data slot: a folded operand already reads as
 * KIND_RO_LEAF when its parent is judged, so in (1 + 2) * 3 the sum folds first and then the
 * product. The nodes stay where they are; only their slots change.
 */
#include "emit/constfold.h"

#include <optional>

#include "emit/bblock.h"
#include "quarn/context.h"
#include "quarn/panic.h"
#include "vm/vm.h"

namespace emit {

using ast::Token_primary;

namespace {

// A leaf that is not a constant stops the walk here and also keeps its parent from folding.
bool is_leaf(const Token_primary* t) { return (t->Prim_dataslot->Kind() & quarn::KIND_LEAF_MASK) != 0; }
bool is_constant(const Token_primary* t) { return t->Prim_dataslot->Kind() == quarn::KIND_RO_LEAF; }

class Folder {
 public:
  void walk(Token_primary* t) {
    if (is_leaf(t)) return;
    const Token_primary* extra = t->Prim_syscollator;
    // A collation or a language counts as one more operand, but it is not walked, so it must
    // already be a constant.
    if (extra != nullptr) {
      ast::assert_(t->Prim_syslanguage == nullptr);
    } else {
      extra = t->Prim_syslanguage;
    }
    bool foldable = extra == nullptr || is_constant(extra);
    switch (t->Prim_type) {
      case ast::TOK_PRIM_OPERATOR:
        switch (t->Prim_cardinality) {
          case ast::CARD_UNARY:
          case ast::CARD_LEFT_ONLY:
            ast::assert_(extra == nullptr);
            walk(t->Prim_left);
            foldable = is_constant(t->Prim_left);
            break;
          case ast::CARD_BINARY:
          case ast::CARD_LIKE:
            walk(t->Prim_left);
            walk(t->Prim_right);
            foldable = foldable && is_constant(t->Prim_left) && is_constant(t->Prim_right);
            break;
          case ast::CARD_LEFT_LIST:
            walk(t->Prim_left);
            foldable = foldable && is_constant(t->Prim_left);
            // The walk goes on after foldable turns false: with the list (2, a column, 3 + 4), the
            // sum still folds although the whole node cannot.
            for (Token_primary* e : t->Prim_listexpr) {
              walk(e);
              foldable = foldable && is_constant(e);
            }
            break;
          default: quarn::Panic("cardinality unknown");
        }
        break;
      case ast::TOK_PRIM_SYSFUNC:
        for (Token_primary* e : t->Prim_listexpr) {
          walk(e);
          foldable = foldable && is_constant(e);
        }
        // A function without arguments passes the loop untouched, so this test is what keeps a
        // volatile one from being frozen at compile time.
        foldable = foldable && !t->Prim_sysfunc_descr->Is_volatile_or_aggregate();
        break;
      case ast::TOK_PRIM_CAST:
        ast::assert_(t->Prim_right == nullptr && extra == nullptr);
        walk(t->Prim_left);
        foldable = is_constant(t->Prim_left);
        break;
      case ast::TOK_PRIM_CASE:
        // One operand that is not constant blocks the whole CASE, even if its branch would not be
        // chosen.
        for (Token_primary* e : t->Prim_listexpr) {
          walk(e);
          foldable = foldable && is_constant(e);
        }
        break;
      default: quarn::Panic("impossible");
    }
    if (!foldable) return;
    if (!run_) run_.emplace();
    // One instruction is enough, because the operands' slots already hold their values.
    run_->scratch.Append_node_instr(t);
    auto [ret, err] = vm::Execute_basicblock(run_->ctx, run_->block);
    (void)ret;
    if (err) quarn::Panic("impossible");
    t->Prim_dataslot->Set_kind(quarn::KIND_RO_LEAF);
    // Without the clearing, the next fold would run this node's instruction again before its own.
    run_->block.Bb_instr3ac_list.clear();
    run_->block.Bb_jump_target = nullptr;
  }

 private:
  // What a fold runs in, made at the tree's first constant node: most
  // trees (a column, a comparison with a column) have none.
  struct Run {
    // The scratch emitter works on the block beside it, so block must stay declared before
    // scratch, and a Run is built in place rather than copied.
    Run() : scratch(block) { block.Bb_instr3ac_list.reserve(1); }
    quarn::Basicblock block;
    BBlock scratch;
    // Value instructions read nothing of it and leave it as it was: one
    // empty context serves the whole tree.
    quarn::Context ctx;
  };
  std::optional<Run> run_;
};

}  // namespace

void Constfold_walk_expression_tree(Token_primary* root) {
  if (is_leaf(root)) return;
  Folder f;
  f.walk(root);
}

}  // namespace emit
