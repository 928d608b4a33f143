// The instance directory: its layout, the guard on user file paths and the
// file routines after whose failure the server cannot go on.
//
// The server runs with the instance directory as its working directory, so
// relative paths resolve inside it.  Its entries:
//   data/ index/ journals/ logging/ tempdir/   reserved for the server
//   bulkdir/ dumpdir/                          files of BULK, BACKUP, DUMP
//   master.db  version  listener_address.cfg
//   server.lock                                held by the running server
//
// Rules:
//  1. The server's files are private to it (FILE_MODE_PRIVATE) and so are
//     its directories (DIR_MODE_PRIVATE); only bulkdir and dumpdir may be
//     shared with a group (DIR_MODE_SHARED).  The Must_ routines never grant
//     access to other users, whatever mode they are asked for.
//  2. Check_forbidden_file_path compares canonical paths: a symbolic link or
//     a ".." in a user's path cannot reach a reserved directory.
//  3. A Must_ routine that fails logs "FATAL ERROR, <reason>" and never
//     returns to its caller.  Must_read_ordinary_file and
//     Must_create_and_open_flashfile then end the process with exit status 1
//     (the log flushed, nothing else run: start scripts and the service
//     manager read the status); the others raise the internal failure
//     through Panic.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/anchored_files.h"
#include "platform/files.h"
#include "quarn/error.h"

namespace quarn {

inline constexpr uint32_t FILE_MODE_PRIVATE = 0600;

// The file whose lock the running server holds for its whole life (one
// server per instance directory), with its process id in it.  It stays
// when the server ends; instance initialisation does not count it.
inline constexpr const char* INSTANCE_LOCK_FILE = "server.lock";
inline constexpr uint32_t DIR_MODE_PRIVATE = 0700;
inline constexpr uint32_t DIR_MODE_SHARED = 0770;  // bulkdir and dumpdir

// ---- Path builders: relative, cleaned, ids in signed decimal ----

// directory/d<dbid>
std::string Db_path(std::string_view dir, int64_t dbid);
// directory/d<dbid>/s<schid>
std::string Schema_path(std::string_view dir, int64_t dbid, int64_t schid);
// data/d<dbid>/s<schid>/t<id> or index/d<dbid>/s<schid>/i<id>; any other
// directory is a fatal internal error ("impossible").
std::string Tabledef_path(std::string_view dir, int64_t dbid, int64_t schid, int64_t id);
// directory/journal_<id>.jrnl
std::string Journal_path(std::string_view dir, int64_t worker_id);

// ---- The guard ----

// Null when a user's data file may be used at `path`; 1517 when its
// directory is the instance directory or lies in data, index, journals,
// logging or tempdir (compared canonically); 1518 when the path cannot be
// made absolute.
Err Check_forbidden_file_path(std::string_view path);

// The same guard in two halves, for a caller that resolves the path once
// itself and opens the file in the directory it reached
// (stmt/file_paths.h):
// - on the text: 1517 with the directory part of the cleaned absolute path
//   when that directory is the instance directory or lies in a reserved
//   one; 1518 when the working directory cannot be read;
// - on the directory reached: 1517 with `shown` (its absolute path as
//   walked) when the directory whose ancestry `chain` gives (root first,
//   itself last, as platform::Directory_walk keeps it) is the instance
//   directory or is, or lies beneath, a reserved one.  Identities are
//   compared, so no link, ".." or second name of a directory hides one.
Err Check_forbidden_path_text(std::string_view path);
Err Check_forbidden_directory(const std::vector<platform::File_id>& chain, const std::string& shown);

// ---- Must_ routines ----

// Makes the file hold exactly the text (private), atomically: after a
// crash it holds the old content or the whole new one.
void Must_create_ordinary_file(const std::string& path, std::string_view content);
// The whole file; a missing one stops with "file \"<path>\" not found.".
std::string Must_read_ordinary_file(const std::string& path);
// An anonymous private file in tempdir named "<prefix><suffix>", open
// read-write; nothing of it stays in tempdir.
platform::File Must_create_and_open_flashfile(const std::string& prefix);
// Whether the path is a directory (links followed); false when it does not
// exist or is something else.
bool Directory_exists(const std::string& path);
// Whether the path is a regular file itself (not a link to one).
bool File_exists(const std::string& path);
// One directory, its parent existing; "Directory \"<path>\" already
// exists." when it does.  It is private (0700) whatever `mode` says, except
// bulkdir and dumpdir of the instance directory, which keep the group bits
// of `mode` (0770 at most).
void Must_create_directory(const std::string& path, uint32_t mode);
// The path with everything beneath it; a missing path is no failure.
void Must_remove_directory_all(const std::string& path);
// Every entry of the directory, which stays; it must exist.
void Must_remove_directory_content(const std::string& path);
// A new empty file; "Tabledef file \"<path>\" already exists." when a
// regular file has the name.  Only the owner's bits of `mode` are used.
void Must_create_tabledef_file(const std::string& path, uint32_t mode);
// Removes the file; a missing file is no failure.
void Must_remove_tabledef_file(const std::string& path);
// A count that moves after every table file made or removed, and every
// directory emptied or removed, by the functions above: a holder of open
// table files by path closes them when it moved (the name may now be
// another file).
uint64_t Tabledef_files_generation();

}  // namespace quarn
