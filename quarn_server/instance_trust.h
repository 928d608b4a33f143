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
//     it and for a lock file in it, before anything is made; -install then
//     takes its group and other read bits away (rule 6 would warn of them
//     at every start).
//  5. A refusal is one line: the path, its kind, owner and mode, what is
//     wrong, and the mend.  For an owner or a mode, the mend is a shell
//     command, last on the line, that gives the instance to the server's
//     account (only when the owner is wrong) and makes it private (chmod
//     go-rw of the directory, which keeps its search bits for those who
//     share bulkdir and dumpdir, and chmod -R go-rwx of everything in it but
//     bulkdir and dumpdir, no link followed), for
//     root to run when it holds a chown and the server is not root's;
//     running the server as the account that owns the directory, after
//     that account has made it private (the command without its chown),
//     is added only when that account is not the server's and owns all
//     that the command changes (else its chmod would stop at what it does
//     not own).  For a link or a special file, the real one put at the
//     name.
//  6. Nothing refused, a file or directory of rule 1 that another account
//     can read (a group or other read bit) is named in one warning line,
//     the first one met and how many there are, with the command that
//     makes the instance private; the server goes on.  Instances made by
//     older builds were left 0755 and 0644: the catalogue's password hashes
//     and the tables readable by everyone.
//
// The log file of -logpath (Place_log_file) is judged as its path is
// walked, one element at a time where it stands, by descriptor (no path
// text is looked up again afterwards):
//  7. ".." is taken away from the path's text before anything is judged;
//     a relative path must then still lie below logging, or it is refused.
//  8. Below logging the walk starts at the instance directory (the working
//     directory) and follows no link (rule 1 refuses any there).  Any
//     other path is walked from the root: every directory on the way
//     belongs to the server's account or to root and is writable by no
//     other account unless its sticky bit is set (as /tmp); a link is
//     followed only when it and the directory holding it belong to the
//     server's account or to root and no other account can write that
//     directory, sticky or not, and its target is walked under the same
//     rules from where the link stands.  An entry that changes between two
//     looks (gone, or a directory again, in a directory that another
//     account may write) is walked again as it then stands, up to 1,000
//     times (then ESTALE): it is judged as it stood at one moment.
//  9. The file itself is a regular file of the server's account with one
//     name, or does not exist yet; it is opened relative to the directory
//     reached, without following a link, and rotation renames and removes
//     only in that directory (Rotating_log_file).
#pragma once

#include <string>

#include "quarn_server/log_file.h"

namespace quarn_server {

// What the start-up's check makes of the instance directory (the working
// directory, `dir` as the command line gave it, for the messages).
struct Instance_trust {
  std::string refusal;  // the refusal's one line (rules 1 to 5), "" when it may be served
  std::string warning;  // the one line of rule 6, "" when nothing is readable by others
};
// With `install` the directory is to be initialised (rule 4; no warning).
Instance_trust Check_instance_directory(const std::string& dir, bool install);

// Where the log file goes (rules 7 to 9): `chosen` is the absolute path
// the command line leads to (Choose_log_path), `relative` when it was
// given relative.  `refusal` holds the one line when it may not go there.
struct Placed_log_file {
  Log_file_place place;
  std::string refusal;
};
Placed_log_file Place_log_file(const std::string& dir, const std::string& chosen, bool relative);

}  // namespace quarn_server
