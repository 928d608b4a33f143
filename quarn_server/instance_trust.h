// What the server trusts before it opens anything in its instance
// directory: that no other account can change what it opens there.
//
// The server opens the files of its instance by name (table and index
// files, journals, the log, master.db and its journal, the configuration
// files), while it runs and from every session.  A name is only as safe as
// the directories that hold it: whoever can write one of them can rename
// an entry away and put a link, a FIFO or a file of their own in its
// place, and the server, run as root or as any account, would then read,
// write, create or remove what that other account chose.  So the server
// takes an instance directory only when no other account can change any
// directory on those names, and then opens by name safely for the whole
// run: nobody else can change them after the check either.
//
// Rules, checked at start-up in the instance directory (the working
// directory), before the lock file, the catalogue or the configuration
// is opened:
//  1. The instance directory; data, index, journals, logging and tempdir
//     and every directory and file beneath them; and the files server.lock,
//     master.db, master.db-journal, master.db-wal, master.db-shm, version
//     and listener_address.cfg: each belongs to the server's effective
//     account, has no group or other write bit, and is of the kind
//     expected: a directory, or a regular file with one name.  A symbolic
//     link, a FIFO, a socket or a device is refused, never opened (entries
//     are looked at without following a link; a directory is opened only
//     as one, so nothing can block the check).
//  2. bulkdir and dumpdir are real directories standing in the instance
//     directory (not a link, nor anything else).  Who owns them and what
//     lies in them is free (1777 works): that is where people hand files
//     to BULK INSERT and pick up dumps, and the file statements' own rules
//     hold there (stmt/file_paths.h).  Their entries in the instance
//     directory belong to the instance directory, so nobody else can
//     replace them.
//  3. A missing entry is not refused here: the step that needs it says
//     what is missing (an instance never installed, a lock file not made
//     yet).
//  4. With -install the directory is to be initialised: the rule holds for
//     it and for a lock file in it, before anything is made.
//  5. A refusal is one line: the path, its kind, owner and mode, what is
//     wrong, and the mend (chown -R and chmod -R go-w of the instance
//     directory, or the server run as the account that owns it; for a
//     link or a special file, the real one put at the name).
//
// The log file of -logpath: below logging it is covered by rule 1; any
// other place is trusted only when every directory from the root down to
// the file's belongs to the server's account or to root and is writable
// by no other account unless its sticky bit is set (as /tmp), and the
// file is a regular file of the server's account with one name, or does
// not exist yet.  The file itself is then opened without following a link
// (Rotating_log_file, platform::Open_own_file).
#pragma once

#include <string>

namespace quarn_server {

// The refusal's one line, "" when the instance directory (the working
// directory, `dir` as the command line gave it, for the messages) may be
// served (rules 1 to 3), or initialised (`install`, rule 4).
std::string Untrusted_instance_directory(const std::string& dir, bool install);

// Where the log file goes: `chosen` is the absolute path the command line
// leads to (Choose_log_path).  Below the instance's logging directory it
// is given relative to the instance directory (opened from the working
// directory, not through the directories above it); elsewhere as the
// canonical path of its directory, once that place is trusted.  Otherwise
// `refusal` holds the one line.
struct Log_file_place {
  std::string path;
  std::string refusal;
};
Log_file_place Place_log_file(const std::string& dir, const std::string& chosen);

}  // namespace quarn_server
