/*
 * Builds a small table definition in memory and checks the operations on it: cloning, key lookup,
 * replacing the native key, name sorting and the bag of temporary tables. New_table makes the base
 * table and its column map, and Add_index hangs indexes on it that share the same column objects.
 * That sharing is what most checks turn on, so they compare pointers as well as names. Broken
 * preconditions are expected to end the process, while bad user input comes back as an error.
 */
#include "quarn/tabledef.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn {
namespace {

Coldef_ref Col(std::string name, uint16_t seqno, Datatype_t t, bool not_null) {
  auto c = std::make_shared<Coldef>();
  c->Cd_colname = name;
  // Apart from rowid, the two names differ, so a copy that mixed them up would fail the
  // comparisons in the Clone test.
  c->Cd_colname_original = name == "rowid" ? name : "Orig_" + name;
  c->Cd_datatype = t;
  c->Cd_NOT_NULL_flag = not_null;
  c->Cd_base_seqno = seqno;
  // Only VARCHAR columns get a precision and a collation; the other types keep the defaults of
  // Coldef.
  if (t == VARCHAR) {
    c->Cd_precision = 10;
    c->Cd_collation_strength = COLLSTRENGTH_IMPLICIT;
    c->Cd_collation = "en_ci_as";
  }
  return c;
}

// t(rowid, a INT NULL, b VARCHAR(10) NULL, c INT NOT NULL), keyed by rowid.
GTabledef_ref New_table() {
  auto g = std::make_shared<GTabledef>();
  g->Gtblid = 7000001;
  g->Gdbid = 5;
  g->Gschid = 1;
  g->Gtable_name = "t";
  g->Gtable_name_original = "T";
  g->Identity_seed = 1;
  // An increment of 0 means that the table has no IDENTITY column, whatever the seed is.
  g->Identity_increment = 0;
  g->Create_date = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  auto b = std::make_shared<Tabledef>();
  // The base table carries the id of the whole table, whereas an index has its own Td_tblid and
  // points back through Td_base_gtblid.
  b->Td_tblid = b->Td_base_gtblid = g->Gtblid;
  b->Td_dbid = 5;
  b->Td_schid = 1;
  b->Td_index_name = "sysidx$t";
  b->Td_index_name_original = "sysidx$t";
  b->Td_file_path = "data/d5/s1/t7000001";
  b->Td_type = TD_TYPE_BASE_TABLE;
  b->Td_index_type = TD_UNIQUE;
  b->Td_cluster_type = TD_CLUSTERED;
  b->Td_status = TD_STATUS_VALID;
  auto rowid = Col("rowid", 0, BIGINT, true);
  rowid->Cd_autonum = AUTONUM_ROWID;
  b->Td_coldefs = {rowid, Col("a", 1, INT, false), Col("b", 2, VARCHAR, false), Col("c", 3, INT, true)};
  // The key holds the same rowid object as Td_coldefs, not an equal one, because Exists_in
  // compares identity. The map filled below shares the objects too.
  b->Td_nk = {rowid};
  for (const auto& c : b->Td_coldefs) g->Colmap[c->Cd_colname] = c;
  g->Base = b;
  return g;
}

// An index over the named key columns, its leaf columns and payload built
// from the base's native key.
Tabledef_ref Add_index(GTabledef& g, const std::string& name, Td_index_type_t type,
                       const std::vector<std::string>& key) {
  auto t = std::make_shared<Tabledef>();
  // The size is read before the index is inserted, so the first index gets 7000100 and the second
  // 7000101. Erasing an index and adding another could repeat an id.
  t->Td_tblid = 7000100 + static_cast<int64_t>(g.Indexmap.size());
  t->Td_dbid = g.Gdbid;
  t->Td_schid = g.Gschid;
  t->Td_base_gtblid = g.Gtblid;
  t->Td_index_name = name;
  t->Td_index_name_original = "Orig_" + name;
  t->Td_file_path = "index/d5/s1/i" + std::to_string(t->Td_tblid);
  t->Td_type = TD_TYPE_INDEX_TABLE;
  t->Td_index_type = type;
  t->Td_cluster_type = TD_NONCLUSTERED;
  t->Td_status = TD_STATUS_VALID;
  // A name missing from Colmap makes at() throw.
  for (const auto& k : key) t->Td_nk.push_back(g.Colmap.at(k));
  t->Td_coldefs = t->Td_nk;
  // An index has a payload list even before anything is put in it; the base table leaves the
  // optional unset.
  t->Td_payload = Coldef_list{};
  for (const auto& c : g.Base->Td_nk) {
    t->Td_payload->push_back(c);
    // The payload takes every native key column, the leaf only those its key lacks. With native
    // key (rowid), key (b) gives leaf (b, rowid), while key (c, a, rowid) stays as it is; the
    // payload is (rowid) in both cases.
    if (!c->Exists_in(t->Td_coldefs)) t->Td_coldefs.push_back(c);
  }
  g.Indexmap[name] = t;
  return t;
}

// Keeps the order of the list, so comparing two results checks order as well as content, but not
// whether the column objects are shared.
std::vector<std::string> Names(const Coldef_list& l) {
  std::vector<std::string> out;
  for (const auto& c : l) out.push_back(c->Cd_colname);
  return out;
}

using V = std::vector<std::string>;

void Expect_error(const Err& e, Message_id_t id, Category_id_t cat, const std::string& text) {
  // A failed ASSERT leaves only this helper, so the calling test carries on with its next check.
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message_id, id);
  EXPECT_EQ(e->Category_id, cat);
  EXPECT_EQ(e->Severity_id, ERROR_BATCH_ABORT);
  EXPECT_EQ(e->Error_short(), text);
}

TEST(Table_codes, Stored_texts) {
  EXPECT_EQ(String(DURABILITY_PERMANENT), "DURABILITY_PERMANENT");
  EXPECT_EQ(String(DURABILITY_TEMPORARY), "DURABILITY_TEMPORARY");
  EXPECT_EQ(String(DURABILITY_FLASH), "DURABILITY_FLASH");
  EXPECT_EQ(String(TD_TYPE_BASE_TABLE), "TD_TYPE_BASE_TABLE");
  EXPECT_EQ(String(TD_TYPE_INDEX_TABLE), "TD_TYPE_INDEX_TABLE");
  EXPECT_EQ(String(TD_PRIMARY_KEY), "TD_PRIMARY_KEY");
  EXPECT_EQ(String(TD_UNIQUE), "TD_UNIQUE");
  EXPECT_EQ(String(TD_INDEX), "TD_INDEX");
  EXPECT_EQ(String(TD_CLUSTER_TYPE_UNDEFINEDY), "TD_CLUSTER_TYPE_UNDEFINEDY");
  EXPECT_EQ(String(TD_CLUSTERED), "TD_CLUSTERED");
  EXPECT_EQ(String(TD_NONCLUSTERED), "TD_NONCLUSTERED");
  EXPECT_EQ(String(TD_STATUS_BEING_CREATED), "TD_STATUS_BEING_CREATED");
  EXPECT_EQ(String(TD_STATUS_VALID), "TD_STATUS_VALID");
  EXPECT_EQ(String(TD_STATUS_BEING_DROPPED), "TD_STATUS_BEING_DROPPED");
  EXPECT_EQ(String(TD_STATUS_CORRUPTED), "TD_STATUS_CORRUPTED");
}

// EXPECT_DEATH runs its statement in a child process and matches the text against what the child
// writes to stderr. GoogleTest runs suites whose names end in DeathTest before the others.
TEST(Table_codesDeathTest, Values_outside_the_tables_are_fatal) {
  EXPECT_DEATH(String(static_cast<Td_status_t>(4)), "impossible");
  EXPECT_DEATH(String(static_cast<Td_index_type_t>(3)), "impossible");
  EXPECT_DEATH(String(static_cast<Td_cluster_type_t>(0)), "impossible");
  EXPECT_DEATH(String(static_cast<Durability_t>(3)), "impossible");
  EXPECT_DEATH(String(static_cast<Td_type_t>(2)), "impossible");
}

TEST(Coldef, Membership_is_identity_not_name) {
  auto g = New_table();
  auto a = g->Colmap.at("a");
  auto namesake = a->Clone();
  EXPECT_TRUE(a->Exists_in(g->Base->Td_coldefs));
  // The clone has the same name and fields but is another object, so it is not a member of the
  // list.
  EXPECT_FALSE(namesake->Exists_in(g->Base->Td_coldefs));
  EXPECT_EQ(namesake->Cd_colname, "a");
  EXPECT_EQ(namesake->Cd_collation, a->Cd_collation);
  EXPECT_FALSE(a->Exists_in({}));
}

TEST(GTabledef, Clone_is_deep_and_remapped) {
  auto src = New_table();
  Add_index(*src, "ib", TD_UNIQUE, {"b"});
  Add_index(*src, "ica", TD_INDEX, {"c", "a", "rowid"});
  // The clone must hold new column objects, and its map, keys, leaves and payloads must all point
  // to those new objects. The checks below follow each of these paths.
  GTabledef_ref cl = src->Clone();

  EXPECT_NE(cl.get(), src.get());
  EXPECT_NE(cl->Base.get(), src->Base.get());
  EXPECT_EQ(cl->Gtblid, src->Gtblid);
  EXPECT_EQ(cl->Gtable_name_original, "T");
  EXPECT_EQ(cl->Create_date, src->Create_date);
  EXPECT_EQ(cl->Base->Td_file_path, "data/d5/s1/t7000001");
  EXPECT_EQ(cl->Base->Td_index_name, "sysidx$t");
  EXPECT_FALSE(cl->Base->Td_payload.has_value());  // the null list, not an empty one

  const auto& sc = src->Base->Td_coldefs;
  const auto& cc = cl->Base->Td_coldefs;
  ASSERT_EQ(cc.size(), sc.size());
  for (size_t k = 0; k < cc.size(); k++) {
    EXPECT_NE(cc[k].get(), sc[k].get());
    EXPECT_EQ(cc[k]->Cd_colname, sc[k]->Cd_colname);
    EXPECT_EQ(cc[k]->Cd_colname_original, sc[k]->Cd_colname_original);
    EXPECT_EQ(cc[k]->Cd_datatype, sc[k]->Cd_datatype);
    EXPECT_EQ(cc[k]->Cd_collation, sc[k]->Cd_collation);
    // Holds because New_table numbers the columns 0 to 3 in list order.
    EXPECT_EQ(cc[k]->Cd_base_seqno, k);
    EXPECT_EQ(cl->Colmap.at(cc[k]->Cd_colname).get(), cc[k].get());
  }
  EXPECT_EQ(cl->Colmap.size(), src->Colmap.size());
  ASSERT_EQ(cl->Base->Td_nk.size(), 1u);
  // rowid is column 0, so the cloned key must point to the first cloned column.
  EXPECT_EQ(cl->Base->Td_nk[0].get(), cc[0].get());

  ASSERT_EQ(cl->Indexmap.size(), 2u);
  for (const auto& [name, idx] : cl->Indexmap) {
    const auto& sidx = src->Indexmap.at(name);
    EXPECT_NE(idx.get(), sidx.get());
    EXPECT_EQ(idx->Td_tblid, sidx->Td_tblid);
    EXPECT_EQ(idx->Td_index_name_original, sidx->Td_index_name_original);
    EXPECT_EQ(Names(idx->Td_coldefs), Names(sidx->Td_coldefs));
    EXPECT_EQ(Names(idx->Td_nk), Names(sidx->Td_nk));
    // Must be an ASSERT, since the lines below dereference the optional.
    ASSERT_TRUE(idx->Td_payload.has_value());
    EXPECT_EQ(Names(*idx->Td_payload), Names(*sidx->Td_payload));
    // Looks up each column in the clone's own base list. A pointer left over from the source would
    // have the right name and still fail here.
    for (const Coldef_list* l : {&idx->Td_coldefs, &idx->Td_nk, &*idx->Td_payload})
      for (const auto& c : *l) EXPECT_TRUE(c->Exists_in(cc)) << name << " " << c->Cd_colname;
  }

  // A change of the copy's column shows in the copy's index, not in the source.
  cl->Colmap.at("a")->Cd_NOT_NULL_flag = true;
  EXPECT_FALSE(src->Colmap.at("a")->Cd_NOT_NULL_flag);
  // The key of "ica" is (c, a, rowid), so position 1 is column a.
  EXPECT_TRUE(cl->Indexmap.at("ica")->Td_nk[1]->Cd_NOT_NULL_flag);
  cl->Indexmap.erase("ib");
  EXPECT_EQ(src->Indexmap.count("ib"), 1u);
}

TEST(GTabledef, Clone_of_a_work_table) {
  // No indexes, and a column without a name that Colmap leaves out.
  auto src = New_table();
  // Position 2 is column b. It is also taken out of the map, which leaves three entries for four
  // columns.
  src->Base->Td_coldefs[2]->Cd_colname = "";
  src->Colmap.erase("b");
  GTabledef_ref cl = src->Clone();
  EXPECT_TRUE(cl->Indexmap.empty());
  EXPECT_EQ(cl->Colmap.size(), 3u);
  EXPECT_EQ(cl->Colmap.count(""), 0u);
  EXPECT_EQ(cl->Base->Td_coldefs.size(), 4u);
}

TEST(GTabledef, Keyname2coldef_list) {
  auto g = New_table();
  auto [ba, e1] = Keyname2coldef_list(*g, {"b", "a"});
  ASSERT_EQ(e1, nullptr);
  ASSERT_EQ(ba.size(), 2u);
  EXPECT_EQ(ba[0].get(), g->Colmap.at("b").get());  // the given order, not the column order
  EXPECT_EQ(ba[1].get(), g->Colmap.at("a").get());

  auto [none, e2] = Keyname2coldef_list(*g, {});
  EXPECT_EQ(e2, nullptr);
  EXPECT_TRUE(none.empty());

  // A repeated name is refused even though the column exists.
  Expect_error(Keyname2coldef_list(*g, {"a", "a"}).second, ERROR_INVALID_SYNTAX_INDEX_DUPLICATE_KEY,
               ERROR_DICT, "Syntax error. Duplicate column name \"a\" found in index.");
  // x is both unknown and repeated; the unknown name is what gets reported.
  Expect_error(Keyname2coldef_list(*g, {"a", "x", "x"}).second, ERROR_INVALID_SYNTAX_INDEX_KEY_NOT_FOUND,
               ERROR_DICT, "Syntax error. Column name \"x\" not found.");
  // Names match exactly.
  EXPECT_NE(Keyname2coldef_list(*g, {"A"}).second, nullptr);
}

TEST(GTabledef, Primary_key_invalid_btrees_identity) {
  auto g = New_table();
  EXPECT_EQ(g->Primary_key(), nullptr);
  EXPECT_EQ(g->Get_any_invalid_Tabledef(), nullptr);
  EXPECT_FALSE(g->Has_IDENTITY_column());
  auto pk = Add_index(*g, "pk_t", TD_PRIMARY_KEY, {"c"});
  // The primary key can sit in an index as well as in the base table.
  EXPECT_EQ(g->Primary_key(), pk);
  pk->Td_status = TD_STATUS_BEING_CREATED;
  EXPECT_EQ(g->Get_any_invalid_Tabledef(), pk);
  g->Base->Td_status = TD_STATUS_CORRUPTED;
  // Both the index and the base are now not valid, and the base is returned first.
  EXPECT_EQ(g->Get_any_invalid_Tabledef(), g->Base);
  g->Base->Td_index_type = TD_PRIMARY_KEY;
  // The base is also preferred here, although the index "pk_t" is still marked as a primary key.
  EXPECT_EQ(g->Primary_key(), g->Base);
  // A negative increment counts as an IDENTITY column too, since the value only has to differ from
  // 0.
  g->Identity_increment = -1;
  EXPECT_TRUE(g->Has_IDENTITY_column());
}

TEST(Tabledef, Nk_is_rowid) {
  auto g = New_table();
  EXPECT_TRUE(g->Base->Nk_is_rowid());
  // Starting with rowid is not enough: the key must be rowid alone.
  g->Base->Td_nk.push_back(g->Colmap.at("a"));
  EXPECT_FALSE(g->Base->Nk_is_rowid());  // (rowid, a)
  g->Base->Td_nk = {g->Colmap.at("c")};
  EXPECT_FALSE(g->Base->Nk_is_rowid());
}

TEST(TabledefDeathTest, Nk_is_rowid_assertions) {
  auto g = New_table();
  auto idx = Add_index(*g, "ib", TD_UNIQUE, {"b"});
  // The question may be asked of a base table only; an index trips the assertion.
  EXPECT_DEATH(idx->Nk_is_rowid(), "assertion failed");
  g->Colmap.at("rowid")->Cd_autonum = AUTONUM_NONE;
  // A base table whose rowid column has lost its AUTONUM_ROWID mark trips the assertion as well.
  EXPECT_DEATH(g->Base->Nk_is_rowid(), "assertion failed");
}

// What Modify_native_key may change, to show that a failure changes none.
struct Snapshot {
  std::vector<const Coldef*> nk;
  std::string name, name_original;
  Td_index_type_t type;
  // Two lists per index, the leaf columns and then the payload, in the order of Indexmap.
  std::vector<std::vector<const Coldef*>> index_lists;

  static std::vector<const Coldef*> Ptrs(const Coldef_list& l) {
    std::vector<const Coldef*> out;
    for (const auto& c : l) out.push_back(c.get());
    return out;
  }
  explicit Snapshot(const GTabledef& g)
      : nk(Ptrs(g.Base->Td_nk)),
        name(g.Base->Td_index_name),
        name_original(g.Base->Td_index_name_original),
        type(g.Base->Td_index_type) {
    for (const auto& [n, idx] : g.Indexmap) {
      index_lists.push_back(Ptrs(idx->Td_coldefs));
      // Dereferences the payload, so every index in the table must have one, as those from
      // Add_index do.
      index_lists.push_back(Ptrs(*idx->Td_payload));
    }
  }
  // Compares the stored pointers by address, so a list rebuilt from equal but different column
  // objects counts as a change.
  bool operator==(const Snapshot&) const = default;
};

TEST(GTabledef, Modify_native_key_failures_change_nothing) {
  auto g = New_table();
  Add_index(*g, "ib", TD_UNIQUE, {"b"});
  const Snapshot before(*g);

  // Column c is NOT NULL and passes; a comes second and is refused. The snapshot then shows that
  // nothing was changed before the error was found.
  Expect_error(g->Modify_native_key("pk", "PK", TD_PRIMARY_KEY, {"c", "a"}),
               ERROR_INVALID_SYNTAX_PRIMARY_KEY_COLUMNS_MUST_BE_NOT_NULL, ERROR_DICT,
               "Syntax error. Primary key column \"a\" must be NOT NULL.");
  EXPECT_TRUE(Snapshot(*g) == before);

  Expect_error(g->Modify_native_key("k", "K", TD_UNIQUE, {"c", "zz"}),
               ERROR_INVALID_SYNTAX_INDEX_KEY_NOT_FOUND, ERROR_DICT,
               "Syntax error. Column name \"zz\" not found.");
  EXPECT_TRUE(Snapshot(*g) == before);

  Add_index(*g, "pk_t", TD_PRIMARY_KEY, {"c"});
  // A fresh snapshot is needed because the new index adds two lists to the first one.
  const Snapshot with_pk(*g);
  // The existing primary key is an index here, and it blocks a second one in the base table.
  Expect_error(g->Modify_native_key("pk2", "PK2", TD_PRIMARY_KEY, {"c"}),
               ERROR_MASTER_PRIMARY_KEY_ALREADY_EXISTS, ERROR_DICT,
               "Master db: PRIMARY KEY \"pk_t\" already exists.");
  EXPECT_TRUE(Snapshot(*g) == with_pk);
}

TEST(GTabledef, Modify_native_key_rebuilds_indexes) {
  auto g = New_table();
  auto ib = Add_index(*g, "ib", TD_UNIQUE, {"b"});
  auto icb = Add_index(*g, "icb", TD_UNIQUE, {"c", "b"});
  // The parentheses around V{...} are needed because the preprocessor would split the macro's
  // arguments at a comma inside bare braces.
  ASSERT_EQ(Names(ib->Td_coldefs), (V{"b", "rowid"}));

  // Replaces native key (rowid) by (c). The indexes are rebuilt in place, so the pointers ib and
  // icb taken earlier show the result.
  ASSERT_EQ(g->Modify_native_key("cx", "CX", TD_UNIQUE, {"c"}), nullptr);
  EXPECT_EQ(Names(g->Base->Td_nk), (V{"c"}));
  EXPECT_EQ(g->Base->Td_nk[0].get(), g->Colmap.at("c").get());
  EXPECT_EQ(g->Base->Td_index_name, "cx");
  EXPECT_EQ(g->Base->Td_index_name_original, "CX");
  EXPECT_EQ(g->Base->Td_index_type, TD_UNIQUE);
  EXPECT_FALSE(g->Base->Td_payload.has_value());
  EXPECT_FALSE(g->Base->Nk_is_rowid());

  // The old rowid is gone and the new key column c takes its place after b.
  EXPECT_EQ(Names(ib->Td_coldefs), (V{"b", "c"}));
  EXPECT_EQ(Names(*ib->Td_payload), (V{"c"}));
  // The leaf was (c, b, rowid). Since c is already part of the index key, it is not added again,
  // but it still forms the payload.
  EXPECT_EQ(Names(icb->Td_coldefs), (V{"c", "b"}));
  EXPECT_EQ(Names(*icb->Td_payload), (V{"c"}));
  EXPECT_EQ((*icb->Td_payload)[0].get(), g->Colmap.at("c").get());
}

TEST(GTabledef, Modify_native_key_primary_and_nonunique) {
  auto g = New_table();
  ASSERT_EQ(g->Modify_native_key("pk", "PK", TD_PRIMARY_KEY, {"c"}), nullptr);
  EXPECT_EQ(g->Primary_key(), g->Base);

  auto h = New_table();
  Add_index(*h, "ib", TD_UNIQUE, {"b"});
  // A nonunique key is given with rowid at its end. Column a may be NULL here, as the NOT NULL
  // rule was seen above for a primary key.
  ASSERT_EQ(h->Modify_native_key("ci", "CI", TD_INDEX, {"a", "rowid"}), nullptr);
  // Both native key columns follow b, in key order.
  EXPECT_EQ(Names(h->Indexmap.at("ib")->Td_coldefs), (V{"b", "a", "rowid"}));
  EXPECT_EQ(Names(*h->Indexmap.at("ib")->Td_payload), (V{"a", "rowid"}));
}

TEST(GTabledefDeathTest, Modify_native_key_preconditions) {
  auto g = New_table();
  // Without rowid the nonunique key (a) is refused by an assertion, not by a returned error. The
  // call runs in a child process, so g stays unchanged for the next checks.
  EXPECT_DEATH(g->Modify_native_key("i", "I", TD_INDEX, {"a"}), "assertion failed");
  EXPECT_DEATH(g->Modify_native_key("i", "I", TD_INDEX, {}), "assertion failed");
  // Even an empty payload list on the base is refused; it has to be unset.
  g->Base->Td_payload = Coldef_list{};
  EXPECT_DEATH(g->Modify_native_key("u", "U", TD_UNIQUE, {"c"}), "assertion failed");
  // Restores the base, so that the next death comes from the clustered index alone.
  g->Base->Td_payload.reset();
  Add_index(*g, "ib", TD_UNIQUE, {"b"})->Td_cluster_type = TD_CLUSTERED;
  EXPECT_DEATH(g->Modify_native_key("u", "U", TD_UNIQUE, {"c"}), "assertion failed");
}

TEST(Name_orders, Sort_by_collation) {
  auto [coll, err] = Get_collator("en_ci_ai");
  ASSERT_EQ(err, nullptr);
  // The list starts empty and is filled below; the collator is what Less and Sort compare names
  // with.
  GTabledefs_by_name tables{{}, coll};
  for (const char* n : {"b", "Äpfel", "c", "a2"}) {
    auto g = New_table();
    g->Gtable_name = n;
    tables.lst.push_back(g);
  }
  EXPECT_EQ(tables.Len(), 4u);
  // At this point position 0 is b and position 1 is Äpfel.
  EXPECT_TRUE(tables.Less(1, 0));   // Äpfel before b
  EXPECT_FALSE(tables.Less(0, 0));  // strict
  tables.Swap(0, 1);
  EXPECT_EQ(tables.lst[0]->Gtable_name, "Äpfel");
  tables.Sort();
  std::vector<std::string> got;
  for (const auto& g : tables.lst) got.push_back(g->Gtable_name);
  // With accents ignored, Äpfel sorts among the names in a, after a2 because a digit comes before
  // a letter. Sorted by bytes it would come last.
  EXPECT_EQ(got, (V{"a2", "Äpfel", "b", "c"}));

  auto g = New_table();
  // The elements of a braced list are evaluated from left to right, so z is added first and Sort
  // has to exchange the two.
  Indexes_by_name idx{{Add_index(*g, "z", TD_UNIQUE, {"a"}), Add_index(*g, "Y", TD_UNIQUE, {"b"})}, coll};
  idx.Sort();
  EXPECT_EQ(idx.lst[0]->Td_index_name, "Y");
  EXPECT_TRUE(idx.Less(0, 1));
}

TEST(Temptable_bag, Put_get_remove) {
  Temptable_bag bag;
  // The map does not exist until the first Put, and Exists, Get and Remove must all work without
  // it.
  EXPECT_EQ(bag.Bag(), nullptr);
  EXPECT_FALSE(bag.Exists("@t"));
  Expect_error(bag.Get("@t").second, ERROR_TEMPORARY_TABLE_NOT_FOUND, ERROR_SQL_SYNTAX,
               "Temporary table \"@t\" not found.");
  bag.Remove("@t");  // nothing to remove, no map: no effect

  auto first = New_table();
  auto second = New_table();
  ASSERT_EQ(bag.Put("@t", first), nullptr);
  ASSERT_NE(bag.Bag(), nullptr);
  // The refused Put leaves the first table in place, as the Get below confirms.
  Expect_error(bag.Put("@t", second), ERROR_TEMPORARY_TABLE_ALREADY_EXISTS, ERROR_SQL_SYNTAX,
               "Temporary table \"@t\" already exists.");
  auto [got, err] = bag.Get("@t");
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(got, first);
  EXPECT_FALSE(bag.Exists("@T"));  // byte for byte
  // Removing an unknown name from an existing map leaves the other entry alone.
  bag.Remove("@x");
  EXPECT_EQ(bag.Bag()->size(), 1u);
  bag.Remove("@t");
  EXPECT_FALSE(bag.Exists("@t"));
  EXPECT_NE(bag.Bag(), nullptr);  // the map stays, empty
}

}  // namespace
}  // namespace quarn
