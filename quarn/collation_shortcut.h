// What a collation makes of texts of printable Latin-1 characters, and a hash of
// texts under a collation.
//
// Collator::Compare decides two texts of printable Latin-1 characters from a
// table of what the collation makes of each such character, when the
// collator itself showed (once per collation name and process, on first
// use) that the table gives its own answers; also two texts whose first
// difference of base letters it finds among such characters, none of which
// may begin a contraction of the collation (whatever follows cannot undo
// that difference then).  Every other pair goes to the collator.  The same
// table hashes texts of such characters, and the collator's weights hash
// the others alike, so that texts Compare calls equal always hash alike:
// what grouping by a text needs.
//
// Guarantees: a shortcut is made once per collation name for the life of
// the process and never changes; every function here is safe to call from
// several threads at once.
#pragma once

#include <cstdint>
#include <string_view>

#include "quarn/collation.h"

namespace quarn {

struct Collation_shortcut;

// The shortcut of a collator's collation (made on first use).
const Collation_shortcut& Shortcut_of(const Collator& collator);

// A hash of a text under the collation: texts that Compare calls equal
// hash alike (it goes by the collation's primary weights, the base
// letters).  Trailing blanks count, as in Compare.
uint64_t Collation_hash(const Collation_shortcut& shortcut, std::string_view text);

// Compare without the shortcut (tests hold the two against each other).
int Compare_by_the_collation_only(const Collation_shortcut& shortcut, std::string_view a, std::string_view b);

// Tests: while off, Collator::Compare asks the collator for every text, as
// it did before the shortcut (what the shortcut's answers must equal).
void Set_collation_shortcut_for_testing(bool on);

}  // namespace quarn
