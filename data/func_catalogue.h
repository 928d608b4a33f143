// The catalogue functions (SUSER_NAME, SUSER_ID, DB_NAME, DB_ID,
// SCHEMA_NAME, SCHEMA_ID, USER_NAME, USER_ID, OBJECT_ID) over the
// catalogue's lookups, and @@SERVICENAME.  Each applies the propagation
// rule to all its operands (the hidden ones too); a name or id that the
// catalogue does not know, or an object another session is creating or
// dropping, gives NULL, never an error.  Each lookup holds the catalogue's
// lock for itself alone.  Names are written as the catalogue keeps them,
// without a length test; a fixed-length result is an internal fault.
#pragma once

#include "data/slots.h"

namespace quarn {
class Context;
}

namespace data {

void Sysfunc_suser_name_VARCHAR(VARCHAR* r, const BIGINT* login_id);
void Sysfunc_suser_id_BIGINT(BIGINT* r, const VARCHAR* login_name);
void Sysfunc_db_name_VARCHAR(VARCHAR* r, const BIGINT* dbid);
void Sysfunc_db_id_BIGINT(BIGINT* r, const VARCHAR* name);
// Schemas and principals of the current database (`dbid`) only.
void Sysfunc_schema_name_VARCHAR(VARCHAR* r, const BIGINT* dbid, const BIGINT* schid);
void Sysfunc_schema_id_BIGINT(BIGINT* r, const BIGINT* dbid, const VARCHAR* name);
void Sysfunc_principal_name_VARCHAR(VARCHAR* r, const BIGINT* dbid, const BIGINT* palid);
void Sysfunc_principal_id_BIGINT(BIGINT* r, const BIGINT* dbid, const VARCHAR* name);
// OBJECT_ID(name, type) with the current database and schema names first:
// only the type "U" (tables); the name lower-cased, one to three parts
// split at every dot, each trimmed of white space and of one enclosing
// pair of brackets; an empty database or schema part is the current one.
// A table that a batch other than the one running in `ctx` is making is
// not found (dict's Get_gtblid).
void Sysfunc_object_id_BIGINT(const quarn::Context& ctx, BIGINT* r, const VARCHAR* current_db,
                              const VARCHAR* current_schema, const VARCHAR* name, const VARCHAR* type);
// @@SERVICENAME: what follows the last "/" of the server name, else
// "QUARNServer".  Never NULL.
void Sysfunc_atatservicename(VARCHAR* r);

}  // namespace data
