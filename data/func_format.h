// FORMAT(value, pattern, culture): one built-in per family of value types.
// Each applies the propagation rule over value, pattern and culture (a
// NULL gives NULL), formats into the result's own buffer and fits the text
// to the result's precision by characters.
#pragma once

#include "data/slots.h"

namespace data {

// Integers: the number formatter; its failure is 1058 / 1067, a text of
// more characters than the result's precision 1059 / 1068.
void Sysfunc_format_INT(VARCHAR* r, const INT* v, const VARCHAR* pattern, const SYSLANGUAGE* lang);
void Sysfunc_format_BIGINT(VARCHAR* r, const BIGINT* v, const VARCHAR* pattern, const SYSLANGUAGE* lang);
// Decimals (MONEY reported as NUMERIC): 1090, too long 1091.
void Sysfunc_format_NUMERIC(VARCHAR* r, const NUMERIC* v, const VARCHAR* pattern, const SYSLANGUAGE* lang);
void Sysfunc_format_NUMERIC(VARCHAR* r, const MONEY* v, const VARCHAR* pattern, const SYSLANGUAGE* lang);
// Floats: 1100, too long 1101.
void Sysfunc_format_FLOAT(VARCHAR* r, const FLOAT* v, const VARCHAR* pattern, const SYSLANGUAGE* lang);
// Dates and times: the date formatter cannot fail; too long is 1114 (DATE
// and TIME values reported as DATETIME).
void Sysfunc_format_DATETIME(VARCHAR* r, const DATETIME* v, const VARCHAR* pattern, const SYSLANGUAGE* lang);
void Sysfunc_format_DATETIME(VARCHAR* r, const DATE* v, const VARCHAR* pattern, const SYSLANGUAGE* lang);
void Sysfunc_format_DATETIME(VARCHAR* r, const TIME* v, const VARCHAR* pattern, const SYSLANGUAGE* lang);

}  // namespace data
