// The bulk file statements: the BULK INSERT (instruction 765) and BULK
// EXPORT (766) executors.  Their files are found and opened through
// stmt/file_paths.h, in server_bulk_dir for relative names.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "quarn/context.h"
#include "quarn/error.h"
#include "quarn/records.h"
#include "quarn/tabledef.h"

namespace csr {
class Cursor;
}
namespace data {
class SYSLANGUAGE;
}

namespace stmt {

// Writes the rows of the cursor (a table's, a SELECT's or a UNION's) to the
// file, one line a row, in the format BULK INSERT reads; sends the final
// count message and, unless NOCOUNT, the row count.  The lines go to a
// temporary file that replaces the target only after the last row: after a
// failure the target is as it was (absent, or with its old content).
quarn::Err BULK_EXPORT(quarn::Context& ctx, csr::Cursor* cursor, const std::string& filename,
                       const quarn::Bulk_export_params& p);

// Loads the file into the table: one row a line (or a custom row
// terminator), one field a column but the rowid, converted to the column's
// datatype; all rows are inserted or none (one commit when no transaction
// is open).  Every failure of a row names the file and its row number.
quarn::Err BULK_INSERT(quarn::Context& ctx, const quarn::Object_qname_t& qname, const std::string& filename,
                       const quarn::Bulk_insert_params& p, const quarn::GTabledef_ref& gtd,
                       data::SYSLANGUAGE* language);

}  // namespace stmt
