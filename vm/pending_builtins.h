// Built-ins that the value package does not have yet: the session-language
// functions, FORMAT of INT and BIGINT and @@SERVICENAME.  They follow the
// value package's shape (result slot first, nothing returned) and move
// there once it has them.
#pragma once

#include "data/slots.h"

namespace vm {

// @@DATEFIRST: 1 (Monday) to 7 (Sunday).  A NULL language is 1006.
void Sysfunc_atatdatefirst_SYSLANGUAGE(data::INT* r, const data::SYSLANGUAGE* lang);
// @@DATEFORMAT: "DMY", "MDY" or "YMD".  A NULL language is 1006.
void Sysfunc_atatdateformat_SYSLANGUAGE(data::VARCHAR* r, const data::SYSLANGUAGE* lang);
// @@LANGUAGE: the culture's locale name; longer than the result, 1005.
void Sysfunc_atatlanguage_SYSLANGUAGE(data::VARCHAR* r, const data::SYSLANGUAGE* lang);
// SET DATEFIRST n: n from 1 to 7 (7 kept as 0, Sunday), else 1008; a NULL
// operand 1007.
void Sysfunc_firstdayofweek_SYSLANGUAGE(data::SYSLANGUAGE* r, const data::SYSLANGUAGE* lang, const data::INT* n);
// SET DATEFORMAT text: three bytes that upper-case to DMY, MDY or YMD, else
// 1010 with the text as given; a NULL operand 1009.
void Sysfunc_dmy_SYSLANGUAGE(data::SYSLANGUAGE* r, const data::SYSLANGUAGE* lang, const data::VARCHAR* text);
// @@SERVICENAME: what follows the last "/" of the server name, else
// "QUARNServer".
void Sysfunc_atatservicename(data::VARCHAR* r);
// FORMAT(value, pattern, culture) of integers: the number formatter; a
// text of more characters than the result's precision is 1059 / 1068.
void Sysfunc_format_INT(data::VARCHAR* r, const data::INT* v, const data::VARCHAR* pattern,
                        const data::SYSLANGUAGE* lang);
void Sysfunc_format_BIGINT(data::VARCHAR* r, const data::BIGINT* v, const data::VARCHAR* pattern,
                           const data::SYSLANGUAGE* lang);

// FORMAT of decimals (MONEY reported as NUMERIC) and floats: 1090 / 1100
// when the formatter fails, 1091 / 1101 for a text too long.
void Sysfunc_format_NUMERIC(data::VARCHAR* r, const data::NUMERIC* v, const data::VARCHAR* pattern,
                            const data::SYSLANGUAGE* lang);
void Sysfunc_format_NUMERIC(data::VARCHAR* r, const data::MONEY* v, const data::VARCHAR* pattern,
                            const data::SYSLANGUAGE* lang);
void Sysfunc_format_FLOAT(data::VARCHAR* r, const data::FLOAT* v, const data::VARCHAR* pattern,
                          const data::SYSLANGUAGE* lang);

// FORMAT of dates and times: the date formatter with the culture; a text
// of more characters than the result's precision is 1114.
void Sysfunc_format_DATETIME(data::VARCHAR* r, const data::DATETIME* v, const data::VARCHAR* pattern,
                             const data::SYSLANGUAGE* lang);
void Sysfunc_format_DATETIME(data::VARCHAR* r, const data::DATE* v, const data::VARCHAR* pattern,
                             const data::SYSLANGUAGE* lang);
void Sysfunc_format_DATETIME(data::VARCHAR* r, const data::TIME* v, const data::VARCHAR* pattern,
                             const data::SYSLANGUAGE* lang);

// RANDOM_* values, from the process-wide generator.  RANDOM_VARCHAR: a
// word of min to max letters alternating vowels and consonants, the first
// in upper case (the result's precision is max).
void Sysfunc_random_VARCHAR(data::VARCHAR* r, const data::INT* min, const data::INT* max);
// Uniform between the bounds, both included, in either order.
void Sysfunc_random_INT(data::INT* r, const data::INT* a, const data::INT* b);
// The same; a span above 9223372036854775806 is 1120.
void Sysfunc_random_BIGINT(data::BIGINT* r, const data::BIGINT* a, const data::BIGINT* b);
// Random digits of NUMERIC(p, s) (the result's own precision and scale).
void Sysfunc_random_NUMERIC(data::NUMERIC* r, const data::INT* p, const data::INT* s);
// Uniform in [min, max).
void Sysfunc_random_FLOAT(data::FLOAT* r, const data::FLOAT* a, const data::FLOAT* b);
// A whole number of days from the earlier date, both bounds included.
void Sysfunc_random_DATE(data::DATE* r, const data::DATE* a, const data::DATE* b);

}  // namespace vm
