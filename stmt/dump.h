// DUMP PARAMETERS, DUMP LOGINS and DUMP DATABASE (instructions 785 to 787):
// the catalogue's definitions as a script of SQL statements that runs back
// through the client.
//
// The statements come from the catalogue's listings in SQL output; this
// file owns where the script goes and how it is laid out:
//  - the file is found through stmt/file_paths.h (server_dump_dir for a
//    relative name, 1473 when it is empty) and written whole or not at all
//    (a private temporary file renamed over the name): a failure never
//    leaves a half script nor empties an old one;
//  - names in comment lines are neutralised: a "*/" cannot close the
//    comment and a line break cannot end it, so no name ever turns into a
//    statement;
//  - a line "GO" (the client's batch separator) stands wherever the next
//    statement belongs to another compatibility group than the one before,
//    since the server refuses a batch that mixes them (1504), in DUMP
//    PARAMETERS; after every login of DUMP LOGINS; and after every
//    statement of DUMP DATABASE but the index statements that follow a
//    CREATE TABLE, which go in its batch.  Run back, a statement that
//    fails (a table or role the target has already, a user whose login it
//    lacks, a permission of that user) ends only its own batch: it leaves
//    undone itself and, for a CREATE TABLE, that table's indexes, and the
//    client's line "--- executing batch <file>:<line> ---" before its
//    error points at it;
//  - a DUMP LOGINS script begins with comment lines that give the order in
//    which the scripts run back: databases, logins, database scripts (each
//    in its own database: quarncli -d <database> <file>).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quarn/context.h"
#include "quarn/error.h"
#include "quarn/records.h"

namespace stmt {

// The texts of one database's listings, as DUMP DATABASE lays them out.
struct Dump_database_texts {
  std::string Database_name;
  std::string Database_script;  // its creation script; "" for none
  std::vector<std::string> Roles;
  std::string Role_memberships;
  std::vector<std::string> Users;
  std::string User_memberships;
  std::vector<std::string> Tables;  // per table: creation script, then its GRANT and DENY lines
};

// The whole script of DUMP DATABASE: each statement a batch of its own,
// but a table's creation script (its CREATE TABLE and the index
// statements after it), which is one.
std::string Dump_database_layout(const Dump_database_texts& t);

// One statement text per item, one line each, with GO between items of
// different compatibility groups (DUMP PARAMETERS and DUMP LOGINS).
std::string Dump_lines_layout(const std::vector<std::string>& items);

// The first lines of a DUMP LOGINS script: the order in which the DUMP
// scripts run back.
inline constexpr const char* DUMP_LOGINS_HEADER =
    "-- Logins, each in a batch of its own: one that fails (its name is taken) stops no other.\n"
    "-- Run the scripts in this order: first create the databases (each DUMP DATABASE script begins\n"
    "-- with its CREATE DATABASE as comment lines), then this script, then each DUMP DATABASE script\n"
    "-- in its own database: quarncli -d <database> <file>.\n";

// The DUMP LOGINS script: the header, then each login's statements
// followed by a GO line, so that one failing login does not stop the
// others (nor sa's own line the rest).
std::string Dump_logins_layout(const std::vector<std::string>& items);

// A name made safe for a comment: "*/" loses its meaning and line breaks
// become blanks.
std::string Neutralise_comment_text(std::string_view name);

// Writes `content` as the file that the statement names, replacing it
// whole, and sends the success message made of `message_format` and the
// path.  1473, 1517, 1518, 1491; 1481 when the message cannot be sent.
quarn::Err Write_dump_file(quarn::Context& ctx, const std::string& filename, std::string_view content,
                           const char* message_format, const std::string& database_name = "");

quarn::Err DUMP_PARAMETERS(quarn::Context& ctx, const quarn::Dump_params& p);
quarn::Err DUMP_LOGINS(quarn::Context& ctx, const quarn::Dump_params& p);
quarn::Err DUMP_DATABASE(quarn::Context& ctx, const quarn::Dump_params& p);

}  // namespace stmt
