// System-function typing: the frame common to every built-in.  The entries
// of the functions are by family (sysfunc_entries.h): text and binary
// (sysfunc_text.cpp), mathematical (sysfunc_math.cpp), date and time
// (sysfunc_date.cpp), session, catalogue and random values
// (sysfunc_session.cpp), conversion and NULL handling
// (sysfunc_conversion.cpp), aggregates (sysfunc_aggregate.cpp).  Any other
// id is refused with 1203, so a function without entry ends the batch
// cleanly.
//
// One call, in this order; the first error ends it, nothing is undone:
//   1. more than 100 arguments: 1179;
//   2. walk every argument (its error comes before any count error);
//   3. the entry: count, implicit arguments, datatypes, expected datatypes,
//      result, rule, language flag, code;
//   4. convert each argument whose datatype is not the expected one;
//   5. the rule: precision, scale, result collation, collator collation;
//   6. the collator operand, or 7. the language operand;
//   8. a collation exactly on a text or pattern result (asserted);
//   9. the result slot and the code.
#include <algorithm>
#include <array>

#include "data/slot_services.h"
#include "data/slots.h"
#include "deco/decorator_base.h"
#include "deco/sysfunc_entries.h"
#include "deco/typing.h"
#include "deco/walk_cast.h"
#include "quarn/panic.h"

namespace deco {

using ast::Token_primary;
using quarn::Datatype_t;
using quarn::Err;
using quarn::Instrcode_t;

namespace sysfunc {

// For functions that take exactly n arguments.
Err count_error(const Token_primary* node, int n) {
  return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_BAD_ARGS_COUNT, node->Prim_name, n);
}

// For functions with optional arguments; both bounds are allowed counts.
Err range_count_error(const Token_primary* node, int lo, int hi) {
  return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_BAD_ARGS_COUNT_RANGE, node->Prim_name, lo, hi);
}

// For functions without an upper limit of their own.
Err min_count_error(const Token_primary* node, int n) {
  return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_BAD_ARGS_COUNT_MINIMAL, node->Prim_name, n);
}

Err illegal_argument(const Token_primary* node) {
  return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_ILLEGAL_SYSFUNC_OPERAND, node->Prim_name);
}

// Linear search in which the first row with the id wins. The result points into the caller's
// table, so it is valid only as long as that table is; null means the table has no such id.
const Row_entry* Find_row(std::span<const Row_entry> rows, ast::Sysfunc_id_t id) {
  for (const Row_entry& r : rows) {
    if (r.Id == id) return &r;
  }
  return nullptr;
}

// Turns one table row into the data of a call: checks the argument count, appends the omitted
// integer arguments, spreads the expected datatypes over the arguments and copies the result
// fields. The order matters, since the expected datatypes must also cover the appended defaults.
// The row's rule is only copied here; the walk applies it after conversion.
Err Apply_row(Decorator& d, Token_primary* node, const Row_entry& row, call_t& c) {
  auto& args = node->Prim_listexpr;
  const size_t n = args.size();
  if (row.Max_args == UNBOUNDED) {
    if (n < row.Min_args) return min_count_error(node, row.Min_args);
  } else if (n < row.Min_args || n > row.Max_args) {
    // Equal bounds mean a fixed count, which has its own, simpler message.
    if (row.Min_args == row.Max_args) return count_error(node, row.Min_args);
    return range_count_error(node, row.Min_args, row.Max_args);
  }
  if (row.Max_args != UNBOUNDED) {
    for (size_t i = n; i < row.Max_args; i++) {
      // Defaults belong to the optional positions only, counted from Min_args. With Min_args 1,
      // Max_args 3 and two arguments written, i is 2 and k is 1, so only Defaults[1] is appended.
      const size_t k = i - row.Min_args;
      ast::assert_(k < row.Defaults.size());
      args.push_back(New_integer_default(d, node, row.Defaults[k]));
    }
  }
  // Finds the last datatype before the first 0 in the row; it then serves all further arguments. A
  // row of VARCHAR, INT, 0 gives last = 1, so a third and a fourth argument are expected to be INT
  // as well.
  size_t last = 0;
  while (last + 1 < row.Expected.size() && row.Expected[last + 1] != 0) last++;
  for (size_t i = 0; i < args.size(); i++) {
    c.expected[i] = row.Expected[std::min(i, last)];
    ast::assert_(c.expected[i] != 0);
  }
  c.result = row.Result;
  c.rule = row.Rule;
  c.param = row.Param;
  c.param2 = row.Param2;
  c.code = row.Code;
  c.language = row.Language;
  return nullptr;
}

// Builds an INT literal complete with its slot and value. The arguments have been walked before
// the entry runs, so a node added by the entry must arrive ready for use.
Token_primary* New_integer_default(Decorator& d, const Token_primary* call, int32_t v) {
  Token_primary* t = d.Create_TOK_PRIM_LITERAL_NUMBER_INTEGRAL(v);
  t->Tok_batch_line = call->Tok_batch_line;
  auto slot = std::make_unique<data::INT>(quarn::KIND_RO_LEAF);
  slot->Set_value_state();
  slot->data_val = v;
  // The decorator keeps the slot alive; the node holds only what Own returns.
  t->Prim_dataslot = d.Own(std::move(slot));
  return t;
}

// Unlike the integer default, this one goes through the ordinary literal walk to get its slot, so
// it can fail and returns a node or an error.
ast::Prim_result New_text_default(Decorator& d, const Token_primary* call, std::string_view text) {
  Token_primary* t = d.Create_TOK_PRIM_LITERAL_STRING(text);
  t->Tok_batch_line = call->Tok_batch_line;
  if (Err e = d.walk_Token_primary_and_simplify(t)) return {nullptr, e};
  ast::assert_(type_of(t) == quarn::VARCHAR);
  // The walk may have moved Info_line, so it is put back on the call for any later error.
  d.Info_line = call->Tok_batch_line;
  return {t, nullptr};
}

// Supplies a session variable as an implicit argument. The caller states the datatype it relies
// on, and a variable of another datatype fails the assertion.
ast::Prim_result New_sysvar_node(Decorator& d, const Token_primary* call, const lex::Lexeme& var,
                                 Datatype_t datatype) {
  Token_primary* t = d.Create_TOK_PRIM_VARIABLE(var);
  t->Tok_batch_line = call->Tok_batch_line;
  if (Err e = d.walk_Token_primary_and_simplify(t)) return {nullptr, e};
  ast::assert_(type_of(t) == datatype);
  d.Info_line = call->Tok_batch_line;
  return {t, nullptr};
}

}  // namespace sysfunc

namespace {

using namespace sysfunc;

// The integer constant an argument is written as, if any.
std::pair<int64_t, bool> literal_length(const Token_primary* t) {
  return data::Get_value_from_literal_xxxINT(*t->Prim_dataslot);
}

// The length a literal n gives SPACE and STR: n from 0 to 7999 (0 counts
// as 1), 8000 for any other value or no literal.
uint16_t server_text_length(const Token_primary* t) {
  auto [n, ok] = literal_length(t);
  if (!ok || n < 0 || n > 7999) return 8000;
  return static_cast<uint16_t>(std::max<int64_t>(n, 1));
}

// The constant value of an INT argument of RANDOM_NUMERIC or RANDOM_VARCHAR.
std::pair<int64_t, bool> constant_value(const Token_primary* t) { return literal_length(t); }

}  // namespace

Err Decorator::walk_Token_primary_sysfunc(Token_primary* node) {
  auto& args = node->Prim_listexpr;
  // Tested before any argument is walked, so an overlong list costs nothing and reports this error
  // first.
  if (args.size() > MAX_ARGS) return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_FUNCTION_ARGUMENTS_COUNT_EXCEEDED);
  for (Token_primary* a : args) {
    ast::assert_(a != nullptr);
    if (Err e = walk_Token_primary_and_simplify(a)) return e;
  }
  // Walking the arguments may have left Info_line on another line; count and datatype errors
  // belong to the line of the call.
  Info_line = node->Tok_batch_line;
  ast::assert_(node->Prim_sysfunc_descr != nullptr);
  const ast::Sysfunc_id_t id = node->Prim_sysfunc_descr->Sd_id;
  // Carries the entry's decisions to the steps below, which read it and no longer look at the id.
  call_t c;
  Err entry_error;
  // The id alone selects the family, and the ranges are not contiguous: 23 is a text function amid
  // session ones, and ids such as 20, 97 and 105 match no branch and are refused. A new function
  // needs its id covered here as well as in its entry.
  if ((id >= 1 && id <= 19) || id == 22 || id == 24 || id == 25 || (id >= 106 && id <= 111)) {
    entry_error = Entry_session(*this, node, id, c);
  } else if (id == 23 || (id >= 69 && id <= 95)) {
    entry_error = Entry_text(*this, node, id, c);
  } else if (id == 28 || id == 29 || (id >= 33 && id <= 42)) {
    entry_error = Entry_date(*this, node, id, c);
  } else if (id >= 46 && id <= 68) {
    entry_error = Entry_math(*this, node, id, c);
  } else if (id == 96 || (id >= 98 && id <= 104)) {
    entry_error = Entry_conversion(*this, node, id, c);
  } else if (id >= 112 && id <= 116) {
    entry_error = Entry_aggregate(*this, node, id, c);
  } else {
    entry_error = ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_ILLEGAL_FUNCTION_NOT_IMPLEMENTED, node->Prim_name);
  }
  if (entry_error) return entry_error;
  Info_line = node->Tok_batch_line;
  // Checked again because the entry may have appended implicit arguments since the first test.
  ast::assert_(args.size() <= MAX_ARGS);
  for (size_t i = 0; i < args.size(); i++) {
    if (args[i]->Prim_dataslot->Datatype() == c.expected[i]) continue;
    auto [cast, err] = Token_primary_IMPLICIT_CAST_EQUALIZE_new_with_Dataslot(args[i], c.expected[i]);
    if (err) return err;
    // The cast replaces the argument in place, so the rules below read the precision, scale and
    // collation of the converted argument, not of the one written.
    args[i] = cast;
  }
  // These defaults stand for whatever the rule does not set. An empty collation means the result
  // has none, and an empty collator means the call needs no collator operand.
  uint16_t precision = 0, scale = 0;
  quarn::Collstrength_t strength = quarn::COLLSTRENGTH_DEFAULT;
  std::string collation, collator;
  auto text_of_arg1 = [&] {
    precision = Slot_precision(*args[0]->Prim_dataslot);
    strength = args[0]->Prim_collation_strength;
    collation = args[0]->Prim_collation;
  };
  // Finds the collation under which the first two arguments are compared. Only its name is kept:
  // the strength is dropped, and the result's own collation is not touched.
  auto collator_of_args12 = [&]() -> Err {
    ast::assert_(args.size() >= 2);
    auto [s, name, err] = compute_varchar_collation_encompassing({args[0], args[1]});
    if (err) return err;
    collator = name;
    return nullptr;
  };
  switch (c.rule) {
    case RULE_NONE: break;
    case RULE_REGEXPLIKE_OF_ARG1:
      strength = args[0]->Prim_collation_strength;
      collation = args[0]->Prim_collation;
      break;
    case RULE_SAME_AS_ARG1:
      precision = Slot_precision(*args[0]->Prim_dataslot);
      scale = Slot_scale(*args[0]->Prim_dataslot);
      if (c.result == quarn::VARCHAR) {
        strength = args[0]->Prim_collation_strength;
        // A text result of this rule also needs a collator, and both use the first argument's
        // collation.
        collation = collator = args[0]->Prim_collation;
      }
      break;
    // Widens the precision to the maximum of 34 and keeps the scale, which leaves the most room
    // for digits before the decimal point.
    case RULE_NUMERIC_34_ARG1_SCALE:
      precision = 34;
      scale = Slot_scale(*args[0]->Prim_dataslot);
      break;
    case RULE_SERVER_TEXT:
      precision = c.param;
      collation = Server_default_collation;
      break;
    case RULE_VALUES_FIRST_COLLATION:
    case RULE_VALUES_ENCOMPASSING: {
      // Leading arguments that are not candidates for the result are left out. With first_value 1
      // and four arguments, only the last three shape the result.
      std::vector<Token_primary*> values(args.begin() + static_cast<std::ptrdiff_t>(c.first_value), args.end());
      switch (c.result) {
        case quarn::VARBINARY: precision = compute_varbinary_precision_largest(values); break;
        case quarn::NUMERIC: std::tie(precision, scale) = compute_numeric_precision_scale_encompassing(values); break;
        case quarn::VARCHAR:
          precision = compute_varchar_precision_largest(values);
          // The two rules differ only for text: one takes the first value's collation as it is,
          // the other combines those of all values and can fail when they do not agree.
          if (c.rule == RULE_VALUES_FIRST_COLLATION) {
            strength = values[0]->Prim_collation_strength;
            collation = values[0]->Prim_collation;
          } else {
            auto [s, name, err] = compute_varchar_collation_encompassing(values);
            if (err) return err;
            strength = s, collation = name;
          }
          break;
        // Other datatypes get no precision or scale from their values; both stay 0.
        default: break;
      }
      break;
    }
    case RULE_TEXT_OF_ARG1: text_of_arg1(); break;
    case RULE_TEXT_OF_ARG1_LOWERED: {
      text_of_arg1();
      ast::assert_(c.param < args.size());
      auto [n, ok] = literal_length(args[c.param]);
      // A literal length can only shorten the result. For a first argument of precision 50, a
      // literal 10 gives 10, a literal 0 gives 1, and 60, a negative number or a non-literal
      // leaves 50.
      if (ok && n >= 0 && n < precision) precision = static_cast<uint16_t>(std::max<int64_t>(n, 1));
      break;
    }
    case RULE_TEXT_STUFF:
      ast::assert_(args.size() == 4);
      text_of_arg1();
      // Bounds the result by the text plus the inserted text plus 2, at most 8000: precisions 100
      // and 20 give 122, while 7990 and 20 give 8000.
      precision = static_cast<uint16_t>(
          std::min(8000, precision + Slot_precision(*args[3]->Prim_dataslot) + 2));
      break;
    case RULE_TEXT_8000_OF_ARG1:
      text_of_arg1();
      precision = 8000;
      break;
    // The result keeps the first argument's collation, while the search uses the one common to the
    // first two arguments.
    case RULE_TEXT_REPLACE:
      text_of_arg1();
      precision = 8000;
      if (Err e = collator_of_args12()) return e;
      break;
    case RULE_COLLATOR_ARGS12:
      if (Err e = collator_of_args12()) return e;
      break;
    case RULE_TEXT_CONCAT: {
      precision = static_cast<uint16_t>(compute_varchar_precision_sum(args) + 2);
      auto [s, name, err] = compute_varchar_collation_encompassing(args);
      if (err) return err;
      strength = s, collation = name;
      break;
    }
    case RULE_SERVER_TEXT_LITERAL:
      ast::assert_(c.param < args.size());
      precision = server_text_length(args[c.param]);
      collation = Server_default_collation;
      break;
    case RULE_NUMERIC_OF_ARG1:
      precision = Slot_precision(*args[0]->Prim_dataslot);
      scale = Slot_scale(*args[0]->Prim_dataslot);
      break;
    case RULE_NUMERIC_CEILING: {
      const int p = Slot_precision(*args[0]->Prim_dataslot), s = Slot_scale(*args[0]->Prim_dataslot);
      // Rounding up can carry into a new digit: the largest NUMERIC(10,2), 99999999.99, becomes
      // 100000000, so the precision is 10 - 2 + 1 = 9. The scale stays 0, and the precision is
      // capped at 34.
      precision = static_cast<uint16_t>(std::min(34, p - s + 1));
      break;
    }
    case RULE_NUMERIC_FIXED:
      precision = c.param;
      scale = c.param2;
      break;
    case RULE_NUMERIC_ROUND:
      // One digit more for the carry: 999.99 of NUMERIC(5,2) rounded to one decimal is 1000.00,
      // which needs precision 6 at the same scale.
      precision = static_cast<uint16_t>(std::min(34, Slot_precision(*args[0]->Prim_dataslot) + 1));
      scale = Slot_scale(*args[0]->Prim_dataslot);
      break;
    case RULE_RANDOM_NUMERIC: {
      ast::assert_(args.size() == 2);
      auto [p, p_ok] = constant_value(args[0]);
      auto [s, s_ok] = constant_value(args[1]);
      // The two values define the result's datatype, so they must be known now; a variable is
      // refused.
      if (!p_ok || !s_ok) return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_RANDOM_NUMERIC_BAD_P_S);
      // Too large a precision gets the message that names the limit, so it is tested first: 35
      // ends here, while 0, or a scale above the precision, ends at the next test. What passes
      // fits the narrowing casts below.
      if (p > 34) return ast::Syntax_error(quarn::ERROR_SQL_DATATYPE_BAD_VALUE_FOR_PRECISION, p, 34);
      if (p < 1 || s < 0 || s > p) return ast::Syntax_error(quarn::ERROR_SQL_DATATYPE_BAD_VALUE_FOR_PRECISION_OR_SCALE);
      precision = static_cast<uint16_t>(p);
      scale = static_cast<uint16_t>(s);
      break;
    }
    case RULE_RANDOM_VARCHAR: {
      ast::assert_(args.size() == 2);
      auto [lo, lo_ok] = constant_value(args[0]);
      auto [hi, hi_ok] = constant_value(args[1]);
      auto bad = [] { return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_RANDOM_VARCHAR_BAD_LEN_MIN_MAX); };
      if (!lo_ok || !hi_ok) return bad();
      // An upper length over 8000 is reported with the limit before the two lengths are compared.
      // Lengths 5 and 10 give a result of precision 10; a lower length of 0 is refused.
      if (hi > 8000) return ast::Syntax_error(quarn::ERROR_SQL_DATATYPE_BAD_VALUE_FOR_PRECISION, hi, 8000);
      if (lo <= 0 || hi <= 0 || hi < lo) return bad();
      precision = static_cast<uint16_t>(hi);
      collation = Server_default_collation;
      break;
    }
    default: quarn::Panic("unknown determine");
  }
  // The node gets a collator operand only if a rule named one; otherwise this field is left as it
  // was.
  if (!collator.empty()) node->Prim_syscollator = new_syscollator_node(collator, node->Tok_batch_line);
  if (c.language) {
    auto [lang, err] = new_syslanguage_node(node->Tok_batch_line);
    if (err) return err;
    node->Prim_syslanguage = lang;
  }
  // Works both ways: a text or pattern result without a collation fails, and so does any other
  // result with one. A new rule that can yield VARCHAR must therefore set collation.
  ast::assert_((c.result == quarn::VARCHAR || c.result == quarn::REGEXPLIKE) == !collation.empty());
  // The call's own slot is made last, so after an error the node has not received a result from
  // this walk.
  node->Prim_dataslot = New_result_slot(c.result, precision, scale, false);
  node->Prim_collation_strength = strength;
  node->Prim_collation = collation;
  node->Prim_instruction_code = c.code;
  Info_line = node->Tok_batch_line;
  return nullptr;
}

}  // namespace deco
