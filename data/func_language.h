// The session-language functions.  The language operand is the session's
// "_@current_language"; a NULL operand is an error (1006, 1007, 1009),
// never a NULL result.
#pragma once

#include "data/slots.h"

namespace data {

// @@DATEFIRST: 1 (Monday) to 7 (Sunday).
void Sysfunc_atatdatefirst_SYSLANGUAGE(INT* r, const SYSLANGUAGE* lang);
// @@DATEFORMAT: "DMY", "MDY" or "YMD", without a length test.
void Sysfunc_atatdateformat_SYSLANGUAGE(VARCHAR* r, const SYSLANGUAGE* lang);
// @@LANGUAGE: the culture's locale name; more bytes than the result's
// precision is 1005.
void Sysfunc_atatlanguage_SYSLANGUAGE(VARCHAR* r, const SYSLANGUAGE* lang);
// SET DATEFIRST n: n from 1 to 7 (7 kept as 0, Sunday), else 1008.
void Sysfunc_firstdayofweek_SYSLANGUAGE(SYSLANGUAGE* r, const SYSLANGUAGE* lang, const INT* n);
// SET DATEFORMAT text: three bytes that upper-case to DMY, MDY or YMD, else
// 1010 with the text as given.
void Sysfunc_dmy_SYSLANGUAGE(SYSLANGUAGE* r, const SYSLANGUAGE* lang, const VARCHAR* text);

}  // namespace data
