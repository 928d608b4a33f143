// Optimizer analysis (search arguments and conditions), index scoring and
// choice, and the cursor set-up of the chosen access path.
#include "deco/optimizer.h"

#include <algorithm>
#include <cstdio>

#include "ast/constants_sysfunc.h"
#include "btree/btree.h"
#include "data/record.h"
#include "deco/walk_cast.h"
#include "emit/bblock.h"
#include "quarn/globals.h"
#include "quarn/messages.h"
#include "quarn/panic.h"
#include "quarn/sprintf.h"

namespace deco {

using ast::Token_primary;
using ast::Xtable;
using quarn::Err;

namespace {

void check(bool cond) { quarn::Assert(cond); }

// k may combine several kinds, since the test is a bitwise overlap; a node without a slot matches
// none.
bool slot_kind_is(const Token_primary* t, quarn::Kind_t k) {
  return t->Prim_dataslot != nullptr && (t->Prim_dataslot->Kind() & k) != 0;
}

// A database name forces all three parts, so an empty schema still keeps its place: database d, no
// schema and object t give d..t.
std::string qname_text(const quarn::Object_qname_t& q) {
  if (!q.Database_name.empty()) return q.Database_name + "." + q.Schema_name + "." + q.Object_name;
  if (!q.Schema_name.empty()) return q.Schema_name + "." + q.Object_name;
  return q.Object_name;
}

// The comparison, restated with the column on the left; 0 for no comparison.
int comp_of(ast::Prim_subtype_t s, bool column_on_right) {
  // The labels are the numeric values of ast::Prim_subtype_t and must move with them. Swapping the
  // sides mirrors an inequality: 39 is GT with the column on the left but LT with it on the right,
  // as 5 > a means a < 5. Equality reads the same both ways.
  switch (static_cast<int>(s)) {
    case 38: return csr::SARG_COMP_EQ;
    case 39: return column_on_right ? csr::SARG_COMP_LT : csr::SARG_COMP_GT;
    case 40: return column_on_right ? csr::SARG_COMP_GT : csr::SARG_COMP_LT;
    case 41: return column_on_right ? csr::SARG_COMP_LE : csr::SARG_COMP_GE;
    case 42: return column_on_right ? csr::SARG_COMP_GE : csr::SARG_COMP_LE;
    default: return 0;
  }
}

bool is_integer_type(quarn::Datatype_t t) {
  return t == quarn::TINYINT || t == quarn::SMALLINT || t == quarn::INT || t == quarn::BIGINT;
}

// Whether a cast around a column keeps the key order of the stored value
// (the pairs the B-tree key comparison compares directly) without losing
// characters or decimals.
bool cast_keeps_key(const Token_primary* cast, const Token_primary* col) {
  const quarn::Datatype_t from = col->Prim_dataslot->Datatype();
  const quarn::Datatype_t to = cast->Prim_dataslot->Datatype();
  // The datatypes index the cast table on the next line, so this bound must be tested first.
  if (from >= CAST_TABLE_SIZE || to >= CAST_TABLE_SIZE) return false;
  // The cast must carry the very instruction the table lists for this pair of types; code 0 or any
  // other instruction is refused.
  if (cast->Prim_instruction_code == 0 || cast->Prim_instruction_code != G_SQL_DATATYPE_CAST_INSTRUCTION_CODE[from][to])
    return false;
  const quarn::IDataslot& cs = *cast->Prim_dataslot;
  const quarn::IDataslot& ks = *col->Prim_dataslot;
  if (from == quarn::VARCHAR && to == quarn::VARCHAR) {
    // A cast to CHAR pads, so it compares differently from the stored text.
    return !Slot_fixlen(cs) && Slot_precision(cs) >= Slot_precision(ks);
  }
  if (is_integer_type(from) && is_integer_type(to)) return true;
  if (from == quarn::MONEY && to == quarn::MONEY) return true;
  if ((from == quarn::MONEY && to == quarn::NUMERIC) || (from == quarn::NUMERIC && to == quarn::MONEY) ||
      (from == quarn::NUMERIC && to == quarn::NUMERIC)) {
    // Losing decimals would make distinct keys equal: at scale 1 both 1.21 and 1.24 become 1.2,
    // and a seek on 1.2 would miss them. Going from scale 2 to 4 is accepted, from 2 to 1 refused.
    return Slot_scale(cs) >= Slot_scale(ks);
  }
  // The reverse direction falls through to false, because a DATE drops the time of day.
  if (from == quarn::DATE && to == quarn::DATETIME) return true;
  return false;
}

const char* lookup_name(csr::Sc_lookup_type_t t) {
  switch (t) {
    case csr::SC_LOOKUP_EQUALITY: return "SC_LOOKUP_EQUALITY";
    case csr::SC_LOOKUP_RANGE: return "SC_LOOKUP_RANGE";
    case csr::SC_LOOKUP_BASE_TABLE_SCAN: return "SC_LOOKUP_BASE_TABLE_SCAN";
  }
  quarn::Panic("impossible");
}

// A base table counts as clustered key whatever its Td_index_type says. The scoring sort breaks
// ties on these values, so the order of the enumerators matters.
Sc_sortkind_t sortkind_of(const quarn::Tabledef& td) {
  if (td.Td_type == quarn::TD_TYPE_BASE_TABLE) return SC_SORTKIND_CLUSTERED_KEY;
  switch (td.Td_index_type) {
    case quarn::TD_PRIMARY_KEY: return SC_SORTKIND_NONCLUSTERED_PRIMARY_KEY;
    case quarn::TD_UNIQUE: return SC_SORTKIND_NONCLUSTERED_UNIQUE;
    case quarn::TD_INDEX: return SC_SORTKIND_NONCLUSTERED_INDEX;
  }
  quarn::Panic("impossible");
}

// The instructions of the column side of a comparison, then the comparison
// itself, which reads the key expression's slot as it stands.
void walk_for_sarg_comparison(emit::BBlock& b, const Token_primary* comp, bool reversed) {
  // The key expression is not walked here: its slot must already hold the value, computed by the
  // block that the cursor set-up fills for key expressions. The collation is walked before the
  // comparison that uses it.
  check(comp->Prim_type == ast::TOK_PRIM_OPERATOR && comp->Prim_cardinality == ast::CARD_BINARY);
  check(!slot_kind_is(comp, static_cast<quarn::Kind_t>(quarn::KIND_LEAF_MASK)));
  b.Instr_walk_Token_primary(reversed ? comp->Prim_right : comp->Prim_left);
  if (comp->Prim_syscollator != nullptr) b.Instr_walk_Token_primary(comp->Prim_syscollator);
  b.Append_node_instr(comp);
}

}  // namespace

std::string String(Sc_sortkind_t v) {
  switch (v) {
    case SC_SORTKIND_CLUSTERED_KEY: return "SC_SORTKIND_CLUSTERED_KEY";
    case SC_SORTKIND_NONCLUSTERED_PRIMARY_KEY: return "SC_SORTKIND_NONCLUSTERED_PRIMARY_KEY";
    case SC_SORTKIND_NONCLUSTERED_UNIQUE: return "SC_SORTKIND_NONCLUSTERED_UNIQUE";
    case SC_SORTKIND_NONCLUSTERED_INDEX: return "SC_SORTKIND_NONCLUSTERED_INDEX";
  }
  quarn::Panic("impossible");
}

std::string Index_score::String() const {
  auto names = [](const std::vector<Sarginfo*>& l) {
    std::string s;
    // A nil marks a key position for which no sarg was found.
    for (const Sarginfo* e : l) s += quarn::Sprintf(" %-8s", e ? e->Tok_a_column->Prim_name.c_str() : "nil");
    return s;
  };
  std::string s;
  s += quarn::Sprintf("base table name:              %s\n", qname_text(Sc_base_table_qname).c_str());
  s += quarn::Sprintf("base table alias:             %s\n", Sc_base_table_alias.c_str());
  s += quarn::Sprintf("index name:                   %s\n", Sc_indexname.c_str());
  s += quarn::Sprintf("lookup type:                  %s\n", lookup_name(Sc_lookup_type));
  s += quarn::Sprintf("sort kind:                    %s\n", deco::String(Sc_sortkind).c_str());
  s += "nk sargs for equality:        " + names(Sc_sarginfos_equal) + "\n";
  s += "nk sargs for low:             " + names(Sc_sarginfos_low) + "\n";
  s += "nk sargs for high:            " + names(Sc_sarginfos_high) + "\n";
  s += quarn::Sprintf("nk leading/total:             %2d %2d\n", static_cast<int>(Sc_nk_leading_colcount),
                      static_cast<int>(Sc_nk_total_colcount));
  s += quarn::Sprintf("significant nk leading/total: %2d %2d\n",
                      static_cast<int>(Sc_significant_nk_leading_colcount),
                      static_cast<int>(Sc_significant_nk_total_colcount));
  s += quarn::Sprintf("significant weight/max:       %2d %2d\n", static_cast<int>(Sc_significant_weight),
                      static_cast<int>(Sc_significant_weight_max));
  s += quarn::Sprintf("nb Condinfos:                 %2d\n", static_cast<int>(Sc_condinfos.size()));
  return s;
}

// ---- Analysis ----

Optimizer::Optimizer(ast::Node_arena& arena) : arena_(arena) {
  Map_xtbl.reserve(10);
  Last_table_in_from.reserve(6);
  // The maps must exist before analysis starts, because a table registered outside any select
  // takes the current pair.
  new_scope();
}

void Optimizer::new_scope() {
  // Table entries keep pointers to these maps after the scope has ended, so the maps live in the
  // arena and not in the Optimizer's call frames.
  current_sarginfos = arena_.New<Sarg_map>();
  current_sarginfos->reserve(20);
  current_condinfos = arena_.New<Cond_map>();
}

// Terms are numbered by the size of Map_xtbl before insertion, so the first gets 0, the next 1,
// and so on in order of registration. Registering a term twice fails the check.
void Optimizer::register_term(Xtable* x, bool with_maps) {
  Xtbl_entry* e = arena_.New<Xtbl_entry>();
  e->xtbl = x;
  e->tseqno = static_cast<int64_t>(Map_xtbl.size());
  e->xtbl_from = current_xtable_from;
  // The entry points at the scope's maps instead of copying them, so conditions filed later, when
  // ON and WHERE are searched, still reach a table registered earlier.
  if (with_maps) e->sarginfos = current_sarginfos, e->condinfos = current_condinfos;
  check(Map_xtbl.emplace(x, e).second);
  // Each later term of the same FROM overwrites this, which leaves the last one registered.
  if (current_xtable_from != nullptr) Last_table_in_from[current_xtable_from] = x;
}

void Optimizer::analyze_xtable(Xtable* x) {
  switch (x->Type()) {
    case ast::XT_TABLE: register_term(x, true); return;
    case ast::XT_JOIN: analyze_xtable_join(static_cast<ast::Xtable_join*>(x)); return;
    case ast::XT_SINGLE: return;
    case ast::XT_FROM: analyze_xtable_from(static_cast<ast::Xtable_from*>(x)); return;
    case ast::XT_SELECT: analyze_xtable_select(static_cast<ast::Xtable_select*>(x)); return;
    case ast::XT_UNION: analyze_xtable_union(static_cast<ast::Xtable_union*>(x)); return;
  }
  quarn::Panic("impossible");
}

void Optimizer::analyze_xtable_join(ast::Xtable_join* j) {
  analyze_xtable(j->Jn_left);
  Sarg_map* saved_s = current_sarginfos;
  Cond_map* saved_c = current_condinfos;
  // A left join's ON must not filter the left side, whose rows survive without a match. The fresh
  // maps are seen by the tables on the right but not by those on the left. They also keep a later
  // WHERE condition away from the right-hand tables, where applying it early would turn filtered
  // rows into null-extended ones. Other joins share the surrounding scope, so their ON and the
  // WHERE work together.
  if (j->Jn_type == ast::JT_LEFT_JOIN) new_scope();
  analyze_xtable(j->Jn_right);
  if (j->Jn_on != nullptr) search_for_sargs_and_conds(j->Jn_on);
  current_sarginfos = saved_s;
  current_condinfos = saved_c;
}

void Optimizer::analyze_xtable_from(ast::Xtable_from* f) {
  check(f->Fr_list.size() == 1);
  ast::Xtable_from* saved = current_xtable_from;
  current_xtable_from = f;
  analyze_xtable(f->Fr_list[0]);
  current_xtable_from = saved;
  // The search comes after the FROM's tables are registered, because get_highest_tseqno checks
  // that each column's table is in Map_xtbl.
  if (f->Fr_where != nullptr) search_for_sargs_and_conds(f->Fr_where);
}

void Optimizer::analyze_xtable_select(ast::Xtable_select* s) {
  Sarg_map* saved_s = current_sarginfos;
  Cond_map* saved_c = current_condinfos;
  // The select gets its own maps, so its conditions stay apart from those of the enclosing query.
  // It is registered after its contents and thus numbered above them: two inner tables take 0 and
  // 1, the select itself 2.
  new_scope();
  analyze_xtable(s->Sel_from);
  current_sarginfos = saved_s;
  current_condinfos = saved_c;
  register_term(s, false);
}

void Optimizer::analyze_xtable_union(ast::Xtable_union* u) {
  // The members are analyzed in the enclosing scope and registered first, so the union's number is
  // higher than any of theirs.
  for (ast::Union_member* m : u->Un_members) analyze_xtable(m->Xtbl);
  register_term(u, false);
}

// Folds over the leaves of an expression, carrying the highest tseqno so far and its term.
// Constants and variables leave the pair alone, so an expression without columns returns the
// starting -1 and null. With t0 numbered 0 and t1 numbered 1, t0.a + 1 = t1.b yields 1 and t1.
std::pair<int64_t, Xtable*> Optimizer::get_highest_tseqno(int64_t h, Xtable* term, Token_primary* node) {
  check(node->Prim_dataslot != nullptr);
  switch (node->Prim_dataslot->Kind()) {
    case quarn::KIND_RO_LEAF:
    case quarn::KIND_VAR_LEAF: return {h, term};
    case quarn::KIND_COL_LEAF: {
      auto it = Map_xtbl.find(node->Prim_xtable_ds);
      check(it != Map_xtbl.end());
      if (it->second->tseqno > h) return {it->second->tseqno, it->second->xtbl};
      return {h, term};
    }
    // A computed value has no table of its own; the switch on the node's type below descends into
    // its operands.
    case quarn::KIND_TMP: break;
    default: quarn::Panic("impossible");
  }
  std::pair<int64_t, Xtable*> r{h, term};
  switch (node->Prim_type) {
    case ast::TOK_PRIM_OPERATOR:
      switch (node->Prim_cardinality) {
        case ast::CARD_UNARY:
        case ast::CARD_LEFT_ONLY: return get_highest_tseqno(h, term, node->Prim_left);
        case ast::CARD_BINARY:
        case ast::CARD_LIKE:
          r = get_highest_tseqno(h, term, node->Prim_left);
          return get_highest_tseqno(r.first, r.second, node->Prim_right);
        case ast::CARD_LEFT_LIST:
          r = get_highest_tseqno(h, term, node->Prim_left);
          for (Token_primary* e : node->Prim_listexpr) r = get_highest_tseqno(r.first, r.second, e);
          return r;
        default: quarn::Panic("cardinality unknown");
      }
    case ast::TOK_PRIM_SYSFUNC:
      for (Token_primary* e : node->Prim_listexpr) r = get_highest_tseqno(r.first, r.second, e);
      // The return value is taken by the tseqno, so the error is left in a member that
      // Optimize_all reads after analysis. A later volatile function replaces the error of an
      // earlier one.
      if (node->Prim_sysfunc_descr != nullptr && node->Prim_sysfunc_descr->Is_volatile()) {
        Err e = quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_VOLATILE_FUNCTION_FORBIDDEN_IN_ON_WHERE,
                                 quarn::ERROR_BATCH_ABORT, node->Prim_name);
        e->Batch_line_no = node->Tok_batch_line.No;
        e->Batch_line_pos = static_cast<uint32_t>(node->Tok_batch_line.Pos);
        volatile_function_detected = e;
      }
      return r;
    case ast::TOK_PRIM_CAST: return get_highest_tseqno(h, term, node->Prim_left);
    case ast::TOK_PRIM_CASE:
      check(node->Prim_left == nullptr && node->Prim_right == nullptr);
      for (Token_primary* e : node->Prim_listexpr) r = get_highest_tseqno(r.first, r.second, e);
      return r;
    // Any other node type cannot be tied to a table. The callers test for this value and then file
    // neither a condition nor a sarg.
    default: return {TSEQNO_UNATTRIBUTABLE, nullptr};
  }
}

// Splits a condition at its ANDs and files each part under the table of highest tseqno it
// mentions, the first point at which all its columns are available. An OR is kept whole. A part
// that is a simple comparison is also tried as a search argument.
void Optimizer::search_for_sargs_and_conds(Token_primary* node) {
  // A constant condition depends on no table, so there is nothing to file.
  if (node->Prim_dataslot->Kind() == quarn::KIND_RO_LEAF) return;
  if (node->Is_operator(ast::TOK_PRIM_OPERATOR_LOGICAL_AND)) {
    search_for_sargs_and_conds(node->Prim_left);
    search_for_sargs_and_conds(node->Prim_right);
    return;
  }
  check(node->Prim_dataslot->Datatype() == quarn::BOOLEAN);
  auto [n, term] = get_highest_tseqno(-1, nullptr, node);
  // A condition with no column has n = -1 and is not filed, as no table could own it.
  if (n >= 0 && n != TSEQNO_UNATTRIBUTABLE) {
    auto* ci = arena_.New<Condinfo>();
    ci->Cond_seqno = static_cast<int>(current_condseqno);
    ci->Cond_dataslot = static_cast<data::BOOLEAN*>(node->Prim_dataslot);
    ci->Tok_cond = node;
    (*current_condinfos)[Condkey{term, current_condseqno}] = ci;
    // The number is part of the key, so several conditions on one table coexist;
    // create_condinfos_list later restores their order from it.
    current_condseqno++;
  }
  if (node->Prim_type != ast::TOK_PRIM_OPERATOR || node->Prim_cardinality != ast::CARD_BINARY) return;
  const int c_left = comp_of(node->Prim_subtype, false);
  if (c_left == 0) return;
  // Both directions are tried because either side may be the column. For t1.b = t0.a, with t0
  // numbered 0 and t1 numbered 1, b qualifies since its key needs table 0, while a is refused
  // since its key would need the later table 1.
  try_sarg(node, false, static_cast<Sarg_comp_t>(c_left));
  try_sarg(node, true, static_cast<Sarg_comp_t>(comp_of(node->Prim_subtype, true)));
}

// Records one comparison as a search argument if one side is a base-table column, bare or under an
// order-keeping cast, and the other can be computed before that table is read. Whatever fails a
// test is simply not recorded; the condition filed by the caller still stands.
void Optimizer::try_sarg(Token_primary* comp, bool reversed, Sarg_comp_t c) {
  Token_primary* a = reversed ? comp->Prim_right : comp->Prim_left;
  Token_primary* expr = reversed ? comp->Prim_left : comp->Prim_right;
  Token_primary* col = nullptr;
  if (a->Prim_type == ast::TOK_PRIM_IDENTIFIER) {
    check(a->Prim_dataslot->Kind() == quarn::KIND_COL_LEAF);
    col = a;
  } else if (a->Prim_type == ast::TOK_PRIM_CAST && a->Prim_left != nullptr &&
             a->Prim_left->Prim_type == ast::TOK_PRIM_IDENTIFIER) {
    if (a->Prim_dataslot->Kind() != quarn::KIND_TMP) return;
    check(a->Prim_left->Prim_dataslot->Kind() == quarn::KIND_COL_LEAF);
    col = a->Prim_left;
  } else {
    return;
  }
  // Columns of derived tables and unions have no B-tree to seek in.
  if (col->Prim_xtable_ds == nullptr || col->Prim_xtable_ds->Type() != ast::XT_TABLE) return;
  auto* tbl = static_cast<ast::Xtable_table*>(col->Prim_xtable_ds);
  if (a != col && !cast_keeps_key(a, col)) return;
  check(tbl->Tbl_cursor != nullptr);
  const quarn::Tabledef& base = *tbl->Tbl_cursor->Base_tabledef;
  check(col->Prim_col_no < base.Td_coldefs.size());
  if (col->Prim_dataslot->Datatype() == quarn::VARCHAR) {
    const Token_primary* coll = comp->Prim_syscollator;
    // Text keys are ordered by the column's collation. A comparison under another collation, or
    // under none, could not rely on that order.
    if (coll == nullptr || coll->Prim_name != base.Td_coldefs[col->Prim_col_no]->Cd_collation) return;
  }
  auto it = Map_xtbl.find(tbl);
  check(it != Map_xtbl.end());
  const int64_t t = it->second->tseqno;
  auto [n, unused] = get_highest_tseqno(-1, nullptr, expr);
  (void)unused;
  // The key value must be known before the cursor is positioned, so it may use earlier tables
  // alone. A constant gives n = -1 and passes for any table; a column of the same table gives n =
  // t and is refused.
  if (n >= t || n == TSEQNO_UNATTRIBUTABLE) return;

  // The map keeps one sarg per table, column and comparison. With a = 1 AND a = 2 the second
  // replaces the first, which still gets tested because it has its own Condinfo.
  auto* s = arena_.New<Sarginfo>();
  s->Table_qname = tbl->Tbl_qname;
  s->Table_cursor = tbl->Tbl_cursor;
  s->Col_no = col->Prim_col_no;
  s->Comp = c;
  s->Comp_args_reversed = reversed;
  // The same slot is the Cond_dataslot of the filed condition; create_condinfos_list relies on
  // this identity to recognize a condition that the lookup already covers.
  s->Comp_dataslot = static_cast<data::BOOLEAN*>(comp->Prim_dataslot);
  s->Tok_a_column = col;
  s->Tok_a = a;
  s->Tok_expr = expr;
  s->Tok_comp = comp;
  (*current_sarginfos)[Sargkey{tbl, col->Prim_col_no, c}] = s;
}

void Optimizer::trace_last_table_in_from() const {
  std::printf("---- opz.Last_table_in_from\n");
  for (const auto& [from, x] : Last_table_in_from) {
    (void)from;
    switch (x->Type()) {
      case ast::XT_TABLE: {
        auto* t = static_cast<const ast::Xtable_table*>(x);
        std::printf("    TABLE %s %s\n", qname_text(t->Tbl_qname).c_str(), t->Tbl_alias.c_str());
        break;
      }
      case ast::XT_UNION: std::printf("    UNION\n"); break;
      case ast::XT_SELECT: std::printf("    SELECT\n"); break;
      // register_term is called for tables, selects and unions, so no other type can be recorded
      // here.
      default: quarn::Panic("impossible");
    }
  }
  std::printf("\n");
}

// Analysis must be complete before any choice is made, because a condition met late can serve a
// table registered early. One instance serves one call: the current maps are cleared after
// analysis, and a second run would register its terms again.
Err Optimizer::Optimize_all(Xtable* x) {
  analyze_xtable(x);
  current_sarginfos = nullptr;
  current_condinfos = nullptr;
  // Checked before any cursor is touched, so a forbidden volatile function leaves the cursors as
  // they were.
  if (volatile_function_detected) return volatile_function_detected;
  std::vector<Xtbl_entry*> sorted;
  sorted.reserve(Map_xtbl.size());
  for (auto& [k, e] : Map_xtbl) sorted.push_back(e);
  // Map_xtbl has no useful order, so the terms are sorted to be handled in order of registration.
  std::sort(sorted.begin(), sorted.end(), [](const Xtbl_entry* a, const Xtbl_entry* b) { return a->tseqno < b->tseqno; });
  if (quarn::G_DEBUG_FLAG) trace_last_table_in_from();
  for (Xtbl_entry* e : sorted) {
    switch (e->xtbl->Type()) {
      case ast::XT_SELECT: {
        auto* s = static_cast<ast::Xtable_select*>(e->xtbl);
        // The FROM that feeds a grouped select is analyzed by a separate instance, with its own
        // scopes and with numbers starting again at 0.
        if (s->Sel_grouping_flag && s->Sel_grouptable_feeding_from != nullptr) {
          Optimizer nested(arena_);
          if (Err err = nested.Optimize_all(s->Sel_grouptable_feeding_from)) return err;
        }
        break;
      }
      case ast::XT_TABLE: {
        auto* t = static_cast<ast::Xtable_table*>(e->xtbl);
        Index_score* sc = optimize(t, e->sarginfos, e->condinfos);
        // Null means that no index lookup and no early condition applies; the cursor is left as it
        // is.
        if (sc == nullptr) break;
        Err err;
        switch (sc->Sc_lookup_type) {
          case csr::SC_LOOKUP_EQUALITY: err = optimize_table_cursor_for_lookup_equality(t->Tbl_cursor, sc); break;
          case csr::SC_LOOKUP_RANGE: err = optimize_table_cursor_for_lookup_range(t->Tbl_cursor, sc); break;
          case csr::SC_LOOKUP_BASE_TABLE_SCAN:
            err = optimize_table_cursor_for_lookup_base_table_scan(t->Tbl_cursor, sc);
            break;
          default: quarn::Panic("impossible");
        }
        if (err) return err;
        break;
      }
      default: break;
    }
  }
  return nullptr;
}

// ---- Scoring and choice ----

void remove_nil_in_list_of_condinfos(std::vector<Condinfo*>* list) {
  // remove shifts the remaining entries forward in their order, and erase cuts off the tail. The
  // swap then releases the storage of an emptied list.
  list->erase(std::remove(list->begin(), list->end(), nullptr), list->end());
  if (list->empty()) std::vector<Condinfo*>().swap(*list);
}

// Collects the conditions filed under the score's table, minus those that its lookup already
// tests. For a = 1 AND c = 3 with an equality lookup on a, the list holds c = 3.
std::vector<Condinfo*> create_condinfos_list(const Cond_map& conds, const Index_score& score) {
  std::vector<Condinfo*> l;
  for (const auto& [k, c] : conds)
    if (k.Cond_xtable == score.Sc_xtable) l.push_back(c);
  // The numbers were given in the order the conditions were met, so sorting by them makes the
  // result independent of the map's own order.
  std::stable_sort(l.begin(), l.end(), [](const Condinfo* a, const Condinfo* b) { return a->Cond_seqno < b->Cond_seqno; });
  std::vector<const Sarginfo*> used;
  // Just the sargs for which the cursor set-up builds comparison blocks count as used: the leading
  // ones, plus the high limit of a range lookup. This must stay in step with the set-up methods,
  // or a condition would be dropped without being tested.
  switch (score.Sc_lookup_type) {
    case csr::SC_LOOKUP_EQUALITY:
      for (int64_t i = 0; i < score.Sc_nk_leading_colcount; i++) used.push_back(score.Sc_sarginfos_equal[i]);
      break;
    case csr::SC_LOOKUP_RANGE:
      for (int64_t i = 0; i < score.Sc_nk_leading_colcount; i++) used.push_back(score.Sc_sarginfos_low[i]);
      if (score.Sc_sarginfos_high[0] != nullptr) used.push_back(score.Sc_sarginfos_high[0]);
      break;
    case csr::SC_LOOKUP_BASE_TABLE_SCAN: break;
    default: quarn::Panic("impossible");
  }
  for (Condinfo*& c : l)
    for (const Sarginfo* s : used)
      if (c != nullptr && s != nullptr && c->Cond_dataslot == s->Comp_dataslot) c = nullptr;
  remove_nil_in_list_of_condinfos(&l);
  return l;
}

// Scores the base table and each index that is not excluded, then picks the best. Without a usable
// sarg it falls back to a base table scan with early conditions, and it returns null if even that
// gains nothing.
Index_score* Optimizer::optimize(ast::Xtable_table* term, Sarg_map* sargs, Cond_map* conds) {
  check(term->Tbl_cursor != nullptr);
  auto entry_it = Map_xtbl.find(term);
  check(entry_it != Map_xtbl.end());
  const quarn::GTabledef& g = *term->Tbl_cursor->Gtabledef;
  std::vector<quarn::Tabledef_ref> candidates{g.Base};
  for (const auto& [name, ix] : g.Indexmap)
    if (std::find(Excluded_btrees.begin(), Excluded_btrees.end(), ix.get()) == Excluded_btrees.end())
      candidates.push_back(ix);

  auto find = [&](uint16_t seqno, Sarg_comp_t c) -> Sarginfo* {
    if (sargs == nullptr) return nullptr;
    auto it = sargs->find(Sargkey{term, seqno, c});
    return it == sargs->end() ? nullptr : it->second;
  };
  auto new_score = [&](const quarn::Tabledef_ref& td) {
    Index_score* sc = arena_.New<Index_score>();
    sc->Sc_xtable = term;
    sc->Sc_base_table_qname = term->Tbl_qname;
    sc->Sc_base_table_alias = term->Tbl_alias;
    sc->Sc_indexname = td->Td_index_name;
    sc->Sc_indexdef = td;
    return sc;
  };

  std::vector<Index_score*> scores;
  for (const quarn::Tabledef_ref& td : candidates) {
    const size_t n = td->Td_nk.size();
    Index_score* sc = new_score(td);
    sc->Sc_sortkind = sortkind_of(*td);
    sc->Sc_sarginfos_equal.assign(n, nullptr);
    sc->Sc_sarginfos_low.assign(n, nullptr);
    sc->Sc_sarginfos_high.assign(1, nullptr);
    sc->Sc_nk_total_colcount = static_cast<int64_t>(n);
    int64_t n_eq = 0, n_low = 0;
    for (size_t i = 0; i < n; i++) {
      Sarginfo* s = find(td->Td_nk[i]->Cd_base_seqno, csr::SARG_COMP_EQ);
      // An equality lookup needs an unbroken run of leading key columns. For key (a, b, c) with
      // sargs on a and c, the run stops at b and n_eq is 1.
      if (s == nullptr) break;
      check(s->Comp == csr::SARG_COMP_EQ);
      sc->Sc_sarginfos_equal[i] = s;
      n_eq++;
    }
    for (size_t i = 0; i < n; i++) {
      Sarginfo* s = find(td->Td_nk[i]->Cd_base_seqno, csr::SARG_COMP_GE);
      // GE is preferred when a column has both; the GT comparison then stays in the list of
      // conditions.
      if (s == nullptr) s = find(td->Td_nk[i]->Cd_base_seqno, csr::SARG_COMP_GT);
      if (s == nullptr) break;
      sc->Sc_sarginfos_low[i] = s;
      n_low++;
    }
    // An upper limit is looked for on the first key column alone; limits on later columns remain
    // ordinary conditions.
    if (n > 0) {
      Sarginfo* s = find(td->Td_nk[0]->Cd_base_seqno, csr::SARG_COMP_LE);
      if (s == nullptr) s = find(td->Td_nk[0]->Cd_base_seqno, csr::SARG_COMP_LT);
      sc->Sc_sarginfos_high[0] = s;
    }
    // Equality on even one leading column takes precedence over a range on the same index. For key
    // (a, b) with a = 1 AND b > 5 the lookup uses a, and b > 5 is tested as a condition.
    if (n_eq > 0) {
      sc->Sc_lookup_type = csr::SC_LOOKUP_EQUALITY;
      sc->Sc_nk_leading_colcount = n_eq;
    } else if (n_low > 0 || sc->Sc_sarginfos_high[0] != nullptr) {
      sc->Sc_lookup_type = csr::SC_LOOKUP_RANGE;
      sc->Sc_nk_leading_colcount = n_low;
    } else {
      continue;
    }
    // A range with an upper limit alone has no leading low sarg; counting it as 1 keeps its weight
    // from being 0.
    sc->Sc_significant_nk_leading_colcount = sc->Sc_nk_leading_colcount == 0 ? 1 : sc->Sc_nk_leading_colcount;
    sc->Sc_significant_nk_total_colcount = static_cast<int64_t>(n);
    // A plain index that is not matched in full is measured without its last key column: two of
    // three columns count as 2 of 2, while all three count as 3 of 3.
    if (sc->Sc_sortkind == SC_SORTKIND_NONCLUSTERED_INDEX && sc->Sc_nk_leading_colcount != static_cast<int64_t>(n))
      sc->Sc_significant_nk_total_colcount = static_cast<int64_t>(n) - 1;
    scores.push_back(sc);
  }

  // The hint "0" skips the scores and goes straight to the base table scan below.
  if (!scores.empty() && term->Tbl_hint_index != "0") {
    std::stable_sort(scores.begin(), scores.end(), [](const Index_score* a, const Index_score* b) {
      return a->Sc_significant_nk_total_colcount > b->Sc_significant_nk_total_colcount;
    });
    // Builds a common multiple of all significant totals, so that the matched fractions can be
    // compared as whole numbers. Starting from the largest avoids needless growth: totals 4 and 2
    // leave m at 4, while 3 and 2 give 6.
    int64_t m = scores[0]->Sc_significant_nk_total_colcount;
    for (const Index_score* sc : scores) {
      const int64_t c = sc->Sc_significant_nk_total_colcount;
      if (m % c != 0) m *= c;
    }
    for (Index_score* sc : scores) {
      sc->Sc_significant_weight_max = m;
      // With m = 6, one column of two weighs 1 * 3 = 3 and two columns of three weigh 2 * 2 = 4,
      // so the second is the better match.
      sc->Sc_significant_weight = sc->Sc_significant_nk_leading_colcount * (m / sc->Sc_significant_nk_total_colcount);
    }
    // Lookup type decides first, then the higher weight, then the sort kind, then the fewer
    // matched columns. The name comes last so that the choice does not depend on the order of the
    // index map.
    std::sort(scores.begin(), scores.end(), [](const Index_score* a, const Index_score* b) {
      if (a->Sc_lookup_type != b->Sc_lookup_type) return a->Sc_lookup_type < b->Sc_lookup_type;
      if (a->Sc_significant_weight != b->Sc_significant_weight)
        return a->Sc_significant_weight > b->Sc_significant_weight;
      if (a->Sc_sortkind != b->Sc_sortkind) return a->Sc_sortkind < b->Sc_sortkind;
      if (a->Sc_significant_nk_leading_colcount != b->Sc_significant_nk_leading_colcount)
        return a->Sc_significant_nk_leading_colcount < b->Sc_significant_nk_leading_colcount;
      return a->Sc_indexname < b->Sc_indexname;
    });
    Index_score* chosen = scores[0];
    // A hint wins over the ranking only among the scored indexes. If the named index has no usable
    // sarg it is not in the list, and the first score stays chosen.
    if (!term->Tbl_hint_index.empty()) {
      for (Index_score* sc : scores)
        if (sc->Sc_indexname == term->Tbl_hint_index) {
          chosen = sc;
          break;
        }
    }
    // The list depends on which sargs the lookup uses, so it is built for the chosen score alone,
    // once the choice is final.
    if (conds != nullptr) chosen->Sc_condinfos = create_condinfos_list(*conds, *chosen);
    if (quarn::G_DEBUG_FLAG) {
      std::printf("--- LIST OF SCORES FOR FAST LOOKUP ---\n");
      for (size_t i = 0; i < scores.size(); i++) std::printf("SCORE %d\n%s\n\n", static_cast<int>(i), scores[i]->String().c_str());
      std::printf("------------------ winning score: %s\n\n", chosen->Sc_indexname.c_str());
    }
    return chosen;
  }

  Index_score* sc = new_score(g.Base);
  sc->Sc_sortkind = SC_SORTKIND_CLUSTERED_KEY;
  sc->Sc_lookup_type = csr::SC_LOOKUP_BASE_TABLE_SCAN;
  if (conds != nullptr) sc->Sc_condinfos = create_condinfos_list(*conds, *sc);
  // With no index lookup, early conditions are all that a set-up could add; without them the
  // cursor needs no change.
  if (sc->Sc_condinfos.empty()) return nullptr;
  const Xtbl_entry* e = entry_it->second;
  // The last term registered in its FROM gets no early conditions for a plain scan; null leaves
  // its cursor unchanged.
  if (e->xtbl_from != nullptr) {
    auto it = Last_table_in_from.find(e->xtbl_from);
    if (it != Last_table_in_from.end() && it->second == term) return nullptr;
  }
  if (quarn::G_DEBUG_FLAG) std::printf("---- SCORE FOR BASE TABLE SCAN ----\n%s\n", sc->String().c_str());
  return sc;
}

// ---- Cursor set-up ----

void Optimizer::set_up_leaf_rows(csr::Cursor_table* c, Index_score* sc, const std::vector<Sarginfo*>& keys,
                                 int64_t k) {
  // Prepares the row that receives the index's leaf fields and the row that holds the search key.
  // Index_to_use must be set first because both rows are laid out from it, and Index_is_covering
  // must be known before set_up_selpads runs.
  c->Index_to_use = sc->Sc_indexdef;
  auto [leaf, covering] = data::New_index_leaf_row_from_base_fields(c->Owned_slots, quarn::KIND_COL_LEAF,
                                                                    *c->Index_to_use, *c->Base_tabledef, c->Base_fields);
  c->Index_leaf_record = std::move(leaf);
  c->Index_is_covering = covering;
  c->Index_lookup = data::New_leaf_row_for_nk_lookup(c->Owned_slots, quarn::KIND_RO_LEAF, *c->Index_to_use);
  const bool is_index = c->Index_to_use->Td_type == quarn::TD_TYPE_INDEX_TABLE;
  for (int64_t i = 0; i < k; i++) {
    // An index row starts with its key columns, so key i sits at position i. A base row keeps the
    // table's column order: if the first key column has Cd_base_seqno 2, its value goes to
    // position 2.
    const size_t pos = is_index ? static_cast<size_t>(i) : c->Index_to_use->Td_nk[i]->Cd_base_seqno;
    check(pos < c->Index_lookup.size());
    // The lookup row shares the expression's own slot, so evaluating the expression fills the key
    // without a copy. The first k entries of keys must be non-null, which the unbroken runs
    // counted in optimize ensure.
    c->Index_lookup[pos] = keys[i]->Tok_expr->Prim_dataslot;
  }
}

quarn::Basicblock* Optimizer::comparison_block(const Sarginfo* s) {
  auto* bb = arena_.New<quarn::Basicblock>();
  emit::BBlock b(*bb);
  walk_for_sarg_comparison(b, s->Tok_comp, s->Comp_args_reversed);
  check(!bb->Bb_instr3ac_list.empty());
  return bb;
}

void Optimizer::set_up_early_conditions(csr::Cursor_table* c, const Index_score* sc) {
  // Blocks and result slots are pushed in pairs; entry i of one list belongs to entry i of the
  // other.
  for (const Condinfo* ci : sc->Sc_condinfos) {
    auto* bb = arena_.New<quarn::Basicblock>();
    emit::BBlock(*bb).Instr_walk_Token_primary(ci->Tok_cond);
    c->Index_other_conditions_bb.push_back(bb);
    c->Index_other_conditions_result.push_back(ci->Cond_dataslot);
  }
}

Err Optimizer::set_up_selpads(csr::Cursor_table* c) {
  auto [sp, err] = btree::New_selpad(*c->Index_to_use);
  if (err) return err;
  // The arena holds the owning pointer and the cursor a bare one, so the selpad lives as long as
  // the arena, not the cursor.
  c->Index_selpad = arena_.New<std::unique_ptr<btree::Selpad>>(std::move(sp))->get();
  // A covering index supplies every field needed, so no second selpad is made for reaching the
  // base row.
  if (c->Index_is_covering) return nullptr;
  auto [bsp, berr] = btree::New_selpad(*c->Base_tabledef);
  if (berr) return berr;
  c->Base_table_selpad = arena_.New<std::unique_ptr<btree::Selpad>>(std::move(bsp))->get();
  return nullptr;
}

// Sets up a seek on the first k key columns. One block computes all key values, and each sarg then
// gets its own block that compares its column with the value already computed.
Err Optimizer::optimize_table_cursor_for_lookup_equality(csr::Cursor_table* c, Index_score* sc) {
  check(sc->Sc_lookup_type == csr::SC_LOOKUP_EQUALITY);
  const int64_t k = sc->Sc_nk_leading_colcount;
  c->Lookup_type = csr::SC_LOOKUP_EQUALITY;
  set_up_leaf_rows(c, sc, sc->Sc_sarginfos_equal, k);
  c->Index_nk_sargs_expressions.clear();
  c->Index_nk_sargs_expressions.reserve(static_cast<size_t>(k));
  auto* bb = arena_.New<quarn::Basicblock>();
  emit::BBlock b(*bb);
  for (int64_t i = 0; i < k; i++) {
    b.Instr_walk_Token_primary(sc->Sc_sarginfos_equal[i]->Tok_expr);
    c->Index_nk_sargs_expressions.push_back(sc->Sc_sarginfos_equal[i]->Tok_expr->Prim_dataslot);
  }
  // Constants and variables need no computing, so the block may be empty; it is then not attached
  // to the cursor.
  if (!bb->Bb_instr3ac_list.empty()) c->Index_nk_sargs_expression_bb = bb;
  for (int64_t i = 0; i < k; i++) {
    c->Index_nk_sargs_bb.push_back(comparison_block(sc->Sc_sarginfos_equal[i]));
    c->Index_nk_sargs_result.push_back(sc->Sc_sarginfos_equal[i]->Comp_dataslot);
  }
  // Compared with the full number of key columns, not the significant one, so an index matched on
  // all but its last column is not marked as fully sarged.
  if (k == sc->Sc_nk_total_colcount) c->Index_nk_fully_sarged = true;
  set_up_early_conditions(c, sc);
  return set_up_selpads(c);
}

// Sets up a range scan with k low limits and at most one high limit. k is 0 when there is an upper
// limit alone, as in a < 10; the low lists then stay empty and the key row receives no value.
Err Optimizer::optimize_table_cursor_for_lookup_range(csr::Cursor_table* c, Index_score* sc) {
  check(sc->Sc_lookup_type == csr::SC_LOOKUP_RANGE);
  const int64_t k = sc->Sc_nk_leading_colcount;
  Sarginfo* high = sc->Sc_sarginfos_high[0];
  c->Lookup_type = csr::SC_LOOKUP_RANGE;
  set_up_leaf_rows(c, sc, sc->Sc_sarginfos_low, k);
  c->Index_nk_sargs_expressions.clear();
  auto* bb = arena_.New<quarn::Basicblock>();
  emit::BBlock b(*bb);
  for (int64_t i = 0; i < k; i++) {
    b.Instr_walk_Token_primary(sc->Sc_sarginfos_low[i]->Tok_expr);
    c->Index_nk_sargs_expressions.push_back(sc->Sc_sarginfos_low[i]->Tok_expr->Prim_dataslot);
  }
  // The high limit's value goes last, after the k low ones: a >= 1 AND a < 10 gives the
  // expressions 1 and 10, with k = 1.
  if (high != nullptr) {
    b.Instr_walk_Token_primary(high->Tok_expr);
    c->Index_nk_sargs_expressions.push_back(high->Tok_expr->Prim_dataslot);
  }
  if (!bb->Bb_instr3ac_list.empty()) c->Index_nk_sargs_expression_bb = bb;
  for (int64_t i = 0; i < k; i++) {
    c->Index_nk_sargs_bb.push_back(comparison_block(sc->Sc_sarginfos_low[i]));
    c->Index_nk_sargs_result.push_back(sc->Sc_sarginfos_low[i]->Comp_dataslot);
  }
  if (high != nullptr) {
    c->Index_nk_high_limit_bb = comparison_block(high);
    // Tok_a is the column as compared, so for a cast column this is the slot of the cast and not
    // of the stored field.
    c->Index_nk_high_limit_col_dataslot = high->Tok_a->Prim_dataslot;
    c->Index_nk_high_limit_result = high->Comp_dataslot;
  }
  set_up_early_conditions(c, sc);
  return set_up_selpads(c);
}

// The scan seeks nothing, so there is no key row, leaf row or selpad to prepare here; the cursor
// gets its lookup type and the early conditions.
Err Optimizer::optimize_table_cursor_for_lookup_base_table_scan(csr::Cursor_table* c, Index_score* sc) {
  check(sc->Sc_lookup_type == csr::SC_LOOKUP_BASE_TABLE_SCAN);
  c->Lookup_type = csr::SC_LOOKUP_BASE_TABLE_SCAN;
  set_up_early_conditions(c, sc);
  return nullptr;
}

}  // namespace deco
