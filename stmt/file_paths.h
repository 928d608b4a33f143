// Where the files that statements name live, and how they are opened.
//
// Every statement that reads or writes a server-side file (BULK INSERT,
// BULK EXPORT, DUMP, BACKUP, RESTORE) resolves its name here, once:
//   1. a relative name is joined under its area's directory (server
//      parameter server_bulk_dir or server_dump_dir; 1472 or 1473 when the
//      parameter is empty), an absolute one is taken as written; cleaned;
//      the text is refused in the server's own directories (1517);
//   2. the file's directory is reached element by element from the root,
//      each element opened from its parent's descriptor without following
//      a link, a link on the way read and walked in its place
//      (platform::Directory_walk).  The walk ends on a descriptor: the
//      directory that the checks below look at is the one the file is
//      opened or created in, whatever is swapped in on the path later.
//      In a server run as root (Set_files_confined_to_instance), whose
//      bulkdir and dumpdir may be shared with other accounts, a directory
//      named in bulkdir or dumpdir is reached from the instance directory
//      (the working directory, by identity) through its area: the
//      parameter's directory when the file lies in it, else bulkdir or
//      dumpdir, each element entered only when a directory stands there
//      itself.  A link or any other file there is refused (1518 "<kind>
//      at bulkdir, not followed as root", then the rule and the file); the
//      rest of the path is walked as above;
//   3. that directory (or, when one is missing, the one where the walk
//      stopped) is refused when it is the instance directory or is, or
//      lies beneath, a reserved one, by identity (1517 naming it as
//      walked, links replaced by what they lead to);
//   4. only sa may name a file outside the area's directory: the file is
//      read or written with the server's rights, so for any other login a
//      directory that is not the area's or beneath it is refused (1518
//      "outside the bulk directory, sa only"; confined, the area's
//      directory is the one that stands at the parameter's path, as in 2);
//   5. a server run as root reaches every file of the host, so there the
//      directory must be, or lie beneath, the directory that stands at the
//      instance's own bulkdir or dumpdir (by identity; not the parameters,
//      which sa may point anywhere, and never what a link there leads
//      to), else 1518 "run as root, outside bulkdir and dumpdir", then
//      the path and the way out, an unprivileged account;
//   6. a link at the file's name: a file to read is refused (1518; 1517
//      when the link leads into a reserved directory), a file to write
//      replaces the link itself, never what it leads to.  Confined, a
//      file to read that has more than one name is refused too (1518
//      "hard link (<n> names), not read as root"): its other name may lie
//      anywhere on the file system.  Replacing such a name is harmless: the
//      name alone is replaced;
//   7. anything else at the name that is not a regular file (a directory,
//      a device, a FIFO, a socket): a file to read is refused without
//      being opened ("not a regular file (<kind>): <path>"), a file to
//      write is refused before anything is written and again at the
//      rename ("<kind> at the name, not replaced: <path>"), each under its
//      statement's message of a failed open or write.
// Written files are private (0600), unnamed while they are written, and
// appear whole at their name only when committed
// (platform::Replacing_file); Remove_stale_file_temporaries clears, at
// start-up, what a kill between naming and renaming left in the areas'
// directories.  Failure texts put the system's reason first, so that the
// 50-byte cut of message arguments keeps it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/anchored_files.h"
#include "quarn/error.h"

namespace stmt {

enum class File_area : uint8_t {
  BULK,  // BULK INSERT, BULK EXPORT: server_bulk_dir
  DUMP   // DUMP, BACKUP, RESTORE: server_dump_dir
};

enum class File_use : uint8_t { READ, WRITE };

struct User_file {
  std::string Path;       // joined and cleaned: what messages show
  std::string Canonical;  // absolute, as walked (links replaced): where it is opened
  std::string Name;       // the last element
  platform::Directory_walk Dir;  // where the file is opened; checked
  platform::Sys_err Walk_error;  // the directory could not be reached: what opening it reports
};

// Whether files may lie only in the instance's bulkdir and dumpdir and
// beneath them (steps 2, 5 and 6).  True until it is set: the server's start-up sets
// it from its effective user (root: true), and tests set it to run the
// rules of a server that is not root.
void Set_files_confined_to_instance(bool confined);
bool Files_confined_to_instance();

std::pair<User_file, quarn::Err> Resolve_user_file(const std::string& name, File_area area, int64_t login_id,
                                                   File_use use = File_use::READ);

// Opens the resolved file for reading; a regular file only, never through
// a link, and, confined, one of a single name (the names counted on the
// descriptor opened).
std::pair<platform::File, platform::Sys_err> Open_user_file_for_reading(const User_file& f);
// A failure of Open_user_file_for_reading that is a link put at the name
// since the name was resolved, or, confined, a file of several names:
// refused as Resolve_user_file refuses a link there (1518).  Null for any
// other failure.
quarn::Err Refused_link_at_name(const platform::Sys_err& e, const User_file& f);

// A file being written: the content goes to an unnamed file of the target
// directory and replaces the name at Commit; dropped uncommitted, nothing
// of it stays.
class Written_user_file {
 public:
  Written_user_file() = default;
  explicit Written_user_file(platform::Replacing_file r) : r_(std::move(r)) {}
  platform::File& Temp() { return r_.Temp(); }
  platform::Sys_err Commit();

 private:
  platform::Replacing_file r_;
};

// Starts writing the resolved file (resolved for File_use::WRITE).
std::pair<Written_user_file, platform::Sys_err> Create_user_file(const User_file& f);

// A failure of the file system as the statements show it: the reason
// first, then the operation and the path.
std::string File_failure_text(const platform::Sys_err& e);

// Removes the temporary files that a server killed while writing left in
// the bulk and dump directories (server parameters, and the instance's own
// bulkdir and dumpdir; confined, a parameter only where it names a
// directory in these, each reached as statements reach it, with no link
// followed), logging each.  Called once at start-up, after the
// catalogue is loaded.
void Remove_stale_file_temporaries();

}  // namespace stmt
