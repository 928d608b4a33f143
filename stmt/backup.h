// BACKUP DATABASE and RESTORE DATABASE: one database (its principals, the
// logins of its users, its tables with their files, indexes and
// permissions) into one archive file in the format of
// stmt/backup_archive.h, and back.
#pragma once

#include <string>

#include "quarn/context.h"
#include "quarn/error.h"
#include "quarn/records.h"

namespace stmt {

quarn::Err BACKUP(quarn::Context& ctx, const std::string& database_name, const std::string& filename,
                  const quarn::Backup_params& p);

// RESTORE DATABASE (sa only): the archive is checked whole, built into a
// new database beside the old one, and swapped in at the end, so that a
// failure or a stop leaves the old database or the restored one, whole.
quarn::Err RESTORE(quarn::Context& ctx, const std::string& database_name, const std::string& filename,
                   const quarn::Restore_params& p);

}  // namespace stmt
