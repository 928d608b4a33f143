// Casts: the table, the analysis, the cast nodes the decorator builds, the
// rewrite of text <-> date casts into CONVERT calls, and the collapse of a
// cast of a cast.
//
// simplify_CAST removes a middle cast only when that cannot change the
// result.  Beyond the family rules (rounding modes, integer digits, text
// lengths) two chains always stay:
//  - a middle FLOAT, unless the source is FLOAT or an integer of at most
//    15 digits (every such value is exact in a double): the double rounds
//    larger integers and decimals, and the outer cast sees that value;
//  - a middle decimal that drops digits of the source (its scale below the
//    source's) followed by a cast that drops further digits: rounding
//    twice differs from rounding once (1.245 -> 1.25 -> 1.3, not 1.2).
#include "deco/walk_cast.h"

#include "data/slots.h"
#include "deco/decorator_base.h"
#include "lex/static_tables.h"
#include "quarn/panic.h"

namespace deco {

using ast::Token_primary;
using quarn::Datatype_t;
using quarn::Err;
using quarn::IDataslot;

namespace {

// Fills the table indexed by source, then target. The empty initializer leaves each pair that is
// not listed at 0, which cast_analysis and the implicit cast builder take as "no such cast". The
// codes are also switched on by number in Is_same_type_cast_code and
// transform_DATETIME_CAST_to_SYSFUNC_CONVERT, so a code changed here must be changed there too.
constexpr Cast_table_t make_cast_table() {
  Cast_table_t t{};
  auto row = [&t](Datatype_t src, std::initializer_list<std::pair<Datatype_t, quarn::Instrcode_t>> cells) {
    for (auto [dst, code] : cells) t[src][dst] = code;
  };
  using namespace quarn;
  row(VOID, {{VOID, 18}, {SYSLANGUAGE, 19}, {VARBINARY, 20}, {VARCHAR, 21}, {BIT, 22}, {TINYINT, 23},
             {SMALLINT, 24}, {INT, 25}, {BIGINT, 26}, {MONEY, 27}, {NUMERIC, 28}, {FLOAT, 29}, {DATE, 30},
             {TIME, 31}, {DATETIME, 32}});
  row(SYSLANGUAGE, {{SYSLANGUAGE, 39}});
  row(VARBINARY, {{VARBINARY, 61}, {BIT, 62}, {TINYINT, 63}, {SMALLINT, 64}, {INT, 65}, {BIGINT, 66}});
  row(VARCHAR, {{SYSLANGUAGE, 89}, {VARCHAR, 90}, {BIT, 91}, {TINYINT, 92}, {SMALLINT, 93}, {INT, 94},
                {BIGINT, 95}, {MONEY, 96}, {NUMERIC, 97}, {FLOAT, 98}, {DATE, 99}, {TIME, 100}, {DATETIME, 101}});
  row(BIT, {{VARCHAR, 150}, {BIT, 151}, {TINYINT, 152}, {SMALLINT, 153}, {INT, 154}, {BIGINT, 155}, {MONEY, 156},
            {NUMERIC, 157}, {FLOAT, 158}});
  // The four integer types: one block each, the same targets and DATETIME.
  const Datatype_t ints[] = {TINYINT, SMALLINT, INT, BIGINT};
  // A code is the base of the source plus the target's position in int_targets, so reordering the
  // targets renumbers the casts. INT to INT is 260 + 4 = 264 and BIGINT to BIGINT is 304 + 5 =
  // 309, the values Is_same_type_cast_code expects.
  const quarn::Instrcode_t int_base[] = {186, 223, 260, 304};
  const Datatype_t int_targets[] = {VARCHAR, BIT, TINYINT, SMALLINT, INT, BIGINT, MONEY, NUMERIC, FLOAT, DATETIME};
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 10; j++) t[ints[i]][int_targets[j]] = static_cast<quarn::Instrcode_t>(int_base[i] + j);
  }
  const Datatype_t decs[] = {MONEY, NUMERIC, FLOAT};
  // The same scheme without DATETIME: MONEY to MONEY is 343 + 6 = 349, NUMERIC to NUMERIC 381 + 7
  // = 388.
  const quarn::Instrcode_t dec_base[] = {343, 381, 419};
  const Datatype_t dec_targets[] = {VARCHAR, BIT, TINYINT, SMALLINT, INT, BIGINT, MONEY, NUMERIC, FLOAT};
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 9; j++) t[decs[i]][dec_targets[j]] = static_cast<quarn::Instrcode_t>(dec_base[i] + j);
  }
  row(DATE, {{VARCHAR, 470}, {DATE, 471}, {DATETIME, 472}});
  row(TIME, {{VARCHAR, 521}, {TIME, 522}, {DATETIME, 523}});
  row(DATETIME, {{VARCHAR, 570}, {DATE, 571}, {TIME, 572}, {DATETIME, 573}});
  return t;
}

enum family_t : uint8_t { FAM_NONE, FAM_BINARY, FAM_TEXT, FAM_NUMBER, FAM_DATE };

// What simplify_CAST needs to know of a type: its family, its digits or text length, its scale and
// whether text is of fixed length.
struct shape_t {
  family_t fam = FAM_NONE;
  uint16_t p = 0, s = 0;
  bool f = false;
  // NUMERIC with precision 10 and scale 2 has 8 integer digits. The figures given to FLOAT yield
  // 65280, so next to an integer or MONEY it counts as the wider type.
  uint16_t int_digits() const { return static_cast<uint16_t>(p - s); }
};

// Integers get the decimal digits of their range, so they compare directly with NUMERIC. Types
// without a case, such as BIT, VOID and SYSLANGUAGE, come out as FAM_NONE, and simplify_CAST then
// leaves the chain alone.
shape_t shape_of(const IDataslot& slot) {
  using namespace quarn;
  switch (slot.Datatype()) {
    case VARBINARY: return {FAM_BINARY, Slot_precision(slot), 0, false};
    case VARCHAR: return {FAM_TEXT, Slot_precision(slot), 0, Slot_fixlen(slot)};
    case TINYINT: return {FAM_NUMBER, 3, 0, false};
    case SMALLINT: return {FAM_NUMBER, 5, 0, false};
    case INT: return {FAM_NUMBER, 10, 0, false};
    case BIGINT: return {FAM_NUMBER, 19, 0, false};
    case MONEY: return {FAM_NUMBER, 19, 4, false};
    case NUMERIC: return {FAM_NUMBER, Slot_precision(slot), Slot_scale(slot), false};
    case FLOAT: return {FAM_NUMBER, 65535, 255, false};
    case DATE:
    case TIME:
    case DATETIME: return {FAM_DATE, 0, 0, false};
    default: return {};
  }
}

// Whether every value of the type is exact in a double.
bool exact_in_float(const IDataslot& slot) {
  using namespace quarn;
  switch (slot.Datatype()) {
    case FLOAT:
    case TINYINT:
    case SMALLINT:
    case INT: return true;
    // Fifteen digits stay below 2^53 (about 9.007e15), up to which a double holds every integer.
    // BIGINT reaches 19 digits and falls to the default.
    case NUMERIC: return Slot_scale(slot) == 0 && Slot_precision(slot) <= 15;
    default: return false;
  }
}

// Whether the middle cast of x -> B -> C must stay (numbers only).
bool numeric_chain_stays(const IDataslot& x, const IDataslot& b, const IDataslot& c) {
  const shape_t A = shape_of(x), B = shape_of(b), C = shape_of(c);
  const Datatype_t ta = x.Datatype(), tb = b.Datatype(), tc = c.Datatype();
  // With fractional digits in the source, the direct cast must round as the two steps together do.
  // FLOAT to NUMERIC rounds and NUMERIC to INT truncates, while FLOAT to INT only truncates: 2.96
  // through scale 1 gives 3.0 and then 3, but directly 2. The mode lookup asserts number types,
  // which the caller has checked.
  if (A.s > 0 && get_cast_rounding_mode(ta, tc) != (get_cast_rounding_mode(ta, tb) | get_cast_rounding_mode(tb, tc)))
    return true;
  // A middle narrower than both ends can overflow where the direct cast would not: INT to SMALLINT
  // to BIGINT has 10, 5 and 19 digits. If the outer type is no wider than the middle, as in BIGINT
  // to INT to SMALLINT, its own limit already covers the middle's.
  if (B.int_digits() < A.int_digits() && B.int_digits() < C.int_digits()) return true;
  // The middle drops fractional digits that the outer type could still show: 1.2345 through scale
  // 2 into scale 4 ends as 1.2300.
  if (B.s < A.s && B.s < C.s) return true;
  // Rounding twice: the middle drops digits and the outer drops more.
  if (B.s < A.s && C.s < B.s) return true;
  if (tb == quarn::FLOAT && tc != quarn::FLOAT && !exact_in_float(x)) return true;
  return false;
}

// The node takes over its operand, keeping its own COLLATE text,
// collation strength and collation; the operand object is left dead.
void take_over(Token_primary* node, Token_primary* operand) {
  // These three are moved out first because the assignment below overwrites the whole node.
  // Copying into the node, instead of returning the operand, keeps the pointer held by the parent
  // valid.
  std::string collate = std::move(node->Prim_sql_collate);
  quarn::Collstrength_t strength = node->Prim_collation_strength;
  std::string collation = std::move(node->Prim_collation);
  *node = *operand;
  node->Prim_sql_collate = std::move(collate);
  node->Prim_collation_strength = strength;
  node->Prim_collation = std::move(collation);
  operand->Prim_instruction_code = 0;
  operand->Prim_dataslot = nullptr;
}

Err illegal_cast(Datatype_t from, Datatype_t to) {
  return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_CAST_NOT_ALLOWED, quarn::String(from), quarn::String(to));
}

}  // namespace

const Cast_table_t G_SQL_DATATYPE_CAST_INSTRUCTION_CODE = make_cast_table();

// True for same-type casts where the type alone fixes the shape. VARBINARY (61), VARCHAR (90) and
// NUMERIC (388) are left out on purpose: with them the type may match while the precision, scale
// or fixed-length flag differs, which cast_analysis compares.
bool Is_same_type_cast_code(quarn::Instrcode_t code) {
  switch (code) {
    case 18: case 39: case 151: case 188: case 226: case 264:
    case 309: case 349: case 427: case 471: case 522: case 573: return true;
    default: return false;
  }
}

// Gives 0 for types that store no precision, so a 0 for INT does not mean zero digits; shape_of
// supplies those figures itself. The downcasts rely on the datatype matching the slot's class.
uint16_t Slot_precision(const IDataslot& s) {
  switch (s.Datatype()) {
    case quarn::VARBINARY: return static_cast<const data::VARBINARY&>(s).Data_precision;
    case quarn::VARCHAR: return static_cast<const data::VARCHAR&>(s).Data_precision;
    case quarn::NUMERIC: return static_cast<const data::NUMERIC&>(s).Data_precision;
    default: return 0;
  }
}

uint16_t Slot_scale(const IDataslot& s) {
  return s.Datatype() == quarn::NUMERIC ? static_cast<const data::NUMERIC&>(s).Data_scale : 0;
}

bool Slot_fixlen(const IDataslot& s) {
  return s.Datatype() == quarn::VARCHAR && static_cast<const data::VARCHAR&>(s).Data_fixlen_flag;
}

// Classifies a cast from the two slots without building anything. The table decides whether the
// cast exists; an empty result is what callers test for as TOK_PRIM_CAST_ILLEGAL.
Cast_analysis cast_analysis(const IDataslot& source, const IDataslot& target) {
  const Datatype_t a = source.Datatype(), b = target.Datatype();
  // The direction follows the numeric order of the datatype codes: BIGINT to INT goes down and is
  // RESTRICT, INT to BIGINT goes up and is ENLARGE.
  ast::Prim_subtype_t kind =
      a > b ? ast::TOK_PRIM_CAST_RESTRICT : (a < b ? ast::TOK_PRIM_CAST_ENLARGE : ast::TOK_PRIM_CAST_ADJUST);
  ast::assert_(a < CAST_TABLE_SIZE && b < CAST_TABLE_SIZE);
  const quarn::Instrcode_t code = G_SQL_DATATYPE_CAST_INSTRUCTION_CODE[a][b];
  if (code == 0) return {};
  if (Is_same_type_cast_code(code)) {
    ast::assert_(a == b);
    return {ast::TOK_PRIM_CAST_COPY, code, b, 0, 0, false};
  }
  if (b == quarn::REGEXPLIKE) quarn::Panic("assign or cast to REGEXPLIKE unexpected and not allowed");
  const uint16_t p = Slot_precision(target), s = Slot_scale(target);
  const bool f = Slot_fixlen(target);
  // Equal types that get this far are the three with a size. NUMERIC(10,2) to NUMERIC(10,2) is a
  // COPY, while NUMERIC(10,2) to NUMERIC(12,2) keeps code 388 and the kind ADJUST.
  if (a == b) {
    if (a != quarn::VARBINARY && a != quarn::VARCHAR && a != quarn::NUMERIC) quarn::Panic("impossible");
    if (p == Slot_precision(source) && s == Slot_scale(source) && f == Slot_fixlen(source)) {
      return {ast::TOK_PRIM_CAST_COPY, code, b, p, s, f};
    }
  }
  return {kind, code, b, p, s, f};
}

// Tells how a cast between number types treats lost fractional digits, for numeric_chain_stays to
// compare. MONEY rounds on its way to an integer while NUMERIC and FLOAT truncate: 2.9 becomes 3
// from MONEY and 2 from NUMERIC. The is_int test has only an upper bound and relies on the
// assertion for the lower one.
rounding_mode_t get_cast_rounding_mode(Datatype_t source, Datatype_t target) {
  ast::assert_(source >= quarn::TINYINT && source <= quarn::FLOAT && target >= quarn::TINYINT &&
               target <= quarn::FLOAT);
  auto is_int = [](Datatype_t t) { return t <= quarn::BIGINT; };
  if (is_int(source)) return ROUNDING_NONE;
  if (target == quarn::FLOAT) return ROUNDING_NONE;
  if (source == quarn::MONEY) return target == quarn::NUMERIC || is_int(target) ? ROUNDING_ROUND : ROUNDING_NONE;
  // NUMERIC, FLOAT (and the parse-time codes between, which never occur)
  return is_int(target) ? ROUNDING_TRUNCATE : ROUNDING_ROUND;
}

// Works in place and removes at most one middle cast per call. The explicit walk calls it after
// the operand has been walked, so inner casts are handled before outer ones. The node must already
// have its slot, subtype and code.
void simplify_CAST(Token_primary* node) {
  if (!node->Is(ast::TOK_PRIM_CAST)) return;
  if (node->Prim_subtype == ast::TOK_PRIM_CAST_COPY) {
    take_over(node, node->Prim_left);
    return;
  }
  Token_primary* middle = node->Prim_left;
  if (middle == nullptr || !middle->Is(ast::TOK_PRIM_CAST)) return;
  Token_primary* x = middle->Prim_left;
  const shape_t A = shape_of(*x->Prim_dataslot), B = shape_of(*middle->Prim_dataslot),
                C = shape_of(*node->Prim_dataslot);
  if (A.fam == FAM_NONE || B.fam == FAM_NONE || C.fam == FAM_NONE) return;
  bool stays;
  if (A.fam == FAM_NUMBER && B.fam == FAM_NUMBER && C.fam == FAM_NUMBER) {
    stays = numeric_chain_stays(*x->Prim_dataslot, *middle->Prim_dataslot, *node->Prim_dataslot);
  } else if (A.fam == FAM_TEXT && B.fam == FAM_TEXT && node->Prim_subtype == ast::TOK_PRIM_CAST_ENLARGE) {
    // Text to text and then up to a higher datatype: the middle matters only if it is too short
    // for all the source text. Lengths 10 and 20 let it go, 10 and 4 do not.
    stays = B.p < A.p;
  } else if (A.fam == FAM_TEXT && B.fam == FAM_TEXT && C.fam == FAM_TEXT && A.f == B.f && B.f == C.f) {
    // For text throughout with the same fixed-length flag, lengths 10, 4, 8 keep the middle, since
    // it cuts more than the outer cast. With 10, 6, 4 the outer limit is the tighter one and the
    // middle adds nothing.
    stays = B.p < A.p && B.p < C.p;
  } else {
    // Mixed families, dates and binaries stay, because the middle conversion may change the value
    // or its form.
    stays = true;
  }
  if (stays) return;
  const Cast_analysis ca = cast_analysis(*x->Prim_dataslot, *node->Prim_dataslot);
  // Nothing has been changed up to here, so returning leaves a valid chain.
  if (ca.Kind == ast::TOK_PRIM_CAST_ILLEGAL) return;
  // The outer cast leads back to the source's type: SMALLINT to INT to SMALLINT does not stay, the
  // direct pair is code 226, and the node becomes x itself.
  if (ca.Kind == ast::TOK_PRIM_CAST_COPY) {
    middle->Prim_instruction_code = 0;
    middle->Prim_dataslot = nullptr;
    take_over(node, x);
    return;
  }
  // The node now casts x directly and keeps its own slot, which already has the final type. Code
  // and subtype must follow the new source: for TINYINT to INT to BIGINT, 265 (INT to BIGINT) is
  // replaced by 191 (TINYINT to BIGINT).
  node->Prim_left = x;
  middle->Prim_instruction_code = 0;
  middle->Prim_dataslot = nullptr;
  node->Prim_subtype = ca.Kind;
  node->Prim_instruction_code = ca.Code;
  node->Prim_sql_datatype = static_cast<Datatype_t>(0);
  node->Prim_sql_precision = 0;
  node->Prim_sql_scale = 0;
  node->Prim_sql_fixlen_flag = false;
}

IDataslot* Decorator::New_result_slot(Datatype_t t, uint16_t precision, uint16_t scale, bool fixlen) {
  return Own(data::Dataslot_XXX_NULL_new(quarn::KIND_TMP, t, precision, scale, fixlen));
}

// The operand is walked first because the analysis reads its slot. The right child, if present, is
// the style for a date conversion, and is dropped when the node remains a plain cast.
Err Decorator::walk_Token_primary_EXPLICIT_CAST_and_simplify(Token_primary* node) {
  ast::assert_(node->Prim_left != nullptr);
  if (Err e = walk_Token_primary_and_simplify(node->Prim_left)) return e;
  if (node->Prim_right != nullptr) {
    if (Err e = walk_Token_primary_and_simplify(node->Prim_right)) return e;
  }
  Token_primary* operand = node->Prim_left;
  const Datatype_t target = node->Prim_sql_datatype;
  // Text cast to text keeps the operand's collation and its strength; text made from another type
  // gets the server default.
  if (target == quarn::VARCHAR) {
    if (operand->Prim_dataslot->Datatype() == quarn::VARCHAR) {
      node->Prim_collation_strength = operand->Prim_collation_strength;
      node->Prim_collation = operand->Prim_collation;
    } else {
      node->Prim_collation_strength = quarn::COLLSTRENGTH_DEFAULT;
      node->Prim_collation = Server_default_collation;
    }
  }
  // The slot is made before the analysis, which reads the target's precision, scale and
  // fixed-length flag from it.
  node->Prim_dataslot =
      New_result_slot(target, node->Prim_sql_precision, node->Prim_sql_scale, node->Prim_sql_fixlen_flag);
  const Cast_analysis ca = cast_analysis(*operand->Prim_dataslot, *node->Prim_dataslot);
  if (ca.Kind == ast::TOK_PRIM_CAST_ILLEGAL) return illegal_cast(operand->Prim_dataslot->Datatype(), target);
  node->Prim_subtype = ca.Kind;
  node->Prim_instruction_code = ca.Code;
  if (Err e = transform_DATETIME_CAST_to_SYSFUNC_CONVERT(node)) return e;
  // The transform may have turned the node into a CONVERT call, which has no left operand, so the
  // test must come after it.
  if (node->Is(ast::TOK_PRIM_CAST)) {
    node->Prim_right = nullptr;
    simplify_CAST(node);
  }
  return nullptr;
}

// Rewrites a cast in place when its code is one of six text and date pairs; any other cast only
// loses its style. Afterwards the operand and the style sit in Prim_listexpr, Prim_left and
// Prim_right are null, and the type is no longer TOK_PRIM_CAST, so callers must test the type
// before treating the node as a cast.
Err Decorator::transform_DATETIME_CAST_to_SYSFUNC_CONVERT(Token_primary* node) {
  quarn::Instrcode_t convert_code = 0;
  int32_t default_style = 0;
  bool to_text = false;
  switch (node->Prim_instruction_code) {
    // Text to DATE, TIME and DATETIME keep the default style 0; the reverse casts below use 121.
    case 99: convert_code = 124; break;
    case 100: convert_code = 125; break;
    case 101: convert_code = 126; break;
    case 470: convert_code = 503, default_style = 121, to_text = true; break;
    case 521: convert_code = 549, default_style = 121, to_text = true; break;
    case 570: convert_code = 625, default_style = 121, to_text = true; break;
    default: node->Prim_right = nullptr; return nullptr;
  }
  node->Prim_instruction_code = convert_code;
  node->Prim_type = ast::TOK_PRIM_SYSFUNC;
  node->Prim_subtype = ast::TOK_PRIM_SYSFUNC_SUB;
  node->Prim_sysfunc_descr = ast::SYSFUNC_DESCR_CONVERT;
  node->Prim_name = lex::LEXEME_KEYWORD_CONVERT.Lex_word;
  if (to_text) {
    node->Prim_collation_strength = quarn::COLLSTRENGTH_DEFAULT;
    node->Prim_collation = Server_default_collation;
  }
  Token_primary* style = node->Prim_right;
  if (style != nullptr) {
    if (style->Prim_dataslot->Datatype() != quarn::INT) {
      // This builder calls the transform again on the new cast. The recursion ends there, as none
      // of the six codes has INT as its target. A style with no cast to INT, such as a DATE, comes
      // back as an error.
      auto [cast, err] = Token_primary_IMPLICIT_CAST_EQUALIZE_new_with_Dataslot(style, quarn::INT);
      if (err) return err;
      style = cast;
    }
  } else {
    style = Create_TOK_PRIM_LITERAL_NUMBER_INTEGRAL(default_style);
    style->Tok_batch_line = node->Tok_batch_line;
    // The literal is created after the operands were walked, so its slot is filled by hand: a
    // leaf, marked as holding a value, with the default style in it.
    auto slot = std::make_unique<data::INT>(quarn::KIND_RO_LEAF);
    slot->Set_value_state();
    slot->data_val = default_style;
    style->Prim_dataslot = Own(std::move(slot));
  }
  node->Prim_listexpr = {node->Prim_left, style};
  auto [lang, err] = new_syslanguage_node(node->Tok_batch_line);
  if (err) return err;
  node->Prim_syslanguage = lang;
  node->Prim_left = nullptr;
  node->Prim_right = nullptr;
  return nullptr;
}

// Makes a new node for the current language variable on each call and walks it like any other
// expression, which gives it its slot.
ast::Prim_result Decorator::new_syslanguage_node(lex::Coord_t at) {
  Token_primary* lang = Create_TOK_PRIM_VARIABLE(lex::LEXEME_SYSVAR_CURRENT_LANGUAGE);
  lang->Tok_batch_line = at;
  if (Err e = walk_Token_primary_and_simplify(lang)) return {nullptr, e};
  ast::assert_(lang->Prim_dataslot->Datatype() == quarn::SYSLANGUAGE);
  return {lang, nullptr};
}

// The caller names only a type, so the result's size must be derived from the source type. The
// types must differ. The result may be a CONVERT call instead of a cast, as for VARCHAR to DATE.
ast::Prim_result Decorator::Token_primary_IMPLICIT_CAST_EQUALIZE_new_with_Dataslot_no_simplify(Token_primary* node,
                                                                                              Datatype_t target) {
  const Datatype_t from = node->Prim_dataslot->Datatype();
  ast::assert_(from != target);
  const ast::Prim_subtype_t kind = from > target ? ast::TOK_PRIM_CAST_RESTRICT : ast::TOK_PRIM_CAST_ENLARGE;
  const quarn::Instrcode_t code = G_SQL_DATATYPE_CAST_INSTRUCTION_CODE[from][target];
  if (code == 0) return {nullptr, illegal_cast(from, target)};
  if (Is_same_type_cast_code(code)) quarn::Panic("impossible");
  uint16_t p = 0, s = 0;
  bool shaped = true;
  switch (target) {
    case quarn::VARBINARY:
      if (from == quarn::VOID) p = 1; else shaped = false;
      break;
    case quarn::VARCHAR:
      switch (from) {
        case quarn::VOID: case quarn::BIT: p = 1; break;
        // One more than the digits NUMERIC gets below, which leaves room for a sign: INT has 10
        // digits and needs 11 characters.
        case quarn::TINYINT: p = 4; break;
        case quarn::SMALLINT: p = 6; break;
        case quarn::INT: p = 11; break;
        case quarn::BIGINT: p = 20; break;
        default: shaped = false;
      }
      break;
    case quarn::NUMERIC:
      switch (from) {
        case quarn::VOID: case quarn::BIT: p = 1; break;
        case quarn::TINYINT: p = 3; break;
        case quarn::SMALLINT: p = 5; break;
        case quarn::INT: p = 10; break;
        case quarn::BIGINT: p = 19; break;
        case quarn::MONEY: p = 19, s = 4; break;
        default: shaped = false;
      }
      break;
    default: break;
  }
  // A pair can have a cast code and still be refused because the source type alone does not fix a
  // size: FLOAT to NUMERIC has code 426 but no precision to choose.
  if (!shaped) return {nullptr, illegal_cast(from, target)};
  Token_primary* cast = New_token_primary(ast::TOK_PRIM_CAST, kind, lex::LEXEME_KEYWORD_CAST);
  cast->Tok_batch_line = node->Tok_batch_line;
  cast->Prim_status = ast::STATUS_COMPLETE;
  cast->Prim_instruction_code = code;
  cast->Prim_collation_strength = quarn::COLLSTRENGTH_DEFAULT;
  if (target == quarn::VARCHAR) cast->Prim_collation = Server_default_collation;
  cast->Prim_dataslot = New_result_slot(target, p, s, false);
  cast->Prim_left = node;
  if (Err e = transform_DATETIME_CAST_to_SYSFUNC_CONVERT(cast)) return {nullptr, e};
  return {cast, nullptr};
}

ast::Prim_result Decorator::Token_primary_IMPLICIT_CAST_EQUALIZE_new_with_Dataslot(Token_primary* node,
                                                                                   Datatype_t target) {
  auto [cast, err] = Token_primary_IMPLICIT_CAST_EQUALIZE_new_with_Dataslot_no_simplify(node, target);
  if (err) return {nullptr, err};
  if (cast->Is(ast::TOK_PRIM_CAST)) simplify_CAST(cast);
  return {cast, nullptr};
}

namespace {

// EXACT_NEW_SLOT gives the cast a slot of its own. The other two make it write into the caller's
// target slot; they differ when nothing needs converting, where EXACT_TO_TARGET returns the
// operand unchanged and COPY_OR_EXACT_TO_TARGET still builds a copying node.
enum exact_mode_t { EXACT_NEW_SLOT, EXACT_TO_TARGET, COPY_OR_EXACT_TO_TARGET };

}  // namespace

// The three exact builders differ in the result slot (new, or the target
// itself), in what a COPY gives and in the final simplification.
static ast::Prim_result exact_cast(Decorator& d, Token_primary* node, IDataslot* target, exact_mode_t mode) {
  const Cast_analysis ca = cast_analysis(*node->Prim_dataslot, *target);
  if (ca.Kind == ast::TOK_PRIM_CAST_ILLEGAL) {
    return {nullptr, illegal_cast(node->Prim_dataslot->Datatype(), target->Datatype())};
  }
  // The returned operand keeps its own slot, so with EXACT_TO_TARGET the target is not tied to the
  // result in this case.
  if (ca.Kind == ast::TOK_PRIM_CAST_COPY && mode != COPY_OR_EXACT_TO_TARGET) return {node, nullptr};
  Token_primary* cast = d.New_token_primary(ast::TOK_PRIM_CAST, ca.Kind, lex::LEXEME_KEYWORD_CAST);
  cast->Tok_batch_line = node->Tok_batch_line;
  cast->Prim_status = ast::STATUS_COMPLETE;
  cast->Prim_instruction_code = ca.Code;
  cast->Prim_left = node;
  cast->Prim_dataslot = mode == EXACT_NEW_SLOT
                            ? d.New_result_slot(ca.Datatype, ca.Precision, ca.Scale, ca.Fixlen_flag)
                            : target;
  if (target->Datatype() == quarn::VARCHAR) {
    if (node->Prim_dataslot->Datatype() == quarn::VARCHAR) {
      // A text operand must have its collation settled before it is cast.
      ast::assert_(!node->Prim_collation.empty());
      cast->Prim_collation_strength = node->Prim_collation_strength;
      cast->Prim_collation = node->Prim_collation;
    } else {
      cast->Prim_collation_strength = quarn::COLLSTRENGTH_DEFAULT;
      cast->Prim_collation = d.Server_default_collation;
    }
  }
  if (Err e = d.transform_DATETIME_CAST_to_SYSFUNC_CONVERT(cast)) return {nullptr, e};
  // Simplifying a COPY node would replace it by its operand and that operand's slot, and the value
  // would no longer reach the target. So only casts with a new slot are simplified.
  if (mode == EXACT_NEW_SLOT && cast->Is(ast::TOK_PRIM_CAST)) simplify_CAST(cast);
  return {cast, nullptr};
}

ast::Prim_result Decorator::Token_primary_IMPLICIT_CAST_EXACT_new_with_Dataslot(Token_primary* node,
                                                                                IDataslot* target) {
  return exact_cast(*this, node, target, EXACT_NEW_SLOT);
}

ast::Prim_result Decorator::Token_primary_COPY_or_CAST_EXACT_new_to_target_dataslot(Token_primary* node,
                                                                                    IDataslot* target) {
  return exact_cast(*this, node, target, COPY_OR_EXACT_TO_TARGET);
}

ast::Prim_result Decorator::Token_primary_CAST_EXACT_new_to_target_dataslot(Token_primary* node,
                                                                            IDataslot* target) {
  return exact_cast(*this, node, target, EXACT_TO_TARGET);
}

Token_primary* Decorator::Token_primary_SYSFUNC_FIT_NO_TRUNCATE_VARBINARY_new_with_Dataslot(Token_primary* node,
                                                                                            uint16_t precision) {
  ast::assert_(node->Prim_dataslot->Datatype() == quarn::VARBINARY);
  // A value of precision 8 already fits 16 and passes through unwrapped; 16 into 8 gets the
  // function node.
  if (precision >= Slot_precision(*node->Prim_dataslot)) return node;
  Token_primary* fit = New_token_primary(ast::TOK_PRIM_SYSFUNC, ast::TOK_PRIM_SYSFUNC_SUB,
                                         lex::LEXEME_DISPLAYWORD_FIT_NO_TRUNCATE_VARBINARY);
  fit->Tok_batch_line = node->Tok_batch_line;
  fit->Prim_status = ast::STATUS_COMPLETE;
  fit->Prim_sysfunc_descr = ast::SYSFUNC_DESCR_FIT_NO_TRUNCATE_VARBINARY;
  fit->Prim_instruction_code = 69;
  fit->Prim_dataslot = New_result_slot(quarn::VARBINARY, precision, 0, false);
  fit->Prim_listexpr = {node};
  return fit;
}

Token_primary* Decorator::Token_primary_SYSFUNC_FIT_NO_TRUNCATE_VARCHAR_new_with_Dataslot(Token_primary* node,
                                                                                          uint16_t precision,
                                                                                          bool fixlen) {
  ast::assert_(node->Prim_dataslot->Datatype() == quarn::VARCHAR);
  const uint16_t p = Slot_precision(*node->Prim_dataslot);
  const bool f = Slot_fixlen(*node->Prim_dataslot);
  // Varying text may go unwrapped into an equal or longer varying type, 10 into 20. Once fixed
  // length is involved, both flag and length must match: fixed 10 into fixed 20 is wrapped, and so
  // is varying 10 into fixed 10.
  if ((f == fixlen && p == precision) || (!f && !fixlen && precision >= p)) return node;
  Token_primary* fit = New_token_primary(ast::TOK_PRIM_SYSFUNC, ast::TOK_PRIM_SYSFUNC_SUB,
                                         lex::LEXEME_DISPLAYWORD_FIT_NO_TRUNCATE_VARCHAR);
  fit->Tok_batch_line = node->Tok_batch_line;
  fit->Prim_status = ast::STATUS_COMPLETE;
  fit->Prim_sysfunc_descr = ast::SYSFUNC_DESCR_FIT_NO_TRUNCATE_VARCHAR;
  fit->Prim_instruction_code = 129;
  fit->Prim_dataslot = New_result_slot(quarn::VARCHAR, precision, 0, fixlen);
  fit->Prim_listexpr = {node};
  // The wrapper stands in for the operand in later typing, so it carries the operand's collation
  // and strength.
  fit->Prim_collation_strength = node->Prim_collation_strength;
  fit->Prim_collation = node->Prim_collation;
  return fit;
}

}  // namespace deco
