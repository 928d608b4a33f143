// Table definitions: a table with all its B-trees (GTabledef), one B-tree
// (Tabledef: the base table, clustered on its native key, or one
// nonclustered index) and one column (Coldef).
//
// Invariants every builder keeps and the methods rely on:
//  1. Each column exists as one Coldef, held in the base Tabledef's
//     Td_coldefs.  Colmap, the base's Td_nk and every index's Td_coldefs,
//     Td_nk and Td_payload refer to those same records: column membership
//     is decided by identity (the record's address), never by name.
//  2. The column at position k of the base's Td_coldefs has Cd_base_seqno k.
//  3. A table made by CREATE TABLE or DECLARE has "rowid" (BIGINT,
//     AUTONUM_ROWID, NOT NULL) at position 0; a table that names no
//     clustered key is keyed by "rowid" alone.
//  4. The base has Td_type TD_TYPE_BASE_TABLE and Td_cluster_type
//     TD_CLUSTERED; every index has TD_TYPE_INDEX_TABLE and TD_NONCLUSTERED.
//  5. At most one B-tree of a table has Td_index_type TD_PRIMARY_KEY.
// The base's Td_payload is always the null list (not an empty one); an
// index's is the base's native-key columns.
//
// Sharing: a GTabledef published by the catalogue is read by many sessions
// at once and never changed in place; a change is made on a Clone, which is
// then substituted.  The code texts are part of the master database's
// stored format and must not change.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn/collation.h"
#include "quarn/datatype.h"
#include "quarn/error.h"

namespace quarn {

enum Durability_t : uint8_t {
  DURABILITY_PERMANENT = 0,  // catalogued: pages live in the B-tree's own file
  DURABILITY_TEMPORARY = 1,  // a "#" table, which the parser refuses
  DURABILITY_FLASH = 2,      // table variable or work table: write cache only
};

enum Td_type_t : uint8_t {
  TD_TYPE_BASE_TABLE = 0,
  TD_TYPE_INDEX_TABLE = 1,
};

enum Td_index_type_t : uint8_t {
  TD_PRIMARY_KEY = 1,
  TD_UNIQUE = 2,
  TD_INDEX = 4,  // not unique: the key ends with "rowid"
};

enum Td_cluster_type_t : uint8_t {
  TD_CLUSTER_TYPE_UNDEFINEDY = 1,  // a PRIMARY KEY naming neither word, while its statement runs
  TD_CLUSTERED = 2,
  TD_NONCLUSTERED = 3,
};

enum Td_status_t : uint8_t {
  TD_STATUS_BEING_CREATED = 0,
  TD_STATUS_VALID = 1,
  TD_STATUS_BEING_DROPPED = 2,
  TD_STATUS_CORRUPTED = 3,
};

enum Cd_autonum_t : uint8_t {
  AUTONUM_NONE = 0,
  AUTONUM_ROWID = 1,     // the column "rowid", numbered by the storage engine
  AUTONUM_IDENTITY = 2,  // numbered from the table's seed and increment
};

// How strongly a text value holds its collation; the stronger wins.
enum Collstrength_t : uint8_t {
  COLLSTRENGTH_DEFAULT = 0,   // literal, variable, server-made value
  COLLSTRENGTH_IMPLICIT = 1,  // a column's collation
  COLLSTRENGTH_EXPLICIT = 2,  // a COLLATE clause
};

// The codes' texts; any other value is a fatal internal error ("impossible").
std::string String(Durability_t v);
std::string String(Td_type_t v);
std::string String(Td_index_type_t v);
std::string String(Td_cluster_type_t v);
std::string String(Td_status_t v);

struct Coldef;
struct Tabledef;
struct GTabledef;
using Coldef_ref = std::shared_ptr<Coldef>;
using Tabledef_ref = std::shared_ptr<Tabledef>;
using GTabledef_ref = std::shared_ptr<GTabledef>;
using Coldef_list = std::vector<Coldef_ref>;

struct Coldef {
  std::string Cd_colname;           // normalised; the key in Colmap
  std::string Cd_colname_original;  // as written
  Datatype_t Cd_datatype = VOID;
  uint16_t Cd_precision = 0;  // VARCHAR/VARBINARY length, NUMERIC precision
  uint16_t Cd_scale = 0;      // NUMERIC scale
  bool Cd_fixlen_flag = false;  // VARCHAR with CHAR semantics
  Collstrength_t Cd_collation_strength = COLLSTRENGTH_DEFAULT;  // 1 for VARCHAR
  std::string Cd_collation;  // normalised collation of a VARCHAR column, else ""
  Cd_autonum_t Cd_autonum = AUTONUM_NONE;
  bool Cd_NOT_NULL_flag = false;
  uint16_t Cd_base_seqno = 0;  // position in the base table, from 0

  // Whether the list holds this very record (a namesake does not count).
  bool Exists_in(const Coldef_list& list) const;
  // A new record with equal fields.
  Coldef_ref Clone() const;
};

struct Tabledef {
  int64_t Td_tblid = 0;  // the base's equals Gtblid; negative for FLASH B-trees
  int64_t Td_dbid = 0;
  int64_t Td_schid = 0;
  int64_t Td_base_gtblid = 0;
  std::string Td_index_name;           // normalised key name ("sysidx$..." for rowid keys)
  std::string Td_index_name_original;  // as written
  std::string Td_file_path;            // relative to the instance; "" for FLASH
  Durability_t Td_durability = DURABILITY_PERMANENT;
  Td_type_t Td_type = TD_TYPE_BASE_TABLE;
  Td_index_type_t Td_index_type{};      // 0 until a builder sets it
  Td_cluster_type_t Td_cluster_type{};  // 0 until a builder sets it
  // Columns of each leaf record.  Base: every column in Cd_base_seqno order.
  // Index: its key columns, then the base's native-key columns not among
  // them.
  Coldef_list Td_coldefs;
  Coldef_list Td_nk;  // the sort key, in key order
  // Index: the base's native-key columns.  Base: always nullopt.
  std::optional<Coldef_list> Td_payload;
  Td_status_t Td_status = TD_STATUS_BEING_CREATED;

  // True when this base table is keyed by "rowid" alone.
  bool Nk_is_rowid() const;
};

struct GTabledef {
  int64_t Gtblid = 0;
  int64_t Gdbid = 0;
  int64_t Gschid = 0;
  std::string Gtable_name;           // normalised
  std::string Gtable_name_original;  // as written
  Tabledef_ref Base;
  Name_map<Tabledef_ref> Indexmap;  // nonclustered indexes by Td_index_name
  Name_map<Coldef_ref> Colmap;      // columns of Base->Td_coldefs by Cd_colname
  int64_t Identity_seed = 0;
  int64_t Identity_increment = 0;  // 0: no IDENTITY column
  std::chrono::system_clock::time_point Create_date{};

  bool Has_IDENTITY_column() const { return Identity_increment != 0; }
  // A B-tree whose status is not TD_STATUS_VALID, or null.
  Tabledef_ref Get_any_invalid_Tabledef() const;
  // The B-tree keyed by the primary key, or null.
  Tabledef_ref Primary_key() const;
  // A deep copy: new records throughout, every list of the copy referring to
  // the copy's own columns.  Only texts and the creation time are equal.
  GTabledef_ref Clone() const;
  // Makes the named columns the base table's native key (CREATE CLUSTERED
  // INDEX on a table keyed by "rowid") and rebuilds every index's columns
  // and payload against it.  On error the table is unchanged.
  Err Modify_native_key(const std::string& index_name, const std::string& index_name_original,
                        Td_index_type_t index_type, const std::vector<std::string>& colnames);
};

// The named columns in the order given: 1303 for a name that is no column,
// 1304 for a column named twice; the first offending name wins.
std::pair<Coldef_list, Err> Keyname2coldef_list(const GTabledef& t,
                                                const std::vector<std::string>& names);

// Orders by name under a collator, for BACKUP.  Names the collator holds
// equal keep no particular order.
struct GTabledefs_by_name {
  std::vector<GTabledef_ref> lst;
  Collator_ref coll;

  size_t Len() const { return lst.size(); }
  bool Less(size_t i, size_t j) const;
  void Swap(size_t i, size_t j) { std::swap(lst[i], lst[j]); }
  // Sorts lst ascending by Gtable_name.
  void Sort();
};

struct Indexes_by_name {
  std::vector<Tabledef_ref> lst;
  Collator_ref coll;

  size_t Len() const { return lst.size(); }
  bool Less(size_t i, size_t j) const;
  void Swap(size_t i, size_t j) { std::swap(lst[i], lst[j]); }
  // Sorts lst ascending by Td_index_name.
  void Sort();
};

// The table variables of one batch, by name (compared byte for byte).  The
// map exists from the first Put on.
class Temptable_bag {
 public:
  using Map = Name_map<GTabledef_ref>;

  // 1512 when the name is taken (the bag is unchanged).
  Err Put(const std::string& name, GTabledef_ref table);
  // 1513 when the name is absent.
  std::pair<GTabledef_ref, Err> Get(std::string_view name) const;
  bool Exists(std::string_view name) const;
  void Remove(std::string_view name);
  // The map itself; null when nothing was ever put.
  const Map* Bag() const { return bag_ ? &*bag_ : nullptr; }
  Map* Bag() { return bag_ ? &*bag_ : nullptr; }

 private:
  std::optional<Map> bag_;
};

}  // namespace quarn
