// BACKUP DATABASE: one database (its principals, the logins of its users,
// its tables with their files, indexes and permissions) into one archive
// file in the format of stmt/backup_archive.h.
#pragma once

#include <string>

#include "quarn/context.h"
#include "quarn/error.h"
#include "quarn/records.h"

namespace stmt {

quarn::Err BACKUP(quarn::Context& ctx, const std::string& database_name, const std::string& filename,
                  const quarn::Backup_params& p);

}  // namespace stmt
