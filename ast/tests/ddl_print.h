// Compact printed forms of table definitions and of the table, index and
// administration nodes, for the tests of those parsers.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "ast/statements_ddl.h"
#include "ast/tests/statement_print.h"
#include "lk/registration.h"

namespace ast_test {

// Turns table definitions and parsed statement nodes into short strings, so that a test can
// compare a whole parse with one literal. Ddl_batch parses text with its own registration,
// Print_ddl_chain walks the resulting list from the batch anchor, and Print_ddl prints each node,
// passing categories it has no case for to Print_stmt. Describe does the same for a table with its
// indexes. Broken structure is not asserted but written into the string as a mark such as <bad
// base> or <bad link>, so it shows up as a mismatch in the caller's comparison. Locks prints what
// parsing left in the registration, so it belongs after Parse.
inline std::string Join(const std::vector<std::string>& v, const char* sep = ",") {
  std::string s;
  for (size_t i = 0; i < v.size(); i++) s += (i ? sep : "") + v[i];
  return s;
}

// Uses Cd_colname, the form that keys Colmap, whereas Describe_column prints Cd_colname_original;
// the two can differ for one column within the same output.
inline std::string Names(const quarn::Coldef_list& l) {
  std::vector<std::string> v;
  for (const auto& c : l) v.push_back(c->Cd_colname);
  return Join(v);
}

// name:TYPE, then " nn" (NOT NULL), " id" (IDENTITY), " rowid", and
// "/collation" for text columns; columns are checked to be numbered in
// order.
inline std::string Describe_column(const quarn::Coldef& c) {
  std::string s = c.Cd_colname_original + ":" +
                  quarn::Datatype_shortdef(c.Cd_datatype, c.Cd_precision, c.Cd_scale, c.Cd_fixlen_flag);
  if (c.Cd_NOT_NULL_flag) s += " nn";
  if (c.Cd_autonum == quarn::AUTONUM_IDENTITY) s += " id";
  if (c.Cd_autonum == quarn::AUTONUM_ROWID) s += " rowid";
  // The strength follows the collation name with no separator, so a strength of 2 just adds the
  // digit 2 to the name. An empty collation drops both parts.
  if (!c.Cd_collation.empty()) s += "/" + c.Cd_collation + quarn::Sprintf("%d", static_cast<int>(c.Cd_collation_strength));
  return s;
}

inline const char* Index_type(quarn::Td_index_type_t t) {
  switch (t) {
    case quarn::TD_PRIMARY_KEY: return "PK";
    case quarn::TD_UNIQUE: return "UQ";
    case quarn::TD_INDEX: return "IX";
    default: return "??";
  }
}

// "cols[...] base <name> <type> key(...) | <index> <type> key(...) cols(...) payload(...)"
// with the indexes in name order.
inline std::string Describe(const quarn::GTabledef& g) {
  std::vector<std::string> cols;
  for (size_t i = 0; i < g.Base->Td_coldefs.size(); i++) {
    const auto& c = g.Base->Td_coldefs[i];
    std::string d = Describe_column(*c);
    // The number appears only when it disagrees with the position: a column at position 1 that
    // carries number 2 ends in "#2", and a well numbered table shows no marks.
    if (c->Cd_base_seqno != i) d += quarn::Sprintf("#%d", static_cast<int>(c->Cd_base_seqno));
    auto it = g.Colmap.find(c->Cd_colname);
    // The pointers are compared, not the contents: the map must lead to the very column object
    // held by the base table, and an equal copy is marked too.
    if (it == g.Colmap.end() || it->second != c) d += "<not in colmap>";
    cols.push_back(d);
  }
  std::string s = "cols[" + Join(cols, ", ") + "]";
  // The loop above catches columns missing from the map; the size catches surplus map entries,
  // which no column would lead to.
  if (g.Colmap.size() != g.Base->Td_coldefs.size()) s += "<colmap size>";
  const quarn::Tabledef& b = *g.Base;
  s += " base " + b.Td_index_name + " " + Index_type(b.Td_index_type) + " key(" + Names(b.Td_nk) + ")";
  // The rules for the base table: it is clustered, has the base table type and carries no payload
  // list.
  if (b.Td_cluster_type != quarn::TD_CLUSTERED || b.Td_type != quarn::TD_TYPE_BASE_TABLE || b.Td_payload) {
    s += "<bad base>";
  }
  // The names are sorted so that the text does not depend on the iteration order of Indexmap.
  std::vector<std::string> names;
  for (const auto& [n, t] : g.Indexmap) names.push_back(n);
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    const quarn::Tabledef& t = *g.Indexmap.at(n);
    // A missing payload prints as payload(<null>) and an empty one as payload(), so a test can
    // tell the two apart. The name printed is the one stored in the index, not the map key used
    // for sorting.
    s += " | " + t.Td_index_name + " " + Index_type(t.Td_index_type) + " key(" + Names(t.Td_nk) + ") cols(" +
         Names(t.Td_coldefs) + ") payload(" + (t.Td_payload ? Names(*t.Td_payload) : "<null>") + ")";
    // The rules for an index: nonclustered, of the index table type, and with the same durability
    // as its base table.
    if (t.Td_cluster_type != quarn::TD_NONCLUSTERED || t.Td_type != quarn::TD_TYPE_INDEX_TABLE ||
        t.Td_durability != b.Td_durability) {
      s += "<bad index>";
    }
  }
  // A zero increment means that there is no identity to print. Seed 1 with increment 2 gives "
  // identity(1,2)".
  if (g.Identity_increment != 0) s += quarn::Sprintf(" identity(%d,%d)", g.Identity_seed, g.Identity_increment);
  return s;
}

inline std::string Qname(const quarn::Object_qname_t& q) {
  return q.Database_name + "." + q.Schema_name + "." + q.Object_name + "/" + q.Object_name_original;
}

// Combined permissions print as one number, so flags 1 and 4 together give 5.
inline std::string Perms(quarn::Permission_t p) { return quarn::Sprintf("%d", static_cast<int>(p)); }

// The category alone decides the static_cast, and nothing checks it at run time, so each new case
// must cast to the node type that belongs to its category.
inline std::string Print_ddl(const Token* t) {
  using S = std::string;
  switch (t->Category()) {
    case TOK_STMT_CREATE_TABLE: {
      auto* c = static_cast<const Token_stmt_CREATE_TABLE*>(t);
      // Only the names are printed here; the columns and indexes of Ct_gtabledef are left to
      // Describe.
      return "CREATE TABLE " + c->Ct_database_name + "." + c->Ct_schema_name + "." +
             c->Ct_gtabledef->Gtable_name_original;
    }
    case TOK_STMT_DROP_TABLE: return "DROP TABLE " + Qname(static_cast<const Token_stmt_DROP_TABLE*>(t)->Dt_table_qname);
    case TOK_STMT_CREATE_INDEX: {
      auto* c = static_cast<const Token_stmt_CREATE_INDEX*>(t);
      return "CREATE INDEX " + c->Ci_index_name + "/" + c->Ci_index_name_original + " " + Index_type(c->Ci_index_type) +
             quarn::Sprintf(" cl%d", static_cast<int>(c->Ci_cluster_type)) + " ON " + Qname(c->Ci_table_qname) + " (" +
             Join(c->Ci_colname_list) + ")";
    }
    case TOK_STMT_ALTER_INDEX: {
      auto* c = static_cast<const Token_stmt_ALTER_INDEX*>(t);
      return "ALTER INDEX " + c->Ai_index_name + " ON " + Qname(c->Ai_table_qname) + " NAME " +
             c->Ai_change_index_name + "/" + c->Ai_change_index_name_original;
    }
    case TOK_STMT_DROP_INDEX: {
      auto* c = static_cast<const Token_stmt_DROP_INDEX*>(t);
      return "DROP INDEX " + c->Di_index_name + " ON " + Qname(c->Di_table_qname);
    }
    case TOK_STMT_ALTER_TABLE: {
      auto* c = static_cast<const Token_stmt_ALTER_TABLE*>(t);
      // The brackets hold the requested changes in fixed places, so an empty place means that
      // field is empty. With no names set and a nullability of 0 the text ends in "[/||/|0]".
      return "ALTER TABLE " + Qname(c->At_table_qname) + " [" + c->At_change_table_name + "/" +
             c->At_change_table_name_original + "|" + c->At_column_name + "|" + c->At_change_column_name + "/" +
             c->At_change_column_name_original + quarn::Sprintf("|%d]", static_cast<int>(c->At_change_column_nullability));
    }
    case TOK_STMT_ALTER_SERVER_PARAMETER: {
      auto* c = static_cast<const Token_stmt_ALTER_SERVER_PARAMETER*>(t);
      return quarn::Sprintf("ASP %d %d '", static_cast<int>(c->Asp_param), c->Asp_value_int) + c->Asp_value_string + "'";
    }
    case TOK_STMT_CREATE_LOGIN: {
      auto* c = static_cast<const Token_stmt_CREATE_LOGIN*>(t);
      // Only the presence of a hash is printed, so expected strings do not depend on its bytes.
      return "CREATE LOGIN " + c->Cl_login_name + " db=" + c->Cl_default_database + " lang=" + c->Cl_default_language +
             " hash=" + S(c->Cl_password_hash.empty() ? "no" : "yes");
    }
    case TOK_STMT_ALTER_LOGIN: {
      auto* c = static_cast<const Token_stmt_ALTER_LOGIN*>(t);
      // The second place reads "hash" when a new password hash is set and stays empty otherwise.
      return "ALTER LOGIN " + c->Al_login_name + " [" + c->Al_change_name + "|" +
             S(c->Al_change_password_hash.empty() ? "" : "hash") + "|" + c->Al_change_default_database + "|" +
             c->Al_change_default_language + "|" + c->Al_change_disable_option + "]";
    }
    case TOK_STMT_DROP_LOGIN: return "DROP LOGIN " + static_cast<const Token_stmt_DROP_LOGIN*>(t)->Dl_login_name;
    case TOK_STMT_CREATE_USER: {
      auto* c = static_cast<const Token_stmt_CREATE_USER*>(t);
      return "CREATE USER " + c->Cu_database_name + "." + c->Cu_user_name + " login=" + c->Cu_login_name;
    }
    case TOK_STMT_ALTER_USER: {
      auto* c = static_cast<const Token_stmt_ALTER_USER*>(t);
      return "ALTER USER " + c->Au_database_name + "." + c->Au_user_name + " [" + c->Au_change_name + "|" +
             c->Au_change_login + "]";
    }
    case TOK_STMT_DROP_USER: {
      auto* c = static_cast<const Token_stmt_DROP_USER*>(t);
      return "DROP USER " + c->Du_database_name + "." + c->Du_user_name;
    }
    case TOK_STMT_CREATE_ROLE: {
      auto* c = static_cast<const Token_stmt_CREATE_ROLE*>(t);
      return "CREATE ROLE " + c->Cr_database_name + "." + c->Cr_role_name;
    }
    case TOK_STMT_ALTER_ROLE: {
      auto* c = static_cast<const Token_stmt_ALTER_ROLE*>(t);
      return "ALTER ROLE " + c->Ar_database_name + "." + c->Ar_role_name + " [" + c->Ar_add_member_name + "|" +
             c->Ar_drop_member_name + "|" + c->Ar_change_name + "]";
    }
    case TOK_STMT_DROP_ROLE: {
      auto* c = static_cast<const Token_stmt_DROP_ROLE*>(t);
      return "DROP ROLE " + c->Dr_database_name + "." + c->Dr_role_name;
    }
    case TOK_STMT_GRANT: {
      auto* c = static_cast<const Token_stmt_GRANT*>(t);
      return "GRANT " + Perms(c->Gr_permission) + " ON " + Qname(c->Gr_object_qname) + " TO " +
             Join(c->Gr_list_of_principal_names);
    }
    case TOK_STMT_DENY: {
      auto* c = static_cast<const Token_stmt_DENY*>(t);
      return "DENY " + Perms(c->De_permission) + " ON " + Qname(c->De_object_qname) + " TO " +
             Join(c->De_list_of_principal_names);
    }
    case TOK_STMT_REVOKE: {
      auto* c = static_cast<const Token_stmt_REVOKE*>(t);
      // When Re_from_all is set, ALL replaces the principals and the list is not looked at.
      return "REVOKE " + Perms(c->Re_permission) + " ON " + Qname(c->Re_object_qname) + " FROM " +
             (c->Re_from_all ? S("ALL") : Join(c->Re_list_of_principal_names));
    }
    case TOK_STMT_CREATE_DATABASE:
      return "CREATE DATABASE " + static_cast<const Token_stmt_CREATE_DATABASE*>(t)->Cd_database_name;
    case TOK_STMT_DROP_DATABASE:
      return "DROP DATABASE " + static_cast<const Token_stmt_DROP_DATABASE*>(t)->Dd_database_name;
    case TOK_STMT_ALTER_DATABASE: {
      auto* c = static_cast<const Token_stmt_ALTER_DATABASE*>(t);
      return "ALTER DATABASE " + c->Ad_database_name + " [" + c->Ad_change_name + "|" + c->Ad_status + "|" +
             c->Ad_mode + "|" + c->Ad_access + "]";
    }
    case TOK_STMT_ALTER_AUTHORIZATION: {
      auto* c = static_cast<const Token_stmt_ALTER_AUTHORIZATION*>(t);
      return "ALTER AUTHORIZATION " + c->Aa_database_name + " TO " + c->Aa_change_owner_login;
    }
    default: return Print_stmt(t);
  }
}

inline std::string Print_ddl_chain(const Token* first) {
  std::string s;
  const Token* prev = nullptr;
  for (const Token* t = first; t != nullptr; prev = t, t = t->Next()) {
    // Checks the back links while following the forward ones: the first node must have a null
    // Prev, and each later one must point to the node just visited. The mark lands before the
    // separator, as in "A<bad link>; B".
    if (t->Prev() != prev) s += "<bad link>";
    if (!s.empty()) s += "; ";
    s += Print_ddl(t);
  }
  return s;
}

// A batch parsed with its own registration.
struct Ddl_batch {
  // Declared before the parser, so it is destroyed after it. The parser is given its address and
  // fills it during Parse, so a Ddl_batch must stay in place once built.
  lk::Registration reg{0};
  std::unique_ptr<Parser> p;

  explicit Ddl_batch(Options_t options = OPTION_ANSI_NULL_DFLT_ON) {
    auto [parser, err] = New_parser("en_cs_as", "MyDb", options, &reg);
    // EXPECT is used since the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_EQ(err, nullptr);
    p = std::move(parser);
  }
  // The printed list, or "error <id> @line:pos: <text>".
  std::string Parse(const std::string& text) {
    if (quarn::Err err = p->Attach_batch(text)) return "attach error";
    if (quarn::Err err = p->Parse_all_AST()) {
      return quarn::Sprintf("error %d @%d:%d: %s", static_cast<uint32_t>(err->Message_id), err->Batch_line_no,
                            err->Batch_line_pos, err->Error_short());
    }
    return Print_ddl_chain(p->Batch_ast_anchor);
  }
  // The first statement's node.
  template <class T>
  const T* First() const {
    // The cast is unchecked: T must be the node type of the batch's first statement, and Parse
    // must have succeeded before.
    return static_cast<const T*>(p->Batch_ast_anchor);
  }
  // "db:name/lock/perm" and "obj:db.schema.name/lock/perm", in order.
  std::string Locks() const {
    std::vector<std::string> v;
    // Databases come first and objects second, each in the order of its list, so the order of
    // registration is part of what a test compares. An entry reads like "obj:mydb.dbo.t/2/4".
    for (const auto& e : reg.Reg_dbreslist.items) {
      v.push_back(quarn::Sprintf("db:%s/%d/%d", e.Db_name, static_cast<int>(e.lock_requested),
                                 static_cast<int>(e.Permissions_required)));
    }
    for (const auto& e : reg.Reg_objreslist.items) {
      v.push_back(quarn::Sprintf("obj:%s.%s.%s/%d/%d", e.Db_name, e.Schema_name, e.Object_name,
                                 static_cast<int>(e.lock_requested), static_cast<int>(e.Permissions_required)));
    }
    return Join(v, " ");
  }
};

inline std::string Parse_ddl(const std::string& text) {
  // A new batch for each call keeps registrations and parser state from reaching the next text.
  Ddl_batch b;
  return b.Parse(text);
}

}  // namespace ast_test
