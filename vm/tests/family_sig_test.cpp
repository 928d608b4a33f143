// The operand signatures of the text, binary, decimal, float, date, random
// and catalogue blocks, written out here a second time from the blocks'
// own tables, against the instruction table and the machine's handlers.
#include <gtest/gtest.h>

#include <map>

#include "vm/instr_info.h"
#include "vm/sigwords.h"

namespace {

using vm::Make_opsig;
using vm::Opkind;
using vm::Opsig;

// Maps each code to its operand kinds, the result first and the inputs after it in order. Codes
// are plain numbers, so an instruction that moves in the enumeration shows up as a mismatch. A
// code left out of the map is taken to have no handler.
std::map<int, Opsig> Expected() {
  std::map<int, Opsig> m;
  // Assigns, so a later put for the same code replaces the earlier one. Code 437 below relies on
  // this.
  auto put = [&](int code, std::initializer_list<Opkind> k) { m[code] = Make_opsig(k); };
  const Opkind BOOL = S(BOOLEAN), INT = S(INT), VC = S(VARCHAR), VB = S(VARBINARY), LANG = S(SYSLANGUAGE),
               COLL = S(SYSCOLLATOR), FLT = S(FLOAT);

  // VARBINARY, 49 to 74.
  put(49, {VB, VB, VB});
  for (int c = 50; c <= 55; c++) put(c, {BOOL, VB, VB});
  put(56, {BOOL, VB});
  put(57, {BOOL, VB});
  put(58, {BOOL, VB, L(VARBINARY)});
  put(59, {BOOL, VB, L(VARBINARY)});
  put(60, {VB, C(VARBINARY)});
  put(61, {VB, VB});
  put(62, {S(BIT), VB});
  put(63, {S(TINYINT), VB});
  put(64, {S(SMALLINT), VB});
  put(65, {INT, VB});
  put(66, {S(BIGINT), VB});
  put(67, {INT, VB});
  put(68, {INT, VB});
  put(69, {VB, VB});
  put(70, {VB, VB, VB});
  put(71, {VB, BOOL, VB, VB});
  put(72, {VB, INT, L(VARBINARY)});
  put(73, {VB, L(VARBINARY)});
  put(74, {VC, VB});

  // VARCHAR, 75 to 134 (99 to 101 have none).
  put(75, {VC, VC, VC});
  // Text comparisons take a collator as their last operand; the binary ones at 50 to 55 have none.
  for (int c = 76; c <= 81; c++) put(c, {BOOL, VC, VC, COLL});
  put(82, {BOOL, VC, S(REGEXPLIKE), COLL});
  put(83, {BOOL, VC, S(REGEXPLIKE), COLL});
  put(84, {BOOL, VC});
  put(85, {BOOL, VC});
  put(86, {BOOL, VC, L(VARCHAR), COLL});
  put(87, {BOOL, VC, L(VARCHAR), COLL});
  put(88, {VC, C(VARCHAR)});
  put(89, {LANG, VC});
  put(90, {VC, VC});
  put(91, {S(BIT), VC});
  put(92, {S(TINYINT), VC});
  put(93, {S(SMALLINT), VC});
  put(94, {INT, VC});
  put(95, {S(BIGINT), VC});
  put(96, {S(MONEY), VC});
  put(97, {S(NUMERIC), VC});
  put(98, {FLT, VC});
  // Continues from 98: codes 99 to 101 get no entry, and the test then expects holes there.
  put(102, {S(REGEXPLIKE), VC, VC});
  for (int c = 103; c <= 106; c++) put(c, {INT, VC});
  put(107, {VC, INT});
  put(108, {VC, INT});
  for (int c = 109; c <= 113; c++) put(c, {VC, VC});
  put(114, {VC, INT});
  for (int c = 115; c <= 117; c++) put(c, {VC, VC, INT});
  put(118, {VC, VC, INT, INT, VC});
  put(119, {VC, VC, INT, INT});
  put(120, {INT, VC, VC, INT, COLL});
  put(121, {VC, VC, VC, VC, COLL});
  put(122, {BOOL, VC, VC, INT, COLL});
  put(123, {VC, L(VARCHAR)});
  put(124, {S(DATE), VC, INT, LANG});
  put(125, {S(TIME), VC, INT, LANG});
  put(126, {S(DATETIME), VC, INT, LANG});
  put(127, {INT, VC, LANG});
  put(128, {INT, VC});
  put(129, {VC, VC});
  put(130, {VC, VC, VC});
  put(131, {VC, BOOL, VC, VC});
  put(132, {VC, INT, L(VARCHAR)});
  put(133, {VC, L(VARCHAR)});
  put(134, {VC, VC});

  // MONEY, NUMERIC, FLOAT: positions 0 to 37 of each block.
  struct Block {
    // Code of position 0. The bases lie 38 apart (327, 365, 403), which is exactly the number of
    // shared positions.
    int base;
    quarn::Datatype_t t;
  };
  for (Block b : {Block{327, quarn::MONEY}, Block{365, quarn::NUMERIC}, Block{403, quarn::FLOAT}}) {
    const Opkind T{vm::OP_SLOT, b.t}, LT{vm::OP_LIST, b.t}, CT{vm::OP_CASE, b.t};
    // MONEY and NUMERIC use base plus position throughout. FLOAT has instructions of its own at
    // 434 to 451, so its positions from 31 on continue at 452: position 31 is code 358 for MONEY
    // but 452 for FLOAT, and position 37 is 458.
    auto at = [&](int pos) { return pos <= 30 ? b.base + pos : (b.t == quarn::FLOAT ? 452 + pos - 31 : b.base + pos); };
    put(at(0), {T, T});
    for (int p = 1; p <= 4; p++) put(at(p), {T, T, T});
    for (int p = 5; p <= 10; p++) put(at(p), {BOOL, T, T});
    put(at(11), {BOOL, T});
    put(at(12), {BOOL, T});
    put(at(13), {BOOL, T, LT});
    put(at(14), {BOOL, T, LT});
    put(at(15), {T, CT});
    put(at(16), {VC, T});
    put(at(17), {S(BIT), T});
    put(at(18), {S(TINYINT), T});
    put(at(19), {S(SMALLINT), T});
    put(at(20), {INT, T});
    // The cast targets are the same for the three types, so each block also has a cast to its own
    // type: code 349 is MONEY to MONEY.
    put(at(21), {S(BIGINT), T});
    put(at(22), {S(MONEY), T});
    put(at(23), {S(NUMERIC), T});
    put(at(24), {FLT, T});
    for (int p = 25; p <= 28; p++) put(at(p), {T, T});
    put(at(29), {T, T, FLT});
    put(at(30), {T, T, INT, INT});
    put(at(31), {VC, T, VC, LANG});
    put(at(32), {INT, T});
    put(at(33), {T, T, T});
    put(at(34), {T, BOOL, T, T});
    put(at(35), {T, INT, LT});
    put(at(36), {T, LT});
    put(at(37), {VC, T});
  }
  for (int c = 434; c <= 446; c++) put(c, {FLT, FLT});
  // Must come after the loop, which has just given 437 a single input; this one takes two.
  put(437, {FLT, FLT, FLT});
  // Result slot alone, with no input, as for 450.
  put(447, {FLT});
  put(448, {FLT, FLT});
  put(449, {FLT, FLT});
  put(450, {FLT});
  put(451, {VC, FLT, INT, INT});

  // DATE, TIME, DATETIME (470, 521, 570 have none).
  struct Dblock {
    // The eleven codes from here have the same form for the three types. The next one, cmp + 11,
    // is the hole: 459 + 11 = 470, and likewise 521 and 570.
    int cmp;  // first comparison
    quarn::Datatype_t t;
  };
  for (Dblock b : {Dblock{459, quarn::DATE}, Dblock{510, quarn::TIME}, Dblock{559, quarn::DATETIME}}) {
    const Opkind T{vm::OP_SLOT, b.t};
    for (int c = b.cmp; c < b.cmp + 6; c++) put(c, {BOOL, T, T});
    put(b.cmp + 6, {BOOL, T});
    put(b.cmp + 7, {BOOL, T});
    put(b.cmp + 8, {BOOL, T, Opkind{vm::OP_LIST, b.t}});
    put(b.cmp + 9, {BOOL, T, Opkind{vm::OP_LIST, b.t}});
    put(b.cmp + 10, {T, Opkind{vm::OP_CASE, b.t}});
  }
  const Opkind D = S(DATE), TM = S(TIME), DT = S(DATETIME);
  put(471, {D, D});
  put(472, {DT, D});
  // The form result, INT, value covers five codes for DATE, six for TIME from 524, and eleven for
  // DATETIME from 574.
  for (int c = 473; c <= 477; c++) put(c, {D, INT, D});
  for (int c = 478; c <= 485; c++) put(c, {INT, D, D});
  for (int c = 486; c <= 490; c++) put(c, {INT, D});
  put(491, {INT, D, LANG});
  put(492, {INT, D, LANG});
  put(493, {VC, D});
  put(494, {VC, D});
  put(495, {VC, D, LANG});
  put(496, {VC, D});
  put(497, {VC, D});
  put(498, {VC, D, LANG});
  put(499, {VC, D, LANG});
  put(500, {D, D, INT});
  put(501, {D, D, INT});
  put(502, {VC, D, VC, LANG});
  put(503, {VC, D, INT, LANG});
  put(504, {D, INT, INT, INT});
  put(505, {D, D, D});
  put(506, {D, BOOL, D, D});
  put(507, {D, INT, L(DATE)});
  put(508, {D, L(DATE)});
  put(509, {VC, D});
  put(522, {TM, TM});
  put(523, {DT, TM});
  for (int c = 524; c <= 529; c++) put(c, {TM, INT, TM});
  for (int c = 530; c <= 535; c++) put(c, {INT, TM, TM});
  for (int c = 536; c <= 541; c++) put(c, {INT, TM});
  for (int c = 542; c <= 547; c++) put(c, {VC, TM});
  put(548, {VC, TM, VC, LANG});
  put(549, {VC, TM, INT, LANG});
  put(550, {TM, L(INT)});
  put(551, {TM, TM, TM});
  put(552, {TM, BOOL, TM, TM});
  put(553, {TM, INT, L(TIME)});
  put(554, {TM, L(TIME)});
  put(555, {VC, TM});
  // Codes 556 to 558 already give a DATETIME, although the DATETIME comparisons start at 559.
  put(556, {DT, D, TM});
  put(557, {DT, DT, INT});
  put(558, {DT, DT, INT});
  put(571, {D, DT});
  put(572, {TM, DT});
  put(573, {DT, DT});
  for (int c = 574; c <= 584; c++) put(c, {DT, INT, DT});
  for (int c = 585; c <= 595; c++) put(c, {INT, DT, DT});
  for (int c = 596; c <= 600; c++) put(c, {INT, DT});
  put(601, {INT, DT, LANG});
  put(602, {INT, DT, LANG});
  for (int c = 603; c <= 608; c++) put(c, {INT, DT});
  put(609, {VC, DT});
  put(610, {VC, DT});
  put(611, {VC, DT, LANG});
  put(612, {VC, DT});
  put(613, {VC, DT});
  put(614, {VC, DT, LANG});
  put(615, {VC, DT, LANG});
  for (int c = 616; c <= 621; c++) put(c, {VC, DT});
  put(622, {DT, DT, INT});
  put(623, {DT, DT, INT});
  put(624, {VC, DT, VC, LANG});
  put(625, {VC, DT, INT, LANG});
  put(626, {DT, L(INT)});
  put(627, {DT, L(INT)});
  // Takes no input, so the signature is the result alone.
  put(628, {DT});
  put(629, {DT, DT});
  put(630, {DT, DT, DT});
  put(631, {DT, BOOL, DT, DT});
  put(632, {DT, INT, L(DATETIME)});
  put(633, {DT, L(DATETIME)});
  put(634, {VC, DT});

  // Random values and catalogue lookups (647 has none).
  const Opkind BI = S(BIGINT);
  put(635, {VC, INT, INT});
  put(636, {INT, INT, INT});
  put(637, {BI, BI, BI});
  put(638, {S(NUMERIC), INT, INT});
  put(639, {FLT, FLT, FLT});
  put(640, {D, D, D});
  put(641, {VC, BI});
  put(642, {BI, VC});
  put(643, {VC, BI});
  put(644, {BI, VC});
  put(645, {VC, BI, BI});
  put(646, {BI, BI, VC});
  put(648, {BI, VC, VC, VC, VC});
  put(649, {VC, BI, BI});
  put(650, {BI, BI, VC});
  return m;
}

TEST(Family_signatures, every_code_of_the_blocks_has_the_blocks_operands) {
  const auto expected = Expected();
  int checked = 0;
  // First code of each checked range. Codes 135 to 326 belong to none of them, so an entry put
  // there would not be looked at.
  for (int c : {49, 327, 459, 635}) {
    const int last = c == 49 ? 134 : c == 327 ? 458 : c == 459 ? 634 : 650;
    for (int code = c; code <= last; code++) {
      const vm::Instr_info& info = vm::Get_instr_info(static_cast<quarn::Instrcode_t>(code));
      auto it = expected.find(code);
      // A missing entry is a claim too: the instruction table must mark that code as a hole.
      if (it == expected.end()) {
        EXPECT_EQ(info.Status, vm::INSTR_STATUS_HOLE) << "code " << code << " has no handler in its block";
        continue;
      }
      // Fatal, unlike the signature checks: a code without a handler ends the test here, while a
      // wrong signature is reported and the loop goes on, so one run lists the mismatches
      // together.
      ASSERT_EQ(info.Status, vm::INSTR_STATUS_HANDLED) << "code " << code;
      EXPECT_TRUE(info.Signature == it->second)
          << "code " << code << " " << info.Name << ": table " << vm::String(info.Signature) << ", block "
          << vm::String(it->second);
      // The table and the handler are each compared with the map, so a change made in just one of
      // them fails.
      EXPECT_TRUE(vm::Handler_signature(static_cast<quarn::Instrcode_t>(code)) == it->second) << "code " << code;
      checked++;
    }
  }
  // 86 text and binary codes less 3 holes, 132 decimal and float, 176
  // date and time less 3 holes, 16 random and catalogue less 1 hole.
  EXPECT_EQ(checked, 83 + 132 + 173 + 15);
}

}  // namespace
