// CONVERT (and CAST) between text and the three date types, with their
// numbered styles, and ISDATE.
//
// Date to text: the style picks a fixed FORMAT pattern (the globals below,
// one per group of styles that print alike); the value is formatted with
// the language slot's culture straight into the result's buffer.  A style
// the type lacks is refused (1102, 1105, 1112); a text longer than the
// result's length in characters is refused (1103, 1106, 1113), never cut.
// A CHAR result is padded with blanks to exactly its length in characters,
// so a multi-byte month name still gives n characters.
//
// Text to date: mdat::Parse reads the text with the style and the language
// slot's date-part order; its three failures become the target type's
// messages (unsupported style 1031/1034/1037, wrong part order 1032/1038,
// anything else 1033/1036/1039).  The message quotes the text as given.
//
// Every handler applies the propagation rule to (value, style, language)
// first, so a NULL with an unsupported style is NULL, not an error.
// ISDATE is the exception: a NULL or blank text is 0, only the language
// slot's NULL makes it NULL.
#pragma once

#include <cstdint>
#include <string_view>

#include "data/slots.h"

namespace data {

// --- Style patterns ---------------------------------------------------------
// Date-only styles: DATE and DATETIME print them alike; TIME refuses them.
inline constexpr std::string_view DFORMAT_1 = R"(MM\/dd\/yy)";
inline constexpr std::string_view DFORMAT_2 = R"(yy\.MM\.dd)";
inline constexpr std::string_view DFORMAT_3 = R"(dd\/MM\/yy)";
inline constexpr std::string_view DFORMAT_4 = R"(dd\.MM\.yy)";
inline constexpr std::string_view DFORMAT_5 = R"(dd\-MM\-yy)";
inline constexpr std::string_view DFORMAT_6 = R"(dd MMM yy)";
inline constexpr std::string_view DFORMAT_7 = R"(MMM dd\, yy)";
inline constexpr std::string_view DFORMAT_10 = R"(MM\-dd\-yy)";
inline constexpr std::string_view DFORMAT_11 = R"(yy\/MM\/dd)";
inline constexpr std::string_view DFORMAT_12 = R"(yyMMdd)";
inline constexpr std::string_view DFORMAT_101 = R"(MM\/dd\/yyyy)";
inline constexpr std::string_view DFORMAT_102 = R"(yyyy\.MM\.dd)";
inline constexpr std::string_view DFORMAT_103 = R"(dd\/MM\/yyyy)";
inline constexpr std::string_view DFORMAT_104 = R"(dd\.MM\.yyyy)";
inline constexpr std::string_view DFORMAT_105 = R"(dd\-MM\-yyyy)";
inline constexpr std::string_view DFORMAT_106 = R"(dd MMM yyyy)";
inline constexpr std::string_view DFORMAT_107 = R"(MMM dd\, yyyy)";
inline constexpr std::string_view DFORMAT_110 = R"(MM\-dd\-yyyy)";
inline constexpr std::string_view DFORMAT_111 = R"(yyyy\/MM\/dd)";
inline constexpr std::string_view DFORMAT_112 = R"(yyyyMMdd)";
// Styles whose DATE form differs from the DATETIME one.
inline constexpr std::string_view DFORMAT_0_100 = R"(MMM d yyyy)";
inline constexpr std::string_view DFORMAT_9_109 = R"(MMM d yyyy)";
inline constexpr std::string_view DFORMAT_13_113 = R"(dd MMM yyyy)";
inline constexpr std::string_view DFORMAT_20_120 = R"(yyyy\-MM\-dd)";
inline constexpr std::string_view DFORMAT_21_121 = R"(yyyy\-MM\-dd)";
inline constexpr std::string_view DFORMAT_126 = R"(yyyy\-MM\-dd)";

// TIME.  In 13/113 and 14/114 only the ':' after the hours is the culture's
// time separator; every other separator is escaped to stay literal.
inline constexpr std::string_view TFORMAT_0_100 = R"(h\:mmtt)";
inline constexpr std::string_view TFORMAT_8_108 = R"(HH\:mm\:ss)";
inline constexpr std::string_view TFORMAT_9_109 = R"(h\:mm\:ss\.ffftt)";
inline constexpr std::string_view TFORMAT_13_113 = R"(HH:mm\:ss\.fff)";
inline constexpr std::string_view TFORMAT_14_114 = R"(HH:mm\:ss\.fff)";
inline constexpr std::string_view TFORMAT_20_120 = R"(HH\:mm\:ss)";
inline constexpr std::string_view TFORMAT_21_121 = R"(HH\:mm\:ss\.fff)";
inline constexpr std::string_view TFORMAT_126 = R"(HH\:mm\:ss\.fff)";

// DATETIME: the date-only styles, then the styles with a time.
inline constexpr std::string_view DTFORMAT_1 = DFORMAT_1;
inline constexpr std::string_view DTFORMAT_2 = DFORMAT_2;
inline constexpr std::string_view DTFORMAT_3 = DFORMAT_3;
inline constexpr std::string_view DTFORMAT_4 = DFORMAT_4;
inline constexpr std::string_view DTFORMAT_5 = DFORMAT_5;
inline constexpr std::string_view DTFORMAT_6 = DFORMAT_6;
inline constexpr std::string_view DTFORMAT_7 = DFORMAT_7;
inline constexpr std::string_view DTFORMAT_10 = DFORMAT_10;
inline constexpr std::string_view DTFORMAT_11 = DFORMAT_11;
inline constexpr std::string_view DTFORMAT_12 = DFORMAT_12;
inline constexpr std::string_view DTFORMAT_101 = DFORMAT_101;
inline constexpr std::string_view DTFORMAT_102 = DFORMAT_102;
inline constexpr std::string_view DTFORMAT_103 = DFORMAT_103;
inline constexpr std::string_view DTFORMAT_104 = DFORMAT_104;
inline constexpr std::string_view DTFORMAT_105 = DFORMAT_105;
inline constexpr std::string_view DTFORMAT_106 = DFORMAT_106;
inline constexpr std::string_view DTFORMAT_107 = DFORMAT_107;
inline constexpr std::string_view DTFORMAT_110 = DFORMAT_110;
inline constexpr std::string_view DTFORMAT_111 = DFORMAT_111;
inline constexpr std::string_view DTFORMAT_112 = DFORMAT_112;
inline constexpr std::string_view DTFORMAT_0_100 = R"(MMM d yyyy h\:mmtt)";
inline constexpr std::string_view DTFORMAT_8_108 = R"(HH\:mm\:ss)";
inline constexpr std::string_view DTFORMAT_9_109 = R"(MMM d yyyy h\:mm\:ss\.ffftt)";
inline constexpr std::string_view DTFORMAT_13_113 = R"(dd MMM yyyy HH:mm\:ss\.fff)";
inline constexpr std::string_view DTFORMAT_14_114 = R"(HH:mm\:ss\.fff)";
inline constexpr std::string_view DTFORMAT_20_120 = R"(yyyy\-MM\-dd HH\:mm\:ss)";
inline constexpr std::string_view DTFORMAT_21_121 = R"(yyyy\-MM\-dd HH\:mm\:ss\.fff)";
inline constexpr std::string_view DTFORMAT_126 = R"(yyyy\-MM\-dd\THH\:mm\:ss\.fff)";

// The pattern of a style for each type; empty when the type lacks it.
std::string_view DATE_style_pattern(int64_t style);
std::string_view TIME_style_pattern(int64_t style);
std::string_view DATETIME_style_pattern(int64_t style);

// The style a CAST uses (and CONVERT without a style) in each direction.
inline constexpr int64_t CONVERT_DEFAULT_STYLE_TO_TEXT = 121;
inline constexpr int64_t CONVERT_DEFAULT_STYLE_FROM_TEXT = 0;

// --- Handlers ------------------------------------------------------------------

void Sysfunc_convert_DATE_to_VARCHAR(VARCHAR* r, const DATE* v, const INT* style, const SYSLANGUAGE* lang);
void Sysfunc_convert_TIME_to_VARCHAR(VARCHAR* r, const TIME* v, const INT* style, const SYSLANGUAGE* lang);
void Sysfunc_convert_DATETIME_to_VARCHAR(VARCHAR* r, const DATETIME* v, const INT* style,
                                         const SYSLANGUAGE* lang);

void Sysfunc_convert_VARCHAR_to_DATE(DATE* r, const VARCHAR* text, const INT* style, const SYSLANGUAGE* lang);
void Sysfunc_convert_VARCHAR_to_TIME(TIME* r, const VARCHAR* text, const INT* style, const SYSLANGUAGE* lang);
void Sysfunc_convert_VARCHAR_to_DATETIME(DATETIME* r, const VARCHAR* text, const INT* style,
                                         const SYSLANGUAGE* lang);

// 1 when the text reads as a DATETIME under the language's date-part order
// (style 0), else 0; a NULL, empty or blank text is 0.
void Sysfunc_isdate_VARCHAR(INT* r, const VARCHAR* text, const SYSLANGUAGE* lang);

}  // namespace data
