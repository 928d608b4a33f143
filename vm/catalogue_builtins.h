// The catalogue functions (SUSER_NAME, DB_ID, OBJECT_ID ...) over the
// catalogue's lookups, until the value package has them.  Each applies the
// propagation rule first; a name or id the catalogue does not know gives
// NULL.  Name results are written without a length test.
#pragma once

#include "data/slots.h"

namespace vm {

void Sysfunc_suser_name_VARCHAR(data::VARCHAR* r, const data::BIGINT* login_id);
void Sysfunc_suser_id_BIGINT(data::BIGINT* r, const data::VARCHAR* login_name);
void Sysfunc_db_name_VARCHAR(data::VARCHAR* r, const data::BIGINT* dbid);
void Sysfunc_db_id_BIGINT(data::BIGINT* r, const data::VARCHAR* name);
void Sysfunc_schema_name_VARCHAR(data::VARCHAR* r, const data::BIGINT* dbid, const data::BIGINT* schid);
void Sysfunc_schema_id_BIGINT(data::BIGINT* r, const data::BIGINT* dbid, const data::VARCHAR* name);
void Sysfunc_principal_name_VARCHAR(data::VARCHAR* r, const data::BIGINT* dbid, const data::BIGINT* palid);
void Sysfunc_principal_id_BIGINT(data::BIGINT* r, const data::BIGINT* dbid, const data::VARCHAR* name);
// OBJECT_ID(name, type) with the current database and schema names first:
// only type "U" (tables); one to three name parts, each trimmed of white
// space and of one pair of brackets; an empty database or schema part is
// the current one.
void Sysfunc_object_id_BIGINT(data::BIGINT* r, const data::VARCHAR* current_db, const data::VARCHAR* current_schema,
                              const data::VARCHAR* name, const data::VARCHAR* type);

}  // namespace vm
