// Collations: the names users may write, and the collators behind them.
//
// A collation name is a base (a key of G_COLLATION_MAP) followed by one of
// three strength suffixes: "_ci_ai" (only base letters count), "_ci_as"
// (accents count too) and "_cs_as" (case counts as well).  Users may also
// write an alias of WINDOWS_TO_COLLATION_MAP for the base, in any letter
// case; Normalize_collation turns such a name into the lower-case base form,
// the only form Get_collator accepts.
//
// Guarantees:
// - The maps are constant tables; the SHOW COLLATIONS listing is built once
//   by Init_collations (called from Init_quarn) and read-only afterwards, so
//   every thread reads them without a lock.
// - A Collator never changes after Get_collator made it, and its Compare is
//   safe to call from several threads at once.
// - The unicode library stays out of this header: a Collator is an opaque
//   handle over it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quarn/error.h"

namespace quarn {

struct Collation_map_entry {
  std::string_view key;
  std::string_view value;
};

// Base -> language tag, 86 entries in listing-base order (ascending bytes).
extern const std::array<Collation_map_entry, 86> G_COLLATION_MAP;
// Alias -> base, 90 entries; every base has one language-name alias, "en"
// and "ru" two more each.  No alias is also a base.
extern const std::array<Collation_map_entry, 90> WINDOWS_TO_COLLATION_MAP;

// The language tag of a base; nothing when the text is not a base.
std::optional<std::string_view> Collation_base_tag(std::string_view base);
// The base an alias stands for; nothing when the text is not an alias.
std::optional<std::string_view> Collation_alias_base(std::string_view alias);

// A collator for one collation, at the strength its suffix asks for.
class Collator {
 public:
  struct Impl;
  explicit Collator(std::unique_ptr<Impl> impl);
  ~Collator();
  Collator(const Collator&) = delete;
  Collator& operator=(const Collator&) = delete;

  // Three-way comparison (-1, 0, +1) of two UTF-8 texts or byte strings
  // holding UTF-8; an invalid sequence compares as U+FFFD.
  int Compare(std::string_view a, std::string_view b) const;
  // The normalised collation name this collator was made for.
  const std::string& Name() const;

 private:
  std::unique_ptr<Impl> impl_;
};

using Collator_ref = std::shared_ptr<const Collator>;

// The normalised form of a collation name as a user wrote it (lower case,
// alias replaced by its base), or message 1386 / 1387 quoting the name as
// received.
std::pair<std::string, Err> Normalize_collation(std::string_view name);

// A new collator for a normalised collation name, or message 1002 / 1003
// quoting the name as received.  Aliases and upper-case names are refused:
// callers normalise first.
std::pair<Collator_ref, Err> Get_collator(std::string_view name);

// The whole SHOW COLLATIONS text (header, dashes, one line per base in
// order of description).  Empty before Init_collations has run.
extern const std::string& G_LIST_OF_QUARN_COLLATIONS_FOR_DISPLAY;

// Builds the listing; idempotent.  Part of Init_quarn.  A base whose tag
// does not read stops the process.
void Init_collations();

}  // namespace quarn
