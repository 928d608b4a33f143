/*
 * Turns catalogue codes into text, copies and re-keys table definitions, resolves key column
 * names, sorts tables and indexes under a collator, and holds a batch's named tables. Since column
 * membership goes by record address, GTabledef::Clone first makes the base's new columns and then
 * points the other lists at them by base position. Modify_native_key works on the existing records
 * instead: it resolves names through Keyname2coldef_list, finishes its checks, sets the base's key
 * and only then derives the index columns from that key.
 */
#include "quarn/tabledef.h"

#include <algorithm>

#include "quarn/panic.h"

namespace quarn {

std::string String(Durability_t v) {
  switch (v) {
    case DURABILITY_PERMANENT: return "DURABILITY_PERMANENT";
    case DURABILITY_TEMPORARY: return "DURABILITY_TEMPORARY";
    case DURABILITY_FLASH: return "DURABILITY_FLASH";
  }
  Panic("impossible");
}

std::string String(Td_type_t v) {
  switch (v) {
    case TD_TYPE_BASE_TABLE: return "TD_TYPE_BASE_TABLE";
    case TD_TYPE_INDEX_TABLE: return "TD_TYPE_INDEX_TABLE";
  }
  Panic("impossible");
}

std::string String(Td_index_type_t v) {
  switch (v) {
    case TD_PRIMARY_KEY: return "TD_PRIMARY_KEY";
    case TD_UNIQUE: return "TD_UNIQUE";
    case TD_INDEX: return "TD_INDEX";
  }
  Panic("impossible");
}

std::string String(Td_cluster_type_t v) {
  switch (v) {
    case TD_CLUSTER_TYPE_UNDEFINEDY: return "TD_CLUSTER_TYPE_UNDEFINEDY";
    case TD_CLUSTERED: return "TD_CLUSTERED";
    case TD_NONCLUSTERED: return "TD_NONCLUSTERED";
  }
  Panic("impossible");
}

std::string String(Td_status_t v) {
  switch (v) {
    case TD_STATUS_BEING_CREATED: return "TD_STATUS_BEING_CREATED";
    case TD_STATUS_VALID: return "TD_STATUS_VALID";
    case TD_STATUS_BEING_DROPPED: return "TD_STATUS_BEING_DROPPED";
    case TD_STATUS_CORRUPTED: return "TD_STATUS_CORRUPTED";
  }
  Panic("impossible");
}

// ---- Coldef ----

bool Coldef::Exists_in(const Coldef_list& list) const {
  // Addresses are compared, not fields, so a column taken from a Clone of the table is not found
  // in the source's lists although its contents are equal.
  for (const Coldef_ref& c : list) {
    if (c.get() == this) return true;
  }
  return false;
}

// The copy constructor carries over all fields, so a field added to Coldef needs no change here,
// unlike one added to Tabledef (see Copy_scalars).
Coldef_ref Coldef::Clone() const { return std::make_shared<Coldef>(*this); }

// ---- Tabledef ----

bool Tabledef::Nk_is_rowid() const {
  Assert(Td_type == TD_TYPE_BASE_TABLE);
  // The size test comes first so that an empty key is never indexed. A key (city, rowid) also
  // gives false: rowid must be the sole column.
  if (Td_nk.size() != 1 || Td_nk[0]->Cd_colname != "rowid") return false;
  Assert(Td_nk[0]->Cd_autonum == AUTONUM_ROWID);
  return true;
}

namespace {

// Every field but the three column lists.
Tabledef_ref Copy_scalars(const Tabledef& s) {
  // Fields are copied one by one, so a new Tabledef field must be added here or a clone keeps its
  // default. The column lists stay empty and the payload null, because copying them would leave
  // the clone pointing at the source's columns.
  auto t = std::make_shared<Tabledef>();
  t->Td_tblid = s.Td_tblid;
  t->Td_dbid = s.Td_dbid;
  t->Td_schid = s.Td_schid;
  t->Td_base_gtblid = s.Td_base_gtblid;
  t->Td_index_name = s.Td_index_name;
  t->Td_index_name_original = s.Td_index_name_original;
  t->Td_file_path = s.Td_file_path;
  t->Td_durability = s.Td_durability;
  t->Td_type = s.Td_type;
  t->Td_index_type = s.Td_index_type;
  t->Td_cluster_type = s.Td_cluster_type;
  t->Td_status = s.Td_status;
  return t;
}

// The list with each column replaced by the new base column of the same
// base position (invariant 2 makes the position the column's identity).
Coldef_list Remap(const Coldef_list& src, const Coldef_list& new_base) {
  // Order is kept: source columns with base positions 2, 0 become new_base[2], new_base[0].
  Coldef_list out;
  out.reserve(src.size());
  for (const Coldef_ref& c : src) {
    Assert(c && c->Cd_base_seqno < new_base.size());
    out.push_back(new_base[c->Cd_base_seqno]);
  }
  return out;
}

}  // namespace

// ---- GTabledef ----

Tabledef_ref GTabledef::Get_any_invalid_Tabledef() const {
  // The base is tested before the indexes and so is the one returned when both are invalid. Being
  // created, being dropped and corrupted all count as invalid.
  if (Base && Base->Td_status != TD_STATUS_VALID) return Base;
  for (const auto& [name, idx] : Indexmap) {
    if (idx->Td_status != TD_STATUS_VALID) return idx;
  }
  return nullptr;
}

Tabledef_ref GTabledef::Primary_key() const {
  if (Base && Base->Td_index_type == TD_PRIMARY_KEY) return Base;
  for (const auto& [name, idx] : Indexmap) {
    if (idx->Td_index_type == TD_PRIMARY_KEY) return idx;
  }
  return nullptr;
}

GTabledef_ref GTabledef::Clone() const {
  Assert(Base != nullptr);
  auto g = std::make_shared<GTabledef>();
  g->Gtblid = Gtblid;
  g->Gdbid = Gdbid;
  g->Gschid = Gschid;
  g->Gtable_name = Gtable_name;
  g->Gtable_name_original = Gtable_name_original;
  g->Identity_seed = Identity_seed;
  g->Identity_increment = Identity_increment;
  g->Create_date = Create_date;
  g->Indexmap.reserve(Indexmap.size());
  g->Colmap.reserve(Colmap.size());

  Tabledef_ref b = Copy_scalars(*Base);
  b->Td_payload.reset();
  b->Td_coldefs.reserve(Base->Td_coldefs.size());
  // Cloning in source order keeps column k at position k, which the lookups by Cd_base_seqno below
  // depend on. This list must be complete before Colmap, the keys and the indexes are built from
  // it.
  for (const Coldef_ref& c : Base->Td_coldefs) {
    Assert(c != nullptr);
    b->Td_coldefs.push_back(c->Clone());
  }
  // The copy's Colmap names what the source's names: a work table leaves
  // its unnamed columns out, and so does its copy.
  for (const auto& [name, c] : Colmap) {
    Assert(c && c->Cd_base_seqno < b->Td_coldefs.size());
    g->Colmap.emplace(name, b->Td_coldefs[c->Cd_base_seqno]);
  }
  b->Td_nk = Remap(Base->Td_nk, b->Td_coldefs);
  g->Base = b;

  for (const auto& [name, idx] : Indexmap) {
    Tabledef_ref t = Copy_scalars(*idx);
    t->Td_coldefs = Remap(idx->Td_coldefs, b->Td_coldefs);
    t->Td_nk = Remap(idx->Td_nk, b->Td_coldefs);
    // A null payload stays null and is not turned into an empty list.
    if (idx->Td_payload) t->Td_payload = Remap(*idx->Td_payload, b->Td_coldefs);
    // The entry is filed under the index's own Td_index_name, not under the source map's key, so
    // the two must agree.
    g->Indexmap.emplace(t->Td_index_name, t);
  }
  return g;
}

Err GTabledef::Modify_native_key(const std::string& index_name,
                                 const std::string& index_name_original,
                                 Td_index_type_t index_type,
                                 const std::vector<std::string>& colnames) {
  Assert(Base != nullptr);
  Assert(!Base->Td_payload.has_value());
  // A non-unique key needs rowid last, which makes entries with equal values distinct.
  if (index_type == TD_INDEX) Assert(!colnames.empty() && colnames.back() == "rowid");
  // Checked before anything changes, so that no failure leaves a table half
  // rebuilt.
  for (const auto& [name, idx] : Indexmap) Assert(idx->Td_cluster_type == TD_NONCLUSTERED);

  auto [key, err] = Keyname2coldef_list(*this, colnames);
  if (err) return err;
  if (index_type == TD_PRIMARY_KEY) {
    for (const Coldef_ref& c : key) {
      // Only a primary key refuses nullable columns; a TD_UNIQUE key passes with them. The first
      // nullable column in key order is the one reported.
      if (!c->Cd_NOT_NULL_flag)
        return New_Error(ERROR_DICT, ERROR_INVALID_SYNTAX_PRIMARY_KEY_COLUMNS_MUST_BE_NOT_NULL,
                         ERROR_BATCH_ABORT, c->Cd_colname);
    }
    // The existing primary key may be the base itself or a nonclustered index; either one blocks
    // the change.
    if (Tabledef_ref pk = Primary_key())
      return New_Error(ERROR_DICT, ERROR_MASTER_PRIMARY_KEY_ALREADY_EXISTS, ERROR_BATCH_ABORT,
                       pk->Td_index_name);
  }

  // No error is returned from here on. The base's key must be in place before the loop below,
  // which reads Base->Td_nk.
  Base->Td_index_type = index_type;
  Base->Td_nk = std::move(key);
  Base->Td_index_name = index_name;
  Base->Td_index_name_original = index_name_original;

  // Each index keeps its own sort key. With an index key (c, a) and a new base key (a, b), the
  // leaf columns become (c, a, b), as a is already there, and the payload becomes the whole key
  // (a, b).
  for (auto& [name, idx] : Indexmap) {
    Coldef_list coldefs;
    coldefs.reserve(20);
    coldefs.insert(coldefs.end(), idx->Td_nk.begin(), idx->Td_nk.end());
    Coldef_list payload;
    payload.reserve(20);
    for (const Coldef_ref& c : Base->Td_nk) {
      payload.push_back(c);
      if (!c->Exists_in(coldefs)) coldefs.push_back(c);
    }
    idx->Td_coldefs = std::move(coldefs);
    idx->Td_payload = std::move(payload);
  }
  return nullptr;
}

std::pair<Coldef_list, Err> Keyname2coldef_list(const GTabledef& t,
                                                const std::vector<std::string>& names) {
  // Names must already be normalised, since Colmap is keyed that way. For ("a", "x", "a") with no
  // column x, the error names x, as the walk stops before the second a. An empty list of names
  // yields an empty key and no error.
  Coldef_list out;
  out.reserve(names.size());
  for (const std::string& name : names) {
    auto it = t.Colmap.find(name);
    if (it == t.Colmap.end())
      return {{}, New_Error(ERROR_DICT, ERROR_INVALID_SYNTAX_INDEX_KEY_NOT_FOUND, ERROR_BATCH_ABORT, name)};
    if (it->second->Exists_in(out))
      return {{}, New_Error(ERROR_DICT, ERROR_INVALID_SYNTAX_INDEX_DUPLICATE_KEY, ERROR_BATCH_ABORT, name)};
    out.push_back(it->second);
  }
  return {std::move(out), nullptr};
}

// ---- Name orders ----

bool GTabledefs_by_name::Less(size_t i, size_t j) const {
  return coll->Compare(lst[i]->Gtable_name, lst[j]->Gtable_name) < 0;
}

void GTabledefs_by_name::Sort() {
  Assert(coll != nullptr);
  // The test is < 0 and not <= 0 because std::sort needs a strict order: names that compare equal
  // must give false both ways. Less applies the same rule.
  std::sort(lst.begin(), lst.end(), [this](const GTabledef_ref& a, const GTabledef_ref& b) {
    return coll->Compare(a->Gtable_name, b->Gtable_name) < 0;
  });
}

bool Indexes_by_name::Less(size_t i, size_t j) const {
  return coll->Compare(lst[i]->Td_index_name, lst[j]->Td_index_name) < 0;
}

void Indexes_by_name::Sort() {
  Assert(coll != nullptr);
  // Strict for the same reason as the table sort, with the index name as key.
  std::sort(lst.begin(), lst.end(), [this](const Tabledef_ref& a, const Tabledef_ref& b) {
    return coll->Compare(a->Td_index_name, b->Td_index_name) < 0;
  });
}

// ---- Temptable_bag ----

Err Temptable_bag::Put(const std::string& name, GTabledef_ref table) {
  if (!bag_) {
    bag_.emplace();
    bag_->reserve(5);
  }
  // Testing before the emplace lets a clash be reported while the earlier table stays under its
  // name.
  if (bag_->find(name) != bag_->end())
    return New_Error(ERROR_SQL_SYNTAX, ERROR_TEMPORARY_TABLE_ALREADY_EXISTS, ERROR_BATCH_ABORT, name);
  bag_->emplace(name, std::move(table));
  return nullptr;
}

std::pair<GTabledef_ref, Err> Temptable_bag::Get(std::string_view name) const {
  // A bag never filled and a name not in it give the same error. The table returned is shared with
  // the bag, not copied.
  if (bag_) {
    auto it = bag_->find(name);
    if (it != bag_->end()) return {it->second, nullptr};
  }
  return {nullptr,
          New_Error(ERROR_SQL_SYNTAX, ERROR_TEMPORARY_TABLE_NOT_FOUND, ERROR_BATCH_ABORT, name)};
}

bool Temptable_bag::Exists(std::string_view name) const {
  return bag_ && bag_->find(name) != bag_->end();
}

void Temptable_bag::Remove(std::string_view name) {
  if (!bag_) return;
  auto it = bag_->find(name);
  // Only the bag's reference is dropped, so a table obtained from Get lives on while its holder
  // keeps it. Removing an absent name does nothing, and removing the last one leaves an empty map,
  // so Bag() stays non-null.
  if (it != bag_->end()) bag_->erase(it);
}

}  // namespace quarn
