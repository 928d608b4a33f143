// The table-expression model and name resolution: which table a name
// refers to (Put_in_map, Lookup_name, Lookup_table) and what a star stands
// for (Append_star_columns).
//
// Resolution never searches enclosing levels: a reference is resolved only
// against the node the caller chose.  Members are asked left to right and
// all of them, so that a second hit makes a reference ambiguous.  Names are
// compared byte for byte in the lower case the lexer delivers.
#include "ast/statements_query.h"
#include "data/slots.h"
#include "quarn/panic.h"

namespace ast {

using quarn::Err;

namespace {

using Star_result = std::tuple<std::vector<Column*>, bool, Err>;
using Name_result = std::pair<Lookup_name_result, Err>;
using Table_result = std::pair<Xtable_table*, Err>;

// The key is a single name with no qualifier, so two unaliased tables that share an object name
// collide even when their schemas differ. On a collision the map keeps its first entry and the
// error carries the key.
Err Put_name(Tbl_map& map, const std::string& key, Xtable* x) {
  if (map.contains(key)) return Syntax_error(quarn::ERROR_INVALID_SYNTAX_AMBIGUOUS_TABLE_NAME, key);
  map.emplace(key, x);
  return nullptr;
}

Err Ambiguous_column(std::string_view db, std::string_view schema, std::string_view table, std::string_view col) {
  return Syntax_error(quarn::ERROR_INVALID_SYNTAX_AMBIGUOUS_COLUMN_NAME, Qualified_name_text(db, schema, table, col));
}

// With an empty column, Qualified_name_text ends in a dot, which is cut here: ("", "dbo", "t")
// gives "dbo.t." and then "dbo.t".
Err Ambiguous_target(std::string_view db, std::string_view schema, std::string_view table) {
  std::string text = Qualified_name_text(db, schema, table, "");
  if (!text.empty() && text.back() == '.') text.pop_back();
  return Syntax_error(quarn::ERROR_INVALID_SYNTAX_AMBIGUOUS_TARGET_TABLE_NAME, text);
}

// A generated reference to one column: what a star stands for.
Column* New_star_column(Node_arena& arena, const std::string& name, std::string db, std::string schema,
                        std::string table) {
  auto* t = arena.New<Token_primary>();
  t->Tok_category = TOK_PRIMARY;
  t->Prim_type = TOK_PRIM_IDENTIFIER;
  t->Prim_subtype = TOK_PRIM_IDENTIFIER_SUB;
  t->Prim_name = name;
  // Parts passed in as "" stay empty, and the lookups treat an empty part as unspecified, so the
  // generated reference matches as loosely or as strictly as its qualifiers say.
  t->Prim_database_name = std::move(db);
  t->Prim_schema_name = std::move(schema);
  t->Prim_table_name = std::move(table);
  t->prim_precedence = PRECEDENCE_UNSET;
  t->prim_associativity = ASSOC_UNSET;
  t->Prim_cardinality = CARD_UNSET;
  t->Prim_status = STATUS_COMPLETE;
  auto* c = arena.New<Column>();
  c->Col_expression = t;
  return c;
}

// The name an output column is known by: its label, else the name of an
// identifier expression, else none.
const std::string* Output_name(const Column& c) {
  // A label hides the identifier beneath it: for "a AS b" the only output name is b. An unlabelled
  // expression such as a sum yields null, which callers must handle.
  if (!c.Col_label.empty()) return &c.Col_label;
  if (c.Col_expression != nullptr && c.Col_expression->Prim_type == TOK_PRIM_IDENTIFIER) {
    return &c.Col_expression->Prim_name;
  }
  return nullptr;
}

// Stars over a derived table or union: one reference per output column of
// `block`, qualified by the alias.  The arena is the one that made the
// block's own columns.
Star_result Append_derived(std::vector<Column*> cols, const Xtable_select& block, const std::string& alias,
                           std::string_view db, std::string_view schema, std::string_view table,
                           quarn::Message_id_t no_name, Node_arena& arena) {
  // A derived block is known by its alias alone, so a reference with a database or schema part
  // cannot mean it. The list goes back untouched, marked as no match rather than as an error.
  if (!db.empty() || !schema.empty()) return {std::move(cols), false, nullptr};
  if (!table.empty() && table != alias) return {std::move(cols), false, nullptr};
  for (size_t k = 0; k < block.Sel_columns.size(); k++) {
    const std::string* name = Output_name(*block.Sel_columns[k]);
    // One nameless column fails the whole star, and the columns gathered so far are dropped with
    // it. The reported position counts from zero, so the third column shows as 2.
    if (name == nullptr) return {{}, false, Syntax_error(no_name, static_cast<int64_t>(k), alias)};
    // Qualifying with the alias ties the new reference to this block, even if a neighbouring
    // member has a column of the same name.
    cols.push_back(New_star_column(arena, *name, "", "", alias));
  }
  return {std::move(cols), true, nullptr};
}

// The output column `column` of a derived block reached through `alias`.
std::pair<const Column*, Err> Find_output_column(const Xtable_select& block, const std::string& alias,
                                                 std::string_view db, std::string_view schema,
                                                 std::string_view table, std::string_view column) {
  // Three outcomes leave this function: a column, an error, or two nulls. Two nulls mean "not in
  // this block", which lets a caller go on to ask its other members.
  if (!db.empty() || !schema.empty()) return {nullptr, nullptr};
  if (!table.empty() && table != alias) return {nullptr, nullptr};
  auto it = block.Sel_columns_map.find(column);
  if (it == block.Sel_columns_map.end()) return {nullptr, nullptr};
  // A name present in the map with a null column stands for one that cannot be pinned to a single
  // output column, unlike an absent name, which is a plain miss.
  if (it->second == nullptr) return {nullptr, Ambiguous_column("", "", table, column)};
  return {it->second, nullptr};
}

// Holds for the slots handed out by derived tables and unions: a collation is present exactly when
// the type is VARCHAR, and the slot is a column leaf.
void Check_output_slot(const quarn::IDataslot* slot, const std::string& collation) {
  assert_(slot != nullptr);
  assert_((slot->Datatype() == quarn::VARCHAR) == !collation.empty());
  assert_(slot->Kind() == quarn::KIND_COL_LEAF);
}

}  // namespace

// The highest non-empty part decides where the text starts, and every part below it is written
// even when empty, so the dots keep their places: ("db", "", "t", "c") gives "db..t.c", while ("",
// "", "", "c") gives "c".
std::string Qualified_name_text(std::string_view database, std::string_view schema, std::string_view table,
                                std::string_view column) {
  std::string s;
  if (!database.empty()) {
    s.append(database).append(".").append(schema).append(".").append(table).append(".");
  } else if (!schema.empty()) {
    s.append(schema).append(".").append(table).append(".");
  } else if (!table.empty()) {
    s.append(table).append(".");
  }
  s.append(column);
  return s;
}

// ---- Xtable_table ----

void Xtable_table::Set_cursor(csr::Cursor_table* c, csr::Cursor* as_cursor, quarn::Row* base_fields) {
  Tbl_cursor = c;
  cursor_ = as_cursor;
  // The cursor pointers above are replaced on every call, but a null row or the row already in use
  // leaves the current fields as they are.
  if (base_fields == nullptr || base_fields == base_fields_) return;
  // Lookup_name may already have put slots in the old row and returned their addresses. Moving
  // those same pointers into the new row keeps earlier references and the new row on one slot;
  // without this, they would read a slot that the new row does not contain.
  if (base_fields_ != nullptr) {
    // Positions carry over one to one, so both rows must have the same length.
    assert_(base_fields->size() == base_fields_->size());
    for (size_t i = 0; i < base_fields_->size(); i++) {
      quarn::IDataslot* made = (*base_fields_)[i];
      if (made == nullptr) continue;
      // A different slot already sitting at this position would be overwritten, and whoever held
      // it would be cut off from the row. Only an empty position or the very same slot is
      // accepted.
      assert_((*base_fields)[i] == nullptr || (*base_fields)[i] == made);
      (*base_fields)[i] = made;
    }
  }
  base_fields_ = base_fields;
}

// An alias replaces the table's name in the map: "t AS a" is entered as a, which leaves the key t
// free for another member.
Err Xtable_table::Put_in_map(Tbl_map& map) {
  return Put_name(map, Tbl_alias.empty() ? Tbl_qname.Object_name : Tbl_alias, this);
}

Name_result Xtable_table::Lookup_name(std::string_view database, std::string_view schema, std::string_view table,
                                      std::string_view column) {
  // Once aliased, the table answers to the alias alone. For "dbo.t AS a", both "a.c" and "c" can
  // match, but "t.c" and "dbo.t.c" cannot. The empty result means "not here" and carries no error.
  if (!Tbl_alias.empty()) {
    if (!database.empty() || !schema.empty() || (!table.empty() && table != Tbl_alias)) return {};
  } else {
    // Empty parts match anything, so "t.c" finds the table whatever its schema and database are.
    if (!table.empty() && table != Tbl_qname.Object_name) return {};
    if (!schema.empty() && schema != Tbl_qname.Schema_name) return {};
    if (!database.empty() && database != Tbl_qname.Database_name) return {};
  }
  auto it = Tbl_gtabledef->Colmap.find(column);
  if (it == Tbl_gtabledef->Colmap.end()) return {};
  const quarn::Coldef& cd = *it->second;
  // A row must have been given through Set_cursor before a column of this table can be resolved,
  // because its slots are found by base sequence number.
  assert_(base_fields_ != nullptr && cd.Cd_base_seqno < base_fields_->size());
  // Taken by reference so that a slot made below is stored in the row itself. A second lookup of
  // the same column then returns the same slot.
  quarn::IDataslot*& slot = (*base_fields_)[cd.Cd_base_seqno];
  if (slot == nullptr) {
    assert_(arena != nullptr);
    // The arena node holds the owning pointer while the row and the lookup result hold raw ones,
    // so neither of them may delete the slot.
    auto* owned = arena->New<std::unique_ptr<quarn::IDataslot>>(data::Dataslot_XXX_NULL_new(
        quarn::KIND_COL_LEAF, cd.Cd_datatype, cd.Cd_precision, cd.Cd_scale, cd.Cd_fixlen_flag));
    slot = owned->get();
  }
  assert_(slot->Kind() == quarn::KIND_COL_LEAF);
  return {Lookup_name_result{this, cd.Cd_base_seqno, slot, cd.Cd_collation}, nullptr};
}

Table_result Xtable_table::Lookup_table(Lookup_table_mode_t mode, std::string_view database,
                                        std::string_view schema, std::string_view table) {
  assert_(!table.empty());
  // In this mode the alias hides the real name; in any other mode the alias is ignored. For "t AS
  // a", LOOKUP_BY_ALIAS_OR_NAME finds a but not t, and the code below finds t but not a.
  if (mode == LOOKUP_BY_ALIAS_OR_NAME && !Tbl_alias.empty()) {
    if (database.empty() && schema.empty() && table == Tbl_alias) return {this, nullptr};
    return {};
  }
  if (table != Tbl_qname.Object_name) return {};
  if (!schema.empty() && schema != Tbl_qname.Schema_name) return {};
  if (!database.empty() && database != Tbl_qname.Database_name) return {};
  return {this, nullptr};
}

Star_result Xtable_table::Append_star_columns(std::vector<Column*> cols, std::string_view database,
                                              std::string_view schema, std::string_view table) {
  const bool plain = database.empty() && schema.empty() && table.empty();
  if (!plain) {
    if (!Tbl_alias.empty()) {
      // No test for an empty table part is needed: the star is not plain, so with database and
      // schema empty the table part must be filled.
      if (!database.empty() || !schema.empty() || table != Tbl_alias) return {std::move(cols), false, nullptr};
    } else if ((!database.empty() && database != Tbl_qname.Database_name) ||
               (!schema.empty() && schema != Tbl_qname.Schema_name) ||
               (!table.empty() && table != Tbl_qname.Object_name)) {
      return {std::move(cols), false, nullptr};
    }
  }
  assert_(arena != nullptr);
  for (const quarn::Coldef_ref& cd : Tbl_gtabledef->Base->Td_coldefs) {
    // Row-id columns are left out of star expansion. Lookup_name makes no such exception, so this
    // skip concerns stars only.
    if (cd->Cd_autonum == quarn::AUTONUM_ROWID) continue;
    if (!Tbl_alias.empty()) {
      cols.push_back(New_star_column(*arena, cd->Cd_colname, "", "", Tbl_alias));
    } else if (plain) {
      // A bare star spells out the full name, so that same-named tables from different schemas
      // stay distinct when the references are resolved later.
      cols.push_back(New_star_column(*arena, cd->Cd_colname, Tbl_qname.Database_name, Tbl_qname.Schema_name,
                                     Tbl_qname.Object_name));
    } else {
      // A qualified star passes on just the parts that were written: "dbo.t.*" yields references
      // with schema dbo, table t and an empty database.
      cols.push_back(New_star_column(*arena, cd->Cd_colname, std::string(database), std::string(schema),
                                     std::string(table)));
    }
  }
  // The flag says that the qualifier matched, not that columns were added, so it is true even if
  // every column was skipped.
  return {std::move(cols), true, nullptr};
}

// ---- Xtable_join ----

Err Xtable_join::Put_in_map(Tbl_map& map) {
  // Both sides write to the same map, so a name used on the left and again on the right is
  // reported while the right side registers. Entries made before the error stay in the map.
  if (Err err = Jn_left->Put_in_map(map)) return err;
  return Jn_right->Put_in_map(map);
}

Name_result Xtable_join::Lookup_name(std::string_view database, std::string_view schema, std::string_view table,
                                     std::string_view column) {
  // An error from the left side returns at once, but a hit there does not: the right side must
  // still be asked. If both sides own "id", a bare "id" is ambiguous, while "a.id" matches only
  // the side known as a.
  auto left = Jn_left->Lookup_name(database, schema, table, column);
  if (left.second) return left;
  auto right = Jn_right->Lookup_name(database, schema, table, column);
  if (right.second) return right;
  const bool l = left.first.Owner != nullptr, r = right.first.Owner != nullptr;
  if (l && r) return {{}, Ambiguous_column(database, schema, table, column)};
  if (!l && !r) return {};
  Name_result& found = l ? left : right;
  assert_(found.first.Slot->Kind() == quarn::KIND_COL_LEAF);
  return found;
}

Table_result Xtable_join::Lookup_table(Lookup_table_mode_t mode, std::string_view database,
                                       std::string_view schema, std::string_view table) {
  auto left = Jn_left->Lookup_table(mode, database, schema, table);
  if (left.second) return left;
  auto right = Jn_right->Lookup_table(mode, database, schema, table);
  if (right.second) return right;
  // Two hits can occur when the real names are searched, for instance for a table joined to itself
  // under two aliases.
  if (left.first != nullptr && right.first != nullptr) return {nullptr, Ambiguous_target(database, schema, table)};
  return {left.first != nullptr ? left.first : right.first, nullptr};
}

Star_result Xtable_join::Append_star_columns(std::vector<Column*> cols, std::string_view database,
                                             std::string_view schema, std::string_view table) {
  // The list is moved through the left side and then the right, which puts left columns first. A
  // side that does not match hands the list back unchanged, so c1 is usable either way.
  auto [c1, m1, e1] = Jn_left->Append_star_columns(std::move(cols), database, schema, table);
  if (e1) return {{}, false, e1};
  auto [c2, m2, e2] = Jn_right->Append_star_columns(std::move(c1), database, schema, table);
  if (e2) return {{}, false, e2};
  // One matching side is enough. Unlike the name lookups, a match on both sides is no error: the
  // columns of both are appended.
  return {std::move(c2), m1 || m2, nullptr};
}

// ---- Xtable_from ----

int Xtable_from::Col_count() const {
  int n = 0;
  for (const Xtable* m : Fr_list) n += m->Col_count();
  return n;
}

Err Xtable_from::Put_in_map(Tbl_map& map) {
  for (Xtable* m : Fr_list) {
    if (Err err = m->Put_in_map(map)) return err;
  }
  return nullptr;
}

Name_result Xtable_from::Lookup_name(std::string_view database, std::string_view schema, std::string_view table,
                                     std::string_view column) {
  Name_result found;
  for (Xtable* m : Fr_list) {
    auto r = m->Lookup_name(database, schema, table, column);
    if (r.second) return r;
    if (r.first.Owner == nullptr) continue;
    // The error is raised at the second hit, so later members are not asked. A miss in every
    // member, or an empty list, returns the empty result without an error.
    if (found.first.Owner != nullptr) return {{}, Ambiguous_column(database, schema, table, column)};
    found = std::move(r);
  }
  return found;
}

Table_result Xtable_from::Lookup_table(Lookup_table_mode_t mode, std::string_view database,
                                       std::string_view schema, std::string_view table) {
  Xtable_table* found = nullptr;
  for (Xtable* m : Fr_list) {
    auto [t, err] = m->Lookup_table(mode, database, schema, table);
    if (err) return {nullptr, err};
    if (t == nullptr) continue;
    if (found != nullptr) return {nullptr, Ambiguous_target(database, schema, table)};
    found = t;
  }
  return {found, nullptr};
}

Star_result Xtable_from::Append_star_columns(std::vector<Column*> cols, std::string_view database,
                                             std::string_view schema, std::string_view table) {
  bool matched = false;
  for (Xtable* m : Fr_list) {
    auto [c, hit, err] = m->Append_star_columns(std::move(cols), database, schema, table);
    if (err) return {{}, false, err};
    // The list was moved into the member, so it has to be taken back before the next member
    // receives it.
    cols = std::move(c);
    matched = matched || hit;
  }
  return {std::move(cols), matched, nullptr};
}

// ---- Xtable_select (a derived table) ----

Err Xtable_select::Put_in_map(Tbl_map& map) {
  // Only the alias is registered. Tables inside the derived block are not entered, so names
  // outside it cannot reach them through this map.
  assert_(!Sel_alias.empty());
  return Put_name(map, Sel_alias, this);
}

Name_result Xtable_select::Lookup_name(std::string_view database, std::string_view schema,
                                       std::string_view table, std::string_view column) {
  auto [c, err] = Find_output_column(*this, Sel_alias, database, schema, table, column);
  if (err || c == nullptr) return {{}, err};
  // The block's output row must exist before outer names are resolved against it. Col_no indexes
  // that row directly, so the column found by name and its slot share one position.
  assert_(cols_facade_ != nullptr && static_cast<size_t>(c->Col_no) < cols_facade_->size());
  quarn::IDataslot* slot = (*cols_facade_)[static_cast<size_t>(c->Col_no)];
  const std::string& collation = c->Col_expression->Prim_collation;
  Check_output_slot(slot, collation);
  return {Lookup_name_result{this, static_cast<uint16_t>(c->Col_no), slot, collation}, nullptr};
}

Star_result Xtable_select::Append_star_columns(std::vector<Column*> cols, std::string_view database,
                                               std::string_view schema, std::string_view table) {
  // Append_derived repeats this test, but returning here lets a star meant for another member pass
  // without needing this node's arena.
  if (!database.empty() || !schema.empty() || (!table.empty() && table != Sel_alias)) {
    return {std::move(cols), false, nullptr};
  }
  assert_(arena != nullptr);
  return Append_derived(std::move(cols), *this, Sel_alias, database, schema, table,
                        quarn::ERROR_INVALID_SYNTAX_SELECT_EXPRESSION_WITHOUT_COLUMN_NAME, *arena);
}

// ---- Xtable_union (a derived union) ----

Err Xtable_union::Put_in_map(Tbl_map& map) { return Put_name(map, Un_alias, this); }

Name_result Xtable_union::Lookup_name(std::string_view database, std::string_view schema, std::string_view table,
                                      std::string_view column) {
  // Names come from the first SELECT alone, so labels in later members cannot be used to refer to
  // the union's columns.
  auto [c, err] = Find_output_column(*Get_first_SELECT(this), Un_alias, database, schema, table, column);
  if (err || c == nullptr) return {{}, err};
  assert_(static_cast<size_t>(c->Col_no) < Un_equalized_row.size());
  // The slot and collation come from the equalized row, not from the first SELECT's own column,
  // although both use the same Col_no. Taking the first member's slot would tie the reference to
  // that member instead of to the union.
  const Token_primary* eq = Un_equalized_row[static_cast<size_t>(c->Col_no)];
  Check_output_slot(eq->Prim_dataslot, eq->Prim_collation);
  return {Lookup_name_result{this, static_cast<uint16_t>(c->Col_no), eq->Prim_dataslot, eq->Prim_collation},
          nullptr};
}

Star_result Xtable_union::Append_star_columns(std::vector<Column*> cols, std::string_view database,
                                              std::string_view schema, std::string_view table) {
  if (!database.empty() || !schema.empty() || (!table.empty() && table != Un_alias)) {
    return {std::move(cols), false, nullptr};
  }
  const Xtable_select& first = *Get_first_SELECT(this);
  assert_(arena != nullptr);
  return Append_derived(std::move(cols), first, Un_alias, database, schema, table,
                        quarn::ERROR_INVALID_SYNTAX_UNION_EXPRESSION_WITHOUT_COLUMN_NAME, *arena);
}

// ---- Free functions ----

Xtable_select* Get_first_SELECT(Xtable* x) {
  // Follows the first member through nested unions: for (A UNION B) UNION C the walk goes to the
  // inner union and then to A. Any node that is neither a SELECT nor a union panics.
  while (x->Type() != XT_SELECT) {
    if (x->Type() != XT_UNION) quarn::Panic("impossible");
    auto* u = static_cast<Xtable_union*>(x);
    assert_(!u->Un_members.empty());
    x = u->Un_members[0]->Xtbl;
  }
  return static_cast<Xtable_select*>(x);
}

// A value of -1 marks a SELECT without TOP, so TOP 0 still counts as present. A union answers true
// as soon as one member does, at any depth. A null pointer or another node type panics, so callers
// must pass only these two kinds.
bool TOP_value_exists(Xtable* x) {
  if (x == nullptr) quarn::Panic("impossible");
  switch (x->Type()) {
    case XT_SELECT: return static_cast<Xtable_select*>(x)->Sel_TOP_value != -1;
    case XT_UNION:
      for (Union_member* m : static_cast<Xtable_union*>(x)->Un_members) {
        if (TOP_value_exists(m->Xtbl)) return true;
      }
      return false;
    default: quarn::Panic("impossible");
  }
}

}  // namespace ast
