// The bulk file statements: where their files live, and the BULK EXPORT
// executor (instruction 766).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "quarn/context.h"
#include "quarn/error.h"
#include "quarn/records.h"

namespace csr {
class Cursor;
}

namespace stmt {

// The path of a BULK INSERT or BULK EXPORT data file: an absolute name as
// given, a relative one under server parameter server_bulk_dir (1472 when
// that is empty); cleaned, then refused in the server's own directories
// (1517, 1518).  Only sa may name a file outside the bulk directory: for
// any other login a path that leaves it (an absolute one elsewhere, a
// "..", a symbolic link) is refused with 1518, since the file is read or
// written with the server's own rights.
std::pair<std::string, quarn::Err> Bulk_file_path(const std::string& name, int64_t login_id);

// Writes the rows of the cursor (a table's, a SELECT's or a UNION's) to the
// file, one line a row, in the format BULK INSERT reads; sends the final
// count message and, unless NOCOUNT, the row count.  The file is created,
// or emptied, before the first row is read, and stays after a failure.
quarn::Err BULK_EXPORT(quarn::Context& ctx, csr::Cursor* cursor, const std::string& filename,
                       const quarn::Bulk_export_params& p);

}  // namespace stmt
