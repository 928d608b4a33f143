// Texts the printers share.  None of them stops the process: a code
// without a name shows as its number (the print is a diagnostic; it must
// not take the server down over a value it cannot name).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quarn/datatype.h"
#include "quarn/tabledef.h"

namespace ast {

// The type's short definition ("INT", "VARCHAR(10)", "CHAR(3)",
// "NUMERIC(10, 2)"); sizes are shown only for the types that have them.
std::string Type_text(quarn::Datatype_t t, uint16_t precision, uint16_t scale, bool fixlen);

// Characters (code points) of a UTF-8 text.
size_t Text_width(std::string_view s);

// The names of the table-definition codes, or their number.
std::string Code_text(quarn::Td_index_type_t v);
std::string Code_text(quarn::Td_cluster_type_t v);
std::string Code_text(quarn::Durability_t v);
std::string Code_text(quarn::Td_status_t v);

}  // namespace ast
