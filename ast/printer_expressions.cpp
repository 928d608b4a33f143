// The printers of expression nodes: each prints its operands two columns
// deeper, then its own block (expression line, subtype, identity, margin,
// line/pos, and the value slot the decorator attached).
#include "ast/printer.h"
#include "ast/printer_text.h"
#include "data/slots.h"
#include "quarn/sprintf.h"

namespace ast {

namespace {

using Expr_printer = void (Margin_buffer_t::*)(quarn::Context&, int, const Token_primary*);

// The printer of an expression kind; null: none.
Expr_printer expr_printer(uint32_t prim_type) {
  // A kind with no case here gets null, which debug_print_Token_primary turns into a "(no
  // printer)" block. The six literal kinds share one printer, which tells string literals apart by
  // Prim_type.
  switch (prim_type) {
    case TOK_PRIM_LITERAL_SYSCOLLATOR:
    case TOK_PRIM_LITERAL_NULL:
    case TOK_PRIM_LITERAL_BOOLEAN:
    case TOK_PRIM_LITERAL_HEXASTRING:
    case TOK_PRIM_LITERAL_STRING:
    case TOK_PRIM_LITERAL_NUMBER: return &Margin_buffer_t::debug_print_Token_primary_LITERAL;
    case TOK_PRIM_VARIABLE: return &Margin_buffer_t::debug_print_Token_primary_VAR_VARIABLE;
    case TOK_PRIM_IDENTIFIER: return &Margin_buffer_t::debug_print_Token_primary_VAR_IDENTIFIER;
    case TOK_PRIM_OPERATOR: return &Margin_buffer_t::debug_print_Token_primary_VAR_OPERATOR;
    case TOK_PRIM_SYSFUNC: return &Margin_buffer_t::debug_print_Token_primary_VAR_SYSFUNC;
    case TOK_PRIM_UFUNC: return &Margin_buffer_t::debug_print_Token_primary_VAR_UFUNC;
    case TOK_PRIM_CAST: return &Margin_buffer_t::debug_print_Token_primary_CAST;
    case TOK_PRIM_CASE: return &Margin_buffer_t::debug_print_Token_primary_VAR_CASE;
    case TOK_PRIM_EXISTS: return &Margin_buffer_t::debug_print_Token_primary_VAR_EXISTS;
    case TOK_PRIM_SUBQUERY: return &Margin_buffer_t::debug_print_Token_primary_VAR_SUBQUERY;
  }
  return nullptr;
}

// AST_PRIM_TYPES expands to one case per listed kind, and # turns the entry's name into the
// returned text, so a kind added to that list is named here without an edit. An unlisted value
// still gives a readable text: 999 would read "expression kind 999".
std::string kind_name(uint32_t prim_type) {
  switch (prim_type) {
#define AST_NAME(name, value) \
  case value: return #name;
    AST_PRIM_TYPES(AST_NAME)
#undef AST_NAME
  }
  return quarn::Sprintf("expression kind %d", static_cast<int64_t>(prim_type));
}

// Works like kind_name, over the subtype list. AST_NAME can be defined again here because
// kind_name undefines it after use.
std::string subtype_name(uint32_t subtype) {
  switch (subtype) {
#define AST_NAME(name, value) \
  case value: return #name;
    AST_PRIM_SUBTYPES(AST_NAME)
#undef AST_NAME
  }
  return quarn::Sprintf("subtype %d", static_cast<int64_t>(subtype));
}

// The symbol of the comparison an operator applies to a subquery.
const char* comparison_symbol(uint32_t subtype) {
  // Used by the operator printer for CARD_LEFT_SUBQUERY only. A subtype that is no comparison
  // gives "?", so the node line is still printed.
  switch (subtype) {
    case TOK_PRIM_OPERATOR_COMP_EQUAL: return "=";
    case TOK_PRIM_OPERATOR_COMP_GREATER: return ">";
    case TOK_PRIM_OPERATOR_COMP_LESS: return "<";
    case TOK_PRIM_OPERATOR_COMP_GREATER_EQUAL: return ">=";
    case TOK_PRIM_OPERATOR_COMP_LESS_EQUAL: return "<=";
    case TOK_PRIM_OPERATOR_COMP_NOT_EQUAL: return "<>";
  }
  return "?";
}

// The range check comes first, so String sees only values between the two end enumerators; others
// print as numbers. An enumerator added after DATEPARTFIELD_ISO_WEEK would print as a number until
// this bound is moved.
std::string datepart_name(Datepartfield_t d) {
  if (d < DATEPARTFIELD_NONE || d > DATEPARTFIELD_ISO_WEEK) return quarn::Sprintf("%d", static_cast<int64_t>(d));
  return String(d);
}

}  // namespace

// Looks at the kind alone. A TOK_PRIM_SUBQUERY therefore answers true whatever its subtype,
// although debug_print_Token_primary also checks the subtype.
bool Has_expression_printer(uint32_t prim_type) { return expr_printer(prim_type) != nullptr; }

// The entry for every operand, called again by the kind printers, so a tree comes out operands
// first and root last. Null prints nothing, which lets callers pass optional operands such as
// Prim_syscollator unchecked. The line/pos and slot lines are added here, after the kind printer
// has returned, so no kind printer has to print them.
void Margin_buffer_t::debug_print_Token_primary(quarn::Context& ctx, int pos, const Token_primary* t) {
  if (t == nullptr) return;
  assert_(t->Category() == TOK_PRIMARY);
  Expr_printer f = expr_printer(t->Prim_type);
  // A subquery of another subtype than these two has no printer either.
  if (t->Prim_type == TOK_PRIM_SUBQUERY && t->Prim_subtype != TOK_PRIM_SUBQUERY_MANY &&
      t->Prim_subtype != TOK_PRIM_SUBQUERY_ONE)
    f = nullptr;
  // Both branches leave "|" at pos as the last marker, the first through finish. The line/pos and
  // slot lines below rely on that to continue the node's own column.
  if (f != nullptr) {
    (this->*f)(ctx, pos, t);
  } else {
    set_string(pos, "+");
    line(ctx, "%s---------  %s (no printer)", kind_name(t->Prim_type));
    set_string(pos, "|");
    line(ctx, "%s subtype : %s", subtype_name(t->Prim_subtype));
  }
  line(ctx, "%s line/pos: %d:%d", static_cast<int64_t>(t->Tok_batch_line.No),
       static_cast<int64_t>(t->Tok_batch_line.Pos));
  // debug_print_Dataslot dereferences its slot at once, so a node without one must be stopped
  // here.
  if (t->Prim_dataslot != nullptr) debug_print_Dataslot(ctx, "", t->Prim_dataslot);
}

namespace {

// The common tail of every kind printer: the expression line (`text` in
// `colour`), the subtype and identity lines, the cast-to line of a cast,
// and the margin line.
void finish(Margin_buffer_t& m, quarn::Context& ctx, int pos, const Token_primary* t, std::string_view colour,
            std::string_view text) {
  // Must run after the operands are printed: set_string ends the margin right after its text,
  // which drops the deeper columns they left. With pos 4, the margin becomes four columns and "+",
  // five characters long.
  m.set_string(pos, "+");
  // The colour becomes part of the format, so it must hold no percent sign; "32" gives
  // "\33[32m%s\33[0m". The text goes in as an argument, so a percent sign in a name or literal is
  // not read as a format.
  std::string format = "%s---------  \33[";
  format += colour;
  format += "m%s\33[0m   %s";
  m.line(ctx, format, text, Margin_buffer_t::collation_display(t));
  m.set_string(pos, "|");
  m.line(ctx, "%s subtype : %s", subtype_name(t->Prim_subtype));
  // Numbers are given in the order of first printing. For a lone literal with a slot, in a new
  // buffer, the literal is #1 and its slot #2.
  m.line(ctx, "%s address : %s", m.address_string(t));
  // A cast always gets this line. A target type of 0 leaves it blank instead of being passed to
  // Type_text.
  if (t->Prim_type == TOK_PRIM_CAST) {
    // The target's own fixed-length flag is not shown: CHAR(n) reads VARCHAR(n).
    m.line(ctx, "%s cast to : %s",
           t->Prim_sql_datatype == 0 ? std::string()
                                     : Type_text(t->Prim_sql_datatype, t->Prim_sql_precision, t->Prim_sql_scale, false));
  }
  m.margin_line(ctx);
}

// All elements share one column, in list order; a null element is skipped by
// debug_print_Token_primary.
void print_list(Margin_buffer_t& m, quarn::Context& ctx, int pos, const std::vector<Token_primary*>& list) {
  for (const Token_primary* e : list) m.debug_print_Token_primary(ctx, pos, e);
}

// Both are optional and print nothing when null. Callers pass the operand column, so they read as
// further operands after the ordinary ones.
void print_collator_and_language(Margin_buffer_t& m, quarn::Context& ctx, int pos, const Token_primary* t) {
  m.debug_print_Token_primary(ctx, pos, t->Prim_syscollator);
  m.debug_print_Token_primary(ctx, pos, t->Prim_syslanguage);
}

}  // namespace

// A leaf, so there is only its own block. Only string literals get quotes: abc reads 'abc', and
// quotes inside the text are not doubled.
void Margin_buffer_t::debug_print_Token_primary_LITERAL(quarn::Context& ctx, int pos, const Token_primary* t) {
  finish(*this, ctx, pos, t, "32", t->Prim_type == TOK_PRIM_LITERAL_STRING ? "'" + t->Prim_name + "'" : t->Prim_name);
}

void Margin_buffer_t::debug_print_Token_primary_VAR_VARIABLE(quarn::Context& ctx, int pos, const Token_primary* t) {
  finish(*this, ctx, pos, t, "33", t->Prim_name);
}

void Margin_buffer_t::debug_print_Token_primary_VAR_IDENTIFIER(quarn::Context& ctx, int pos, const Token_primary* t) {
  // All four parts are joined even when empty, so a column named a without any qualifier reads
  // "...a".
  finish(*this, ctx, pos, t, "1;35",
         quarn::Sprintf("%s.%s.%s.%s", t->Prim_database_name, t->Prim_schema_name, t->Prim_table_name, t->Prim_name));
}

// Prim_cardinality decides which operand fields are printed; the collator and language follow, and
// the operator's own line comes last.
void Margin_buffer_t::debug_print_Token_primary_VAR_OPERATOR(quarn::Context& ctx, int pos, const Token_primary* t) {
  const int inner = pos + 2;
  switch (t->Prim_cardinality) {
    case CARD_UNARY:
    case CARD_LEFT_ONLY: debug_print_Token_primary(ctx, inner, t->Prim_left); break;
    // The first operand is in Prim_left and the others in Prim_listexpr: a list of three gives
    // four blocks, all at the same column.
    case CARD_LEFT_LIST:
      debug_print_Token_primary(ctx, inner, t->Prim_left);
      print_list(*this, ctx, inner, t->Prim_listexpr);
      break;
    default:  // two operands; an operand and a subquery
      debug_print_Token_primary(ctx, inner, t->Prim_left);
      debug_print_Token_primary(ctx, inner, t->Prim_right);
      break;
  }
  print_collator_and_language(*this, ctx, inner, t);
  // Here the comparison is kept apart from the operator's name, so it is appended: "ANY" with
  // TOK_PRIM_OPERATOR_COMP_GREATER reads "ANY >".
  if (t->Prim_cardinality == CARD_LEFT_SUBQUERY) {
    finish(*this, ctx, pos, t, "1;31", t->Prim_name + " " + comparison_symbol(t->Prim_any_all_comp_operator_subtype));
  } else {
    finish(*this, ctx, pos, t, "1;31", t->Prim_name);
  }
}

void Margin_buffer_t::debug_print_Token_primary_VAR_SYSFUNC(quarn::Context& ctx, int pos, const Token_primary* t) {
  print_list(*this, ctx, pos + 2, t->Prim_listexpr);
  print_collator_and_language(*this, ctx, pos + 2, t);
  // The parentheses hold the date part, not the arguments; those are already printed above as
  // operand blocks.
  finish(*this, ctx, pos, t, "34", t->Prim_name + "(" + datepart_name(t->Prim_sql_datepartfield) + ")");
}

// The arguments stand above as operand blocks, so the parentheses stay empty. Collator and
// language are not printed for this kind.
void Margin_buffer_t::debug_print_Token_primary_VAR_UFUNC(quarn::Context& ctx, int pos, const Token_primary* t) {
  print_list(*this, ctx, pos + 2, t->Prim_listexpr);
  finish(*this, ctx, pos, t, "34",
         quarn::Sprintf("%s.%s.%s()", t->Prim_database_name, t->Prim_schema_name, t->Prim_name));
}

// Only the operands are printed here; finish adds the target type because it checks for
// TOK_PRIM_CAST.
void Margin_buffer_t::debug_print_Token_primary_CAST(quarn::Context& ctx, int pos, const Token_primary* t) {
  debug_print_Token_primary(ctx, pos + 2, t->Prim_left);
  debug_print_Token_primary(ctx, pos + 2, t->Prim_right);
  finish(*this, ctx, pos, t, "1;34", t->Prim_name);
}

// The parts of the CASE come from one flat list, so only their order tells them apart in the
// output.
void Margin_buffer_t::debug_print_Token_primary_VAR_CASE(quarn::Context& ctx, int pos, const Token_primary* t) {
  print_list(*this, ctx, pos + 2, t->Prim_listexpr);
  finish(*this, ctx, pos, t, "33", t->Prim_name);
}

void Margin_buffer_t::debug_print_Token_primary_VAR_EXISTS(quarn::Context& ctx, int pos, const Token_primary* t) {
  debug_print_Token_primary(ctx, pos + 2, t->Prim_left);
  finish(*this, ctx, pos, t, "33", t->Prim_name);
}

void Margin_buffer_t::debug_print_Token_primary_VAR_SUBQUERY(quarn::Context& ctx, int pos, const Token_primary* t) {
  // The subquery's table is no Token_primary, so it goes to debug_print_Xtable, and null is
  // checked here.
  if (t->Prim_xtable_subquery != nullptr) debug_print_Xtable(ctx, pos + 2, t->Prim_xtable_subquery, "");
  finish(*this, ctx, pos, t, "33", t->Prim_name);
}

// Needs a non-null slot and sets no marker: the line goes under whatever margin the caller left.
void Margin_buffer_t::debug_print_Dataslot(quarn::Context& ctx, std::string_view label, const quarn::IDataslot* slot) {
  std::string type;
  // Precision, scale and the fixed-length flag are read from the concrete slot classes, hence the
  // casts. A slot whose class does not match its datatype prints with zeros instead of
  // dereferencing null. The other datatypes are printed without parameters.
  switch (slot->Datatype()) {
    case quarn::VARBINARY: {
      auto* s = dynamic_cast<const data::VARBINARY*>(slot);
      type = Type_text(quarn::VARBINARY, s ? s->Data_precision : 0, 0, false);
      break;
    }
    case quarn::VARCHAR: {
      auto* s = dynamic_cast<const data::VARCHAR*>(slot);
      type = Type_text(quarn::VARCHAR, s ? s->Data_precision : 0, 0, s && s->Data_fixlen_flag);
      break;
    }
    case quarn::NUMERIC: {
      auto* s = dynamic_cast<const data::NUMERIC*>(slot);
      type = Type_text(quarn::NUMERIC, s ? s->Data_precision : 0, s ? s->Data_scale : 0, false);
      break;
    }
    default: type = Type_text(slot->Datatype(), 0, 0, false); break;
  }
  if (slot->Kind() == quarn::KIND_RO_LEAF) type += "  \33[32m(RO_LEAF)\33[0m";
  // The %-*s takes two arguments, first the width and then the label, so their order must stay.
  line(ctx, "%s \33[35m%-*s\33[0mms_data [%s]: %s", static_cast<int64_t>(Text_width(label)), label,
       address_string(slot), type);
}

}  // namespace ast
