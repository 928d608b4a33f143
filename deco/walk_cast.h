// The cast table and the analysis of one cast between two value slots.
//
// Every conversion, written (CAST, CONVERT) or put in by the decorator,
// reads G_SQL_DATATYPE_CAST_INSTRUCTION_CODE: [source][target] is the
// machine's instruction for the cast, 0 where no such cast exists.
// cast_analysis reads only datatypes and declared shapes, never values.
#pragma once

#include <array>
#include <cstdint>

#include "ast/parser_base.h"
#include "quarn/dataslot.h"
#include "quarn/datatype.h"
#include "quarn/instr.h"

namespace deco {

inline constexpr int CAST_TABLE_SIZE = 30;
using Cast_table_t = std::array<std::array<quarn::Instrcode_t, CAST_TABLE_SIZE>, CAST_TABLE_SIZE>;
extern const Cast_table_t G_SQL_DATATYPE_CAST_INSTRUCTION_CODE;

// Whether a code of the table copies a value of one datatype unchanged.
bool Is_same_type_cast_code(quarn::Instrcode_t code);

struct Cast_analysis {
  ast::Prim_subtype_t Kind = ast::TOK_PRIM_CAST_ILLEGAL;
  quarn::Instrcode_t Code = 0;
  quarn::Datatype_t Datatype = static_cast<quarn::Datatype_t>(0);
  uint16_t Precision = 0;
  uint16_t Scale = 0;
  bool Fixlen_flag = false;
};
Cast_analysis cast_analysis(const quarn::IDataslot& source, const quarn::IDataslot& target);

// What a numeric cast does to the digits the target cannot hold.
using rounding_mode_t = uint8_t;
inline constexpr rounding_mode_t ROUNDING_NONE = 0;
inline constexpr rounding_mode_t ROUNDING_ROUND = 1;
inline constexpr rounding_mode_t ROUNDING_TRUNCATE = 2;
// Defined for TINYINT ... FLOAT only (asserted).
rounding_mode_t get_cast_rounding_mode(quarn::Datatype_t source, quarn::Datatype_t target);

// A slot's declared shape: precision of VARBINARY, VARCHAR and NUMERIC,
// scale of NUMERIC, the fixed-length flag of VARCHAR; 0 elsewhere.
uint16_t Slot_precision(const quarn::IDataslot& s);
uint16_t Slot_scale(const quarn::IDataslot& s);
bool Slot_fixlen(const quarn::IDataslot& s);

// Collapses a COPY cast, or a cast of a cast, in place (see walk_cast.cpp).
void simplify_CAST(ast::Token_primary* node);

}  // namespace deco
