// The LIKE matcher: patterns compiled once into segments, matched many times.
//
// A pattern compiles (Parse_likexp) into at most 30 segments, of which at
// most 5 are '%' runs: literals, runs of '_', one-character sets (with
// ranges ordered by the collation) and '%' runs.  Match then walks the
// subject under a collator, so a case- or accent-insensitive collation makes
// LIKE insensitive the same way.  Counts are in characters (code points of
// our own decoder: an invalid byte is one character); trailing blanks are
// cut from the pattern and from every subject.
//
// Invariants:
// 1. Every segment but '%' matches a fixed number of characters, known
//    from the pattern.  That is why Match never backtracks: the tail after
//    the last '%' is matched once at the end of the subject, and every '%'
//    keeps the first place where the series after it matches.
// 2. Two literal segments are never adjacent: compilation joins them (with
//    NFC at the joint), so each literal costs one comparison.
// 3. After Parse_likexp a bundle is compiled, empty (blank pattern) or
//    failed (invalid or too complex; no segments), and is only read from
//    then on.  Copies share their segments, which never change, so one
//    bundle may be matched by several threads at once.
//
// Failures are plain errors (platform::Perr) with a text only: too many
// segments, or too many '%'.  An invalid set ('[' at the end, "[]") is no
// error: the bundle is failed and matches nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/perr.h"
#include "quarn/collation.h"

namespace like {

enum Lx_type_t : int64_t {
  LX_TYPE_STRING = 1,               // lx_rune_count characters equal to lx_string
  LX_TYPE_N_CHARS = 2,              // exactly lx_rune_count characters (a run of '_')
  LX_TYPE_ONE_CHAR_IN_SET = 4,      // one character in the set
  LX_TYPE_ONE_CHAR_NOT_IN_SET = 8,  // one character not in the set
  LX_TYPE_ZERO_OR_MANY_CHARS = 16,  // any run of characters (a run of '%')
  LX_TYPE_INVALID = 32,             // an invalid set; never kept in a bundle
};

// The name of a kind; an unlisted value is a fatal internal error.
std::string String(Lx_type_t t);

inline constexpr size_t LIKEXP_MAX_SEGMENTS = 30;
inline constexpr int64_t LIKEXP_MAX_PERCENT_PLACEHOLDERS = 5;
// Hash of every failed bundle.
inline constexpr uint32_t LIKEXP_FAILED_HASH = 625437;

// One segment.
struct Likexp {
  Lx_type_t lx_type = LX_TYPE_INVALID;
  // Characters of lx_string (literals) or to skip (runs of '_'); else 0.
  int64_t lx_rune_count = 0;
  // Literals only: the text, UTF-8, never empty.
  std::string lx_string;
  // Sets only: each listed character (UTF-8), no code point twice, in the
  // order first met; and the ends of each range, element i of both lists
  // belonging to range i, no range twice.
  std::vector<std::string> lx_rune_list;
  std::vector<std::string> lx_rune_range_list_start;
  std::vector<std::string> lx_rune_range_list_end;

  bool Equal(const Likexp& other) const;
  uint32_t Hash() const;
  // Debug text: the kind, the count, the text and the three lists.
  std::string String() const;
};

// A compiled pattern, held by value.
struct Likexp_bundle {
  std::vector<std::shared_ptr<const Likexp>> lxb_list;
  int64_t lxb_percent_placeholder_count = 0;
  bool lxb_parsing_failed = false;
  // Not part of the value: segments of earlier compiles kept for reuse by
  // the next Parse_likexp (a pattern from a column is compiled per row).
  std::vector<std::shared_ptr<const Likexp>> lxb_spare;

  // Empties the bundle, then compiles pattern into it.  escape is the code
  // point of the escape character, -1 for none.  The segments (with the
  // capacity of their texts and lists) that no copy of the bundle shares
  // are rewritten in place; shared ones are left to their other holders.  Returns an error text only
  // for a pattern that is too complex; the bundle is then failed, as it is
  // (with no error) for an invalid set.
  platform::Perr Parse_likexp(std::string_view pattern, int32_t escape);

  // A failed bundle equals no bundle, itself included.
  bool Equal(const Likexp_bundle& other) const;
  uint32_t Hash() const;
  // Debug text: the segments written back as a pattern (without escapes),
  // "# FAILED #" for a failed bundle.
  std::string String() const;
};

// Whether subject (any bytes) matches the compiled pattern under collator.
// A failed bundle matches nothing; an empty one only blank subjects.
bool Match(const Likexp_bundle& bundle, std::string_view subject, const quarn::Collator& collator);

}  // namespace like
