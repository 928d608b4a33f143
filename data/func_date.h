// Date and time built-ins: DATEADD and DATEDIFF for every date part, the
// two day operators (datetime + n, datetime - n), DATEPART and DATENAME,
// EOMONTH and BOMONTH, the FROMPARTS constructors, and the current time.
//
// Contract of every member (the frame all built-ins share):
//  1. The propagation rule runs first over the operands in argument order
//     (count before date, start before end, the language slot last); an
//     operand error or NULL settles the result.  The one departure is the
//     NULL precision of TIMEFROMPARTS and DATETIME2FROMPARTS, which is an
//     error (1108, 1117) rather than NULL.
//  2. Then the value is computed; a failure stores its error (category 11,
//     severity 100) and leaves the value as it was.
//  3. Nothing overflows whatever the count: every product and sum is
//     checked before it is formed, and a DATEADD whose result would leave
//     years 1..9999 is 1109.  DATEADD on TIME wraps around midnight and
//     never fails.
//
// DATE, TIME and DATETIME slots share one layout, so most members serve
// more than one of them: such a member is overloaded by slot type (the
// virtual machine takes its address with a static_cast to the signature it
// wants).  The overloads that exist are exactly the date parts each type
// allows; the decorator refuses the others (message 1166) before the run.
//
// The calendar is the proleptic Gregorian one of mdat; weekdays are
// numbered from Sunday 0.  The week and weekday parts read the first day of
// the week from the language slot (SET DATEFIRST); DATEDIFF(week) does not:
// it counts the Saturday-to-Sunday boundaries crossed.
#pragma once

#include "data/slots.h"

namespace data {

// --- DATEADD(part, n, date): result of the date's type ---------------------

// Calendar parts: the day is lowered to the last day of a shorter month.
void Sysfunc_dateadd_year_DATETIME(DATETIME* r, const INT* n, const DATETIME* d);
void Sysfunc_dateadd_year_DATETIME(DATE* r, const INT* n, const DATE* d);
void Sysfunc_dateadd_quarter_DATETIME(DATETIME* r, const INT* n, const DATETIME* d);
void Sysfunc_dateadd_quarter_DATETIME(DATE* r, const INT* n, const DATE* d);
void Sysfunc_dateadd_month_DATETIME(DATETIME* r, const INT* n, const DATETIME* d);
void Sysfunc_dateadd_month_DATETIME(DATE* r, const INT* n, const DATE* d);
// day, dayofyear and weekday all add days; datetime + n is this member too.
void Sysfunc_dateadd_day_DATETIME(DATETIME* r, const INT* n, const DATETIME* d);
void Sysfunc_dateadd_day_DATETIME(DATE* r, const INT* n, const DATE* d);
void Sysfunc_dateadd_week_DATETIME(DATETIME* r, const INT* n, const DATETIME* d);
void Sysfunc_dateadd_week_DATETIME(DATE* r, const INT* n, const DATE* d);
// Clock parts of a DATETIME: elapsed time, nanoseconds carried.
void Sysfunc_dateadd_hour_DATETIME(DATETIME* r, const INT* n, const DATETIME* d);
void Sysfunc_dateadd_minute_DATETIME(DATETIME* r, const INT* n, const DATETIME* d);
void Sysfunc_dateadd_second_DATETIME(DATETIME* r, const INT* n, const DATETIME* d);
void Sysfunc_dateadd_millisecond_DATETIME(DATETIME* r, const INT* n, const DATETIME* d);
void Sysfunc_dateadd_microsecond_DATETIME(DATETIME* r, const INT* n, const DATETIME* d);
void Sysfunc_dateadd_nanosecond_DATETIME(DATETIME* r, const INT* n, const DATETIME* d);
// datetime - n.
void Sysfunc_datetime_subtract_day_DATETIME(DATETIME* r, const INT* n, const DATETIME* d);

// Clock parts of a TIME: the time of day moves modulo 24 hours.
void Sysfunc_dateadd_hour_TIME(TIME* r, const INT* n, const TIME* d);
void Sysfunc_dateadd_minute_TIME(TIME* r, const INT* n, const TIME* d);
void Sysfunc_dateadd_second_TIME(TIME* r, const INT* n, const TIME* d);
void Sysfunc_dateadd_millisecond_TIME(TIME* r, const INT* n, const TIME* d);
void Sysfunc_dateadd_microsecond_TIME(TIME* r, const INT* n, const TIME* d);
void Sysfunc_dateadd_nanosecond_TIME(TIME* r, const INT* n, const TIME* d);

// --- DATEDIFF(part, start, end): INT, end's count minus start's -----------

// Boundaries crossed; these always fit an INT.
void Sysfunc_datediff_year_DATETIME(INT* r, const DATETIME* start, const DATETIME* end);
void Sysfunc_datediff_year_DATETIME(INT* r, const DATE* start, const DATE* end);
void Sysfunc_datediff_quarter_DATETIME(INT* r, const DATETIME* start, const DATETIME* end);
void Sysfunc_datediff_quarter_DATETIME(INT* r, const DATE* start, const DATE* end);
void Sysfunc_datediff_month_DATETIME(INT* r, const DATETIME* start, const DATETIME* end);
void Sysfunc_datediff_month_DATETIME(INT* r, const DATE* start, const DATE* end);
void Sysfunc_datediff_day_DATETIME(INT* r, const DATETIME* start, const DATETIME* end);
void Sysfunc_datediff_day_DATETIME(INT* r, const DATE* start, const DATE* end);
void Sysfunc_datediff_week_DATETIME(INT* r, const DATETIME* start, const DATETIME* end);
void Sysfunc_datediff_week_DATETIME(INT* r, const DATE* start, const DATE* end);
// Whole units of elapsed time, truncated toward zero; 1111 when the count
// does not fit an INT (never for hours).
void Sysfunc_datediff_hour_DATETIME(INT* r, const DATETIME* start, const DATETIME* end);
void Sysfunc_datediff_hour_DATETIME(INT* r, const DATE* start, const DATE* end);
void Sysfunc_datediff_hour_DATETIME(INT* r, const TIME* start, const TIME* end);
void Sysfunc_datediff_minute_DATETIME(INT* r, const DATETIME* start, const DATETIME* end);
void Sysfunc_datediff_minute_DATETIME(INT* r, const DATE* start, const DATE* end);
void Sysfunc_datediff_minute_DATETIME(INT* r, const TIME* start, const TIME* end);
void Sysfunc_datediff_second_DATETIME(INT* r, const DATETIME* start, const DATETIME* end);
void Sysfunc_datediff_second_DATETIME(INT* r, const DATE* start, const DATE* end);
void Sysfunc_datediff_second_DATETIME(INT* r, const TIME* start, const TIME* end);
void Sysfunc_datediff_millisecond_DATETIME(INT* r, const DATETIME* start, const DATETIME* end);
void Sysfunc_datediff_millisecond_DATETIME(INT* r, const TIME* start, const TIME* end);
void Sysfunc_datediff_microsecond_DATETIME(INT* r, const DATETIME* start, const DATETIME* end);
void Sysfunc_datediff_microsecond_DATETIME(INT* r, const TIME* start, const TIME* end);
void Sysfunc_datediff_nanosecond_DATETIME(INT* r, const DATETIME* start, const DATETIME* end);
void Sysfunc_datediff_nanosecond_DATETIME(INT* r, const TIME* start, const TIME* end);

// --- DATEPART(part, date): INT ---------------------------------------------

void Sysfunc_datepart_year_DATETIME(INT* r, const DATETIME* d);
void Sysfunc_datepart_year_DATETIME(INT* r, const DATE* d);
void Sysfunc_datepart_quarter_DATETIME(INT* r, const DATETIME* d);
void Sysfunc_datepart_quarter_DATETIME(INT* r, const DATE* d);
void Sysfunc_datepart_month_DATETIME(INT* r, const DATETIME* d);
void Sysfunc_datepart_month_DATETIME(INT* r, const DATE* d);
void Sysfunc_datepart_dayofyear_DATETIME(INT* r, const DATETIME* d);
void Sysfunc_datepart_dayofyear_DATETIME(INT* r, const DATE* d);
void Sysfunc_datepart_day_DATETIME(INT* r, const DATETIME* d);
void Sysfunc_datepart_day_DATETIME(INT* r, const DATE* d);
// Week of the year: 1 January is in week 1, a week starts on every first
// day of the week of the language slot.
void Sysfunc_datepart_week_DATETIME(INT* r, const DATETIME* d, const SYSLANGUAGE* lang);
void Sysfunc_datepart_week_DATETIME(INT* r, const DATE* d, const SYSLANGUAGE* lang);
// 1 for the language slot's first day of the week .. 7 for the day before.
void Sysfunc_datepart_weekday_DATETIME(INT* r, const DATETIME* d, const SYSLANGUAGE* lang);
void Sysfunc_datepart_weekday_DATETIME(INT* r, const DATE* d, const SYSLANGUAGE* lang);
void Sysfunc_datepart_hour_DATETIME(INT* r, const DATETIME* d);
void Sysfunc_datepart_hour_DATETIME(INT* r, const TIME* d);
void Sysfunc_datepart_minute_DATETIME(INT* r, const DATETIME* d);
void Sysfunc_datepart_minute_DATETIME(INT* r, const TIME* d);
void Sysfunc_datepart_second_DATETIME(INT* r, const DATETIME* d);
void Sysfunc_datepart_second_DATETIME(INT* r, const TIME* d);
void Sysfunc_datepart_millisecond_DATETIME(INT* r, const DATETIME* d);
void Sysfunc_datepart_millisecond_DATETIME(INT* r, const TIME* d);
void Sysfunc_datepart_microsecond_DATETIME(INT* r, const DATETIME* d);
void Sysfunc_datepart_microsecond_DATETIME(INT* r, const TIME* d);
void Sysfunc_datepart_nanosecond_DATETIME(INT* r, const DATETIME* d);
void Sysfunc_datepart_nanosecond_DATETIME(INT* r, const TIME* d);

// --- DATENAME(part, date): text into the result's own buffer ---------------
// The month and weekday are the language's full (nominative) names; every
// other part is the DATEPART value in decimal.  Not fitted to the result's
// precision (every name is shorter than its 60 characters).

void Sysfunc_datename_year_DATETIME(VARCHAR* r, const DATETIME* d);
void Sysfunc_datename_year_DATETIME(VARCHAR* r, const DATE* d);
void Sysfunc_datename_quarter_DATETIME(VARCHAR* r, const DATETIME* d);
void Sysfunc_datename_quarter_DATETIME(VARCHAR* r, const DATE* d);
void Sysfunc_datename_month_DATETIME(VARCHAR* r, const DATETIME* d, const SYSLANGUAGE* lang);
void Sysfunc_datename_month_DATETIME(VARCHAR* r, const DATE* d, const SYSLANGUAGE* lang);
void Sysfunc_datename_dayofyear_DATETIME(VARCHAR* r, const DATETIME* d);
void Sysfunc_datename_dayofyear_DATETIME(VARCHAR* r, const DATE* d);
void Sysfunc_datename_day_DATETIME(VARCHAR* r, const DATETIME* d);
void Sysfunc_datename_day_DATETIME(VARCHAR* r, const DATE* d);
void Sysfunc_datename_week_DATETIME(VARCHAR* r, const DATETIME* d, const SYSLANGUAGE* lang);
void Sysfunc_datename_week_DATETIME(VARCHAR* r, const DATE* d, const SYSLANGUAGE* lang);
void Sysfunc_datename_weekday_DATETIME(VARCHAR* r, const DATETIME* d, const SYSLANGUAGE* lang);
void Sysfunc_datename_weekday_DATETIME(VARCHAR* r, const DATE* d, const SYSLANGUAGE* lang);
void Sysfunc_datename_hour_DATETIME(VARCHAR* r, const DATETIME* d);
void Sysfunc_datename_hour_DATETIME(VARCHAR* r, const TIME* d);
void Sysfunc_datename_minute_DATETIME(VARCHAR* r, const DATETIME* d);
void Sysfunc_datename_minute_DATETIME(VARCHAR* r, const TIME* d);
void Sysfunc_datename_second_DATETIME(VARCHAR* r, const DATETIME* d);
void Sysfunc_datename_second_DATETIME(VARCHAR* r, const TIME* d);
void Sysfunc_datename_millisecond_DATETIME(VARCHAR* r, const DATETIME* d);
void Sysfunc_datename_millisecond_DATETIME(VARCHAR* r, const TIME* d);
void Sysfunc_datename_microsecond_DATETIME(VARCHAR* r, const DATETIME* d);
void Sysfunc_datename_microsecond_DATETIME(VARCHAR* r, const TIME* d);
void Sysfunc_datename_nanosecond_DATETIME(VARCHAR* r, const DATETIME* d);
void Sysfunc_datename_nanosecond_DATETIME(VARCHAR* r, const TIME* d);

// --- EOMONTH / BOMONTH(date, months) ---------------------------------------
// The last / first day of the month reached after moving by months, at
// midnight (the time of day is dropped); 1109 outside years 1..9999.

void Sysfunc_eomonth_DATE(DATE* r, const DATE* d, const INT* months);
void Sysfunc_eomonth_DATETIME(DATETIME* r, const DATETIME* d, const INT* months);
void Sysfunc_bomonth_DATE(DATE* r, const DATE* d, const INT* months);
void Sysfunc_bomonth_DATETIME(DATETIME* r, const DATETIME* d, const INT* months);

// --- Constructors (every operand an INT) -----------------------------------
// An invalid combination stores the function's message with every operand
// value (1104, 1107, 1115, 1116).  A fraction is read with its precision:
// (5, 1) is half a second, and a fraction with more digits than the
// precision is invalid.

void Sysfunc_datefromparts_DATE(DATE* r, const INT* year, const INT* month, const INT* day);
void Sysfunc_timefromparts_TIME(TIME* r, const INT* hour, const INT* minute, const INT* seconds,
                                const INT* fractions, const INT* precision);
void Sysfunc_datetimefromparts_DATETIME(DATETIME* r, const INT* year, const INT* month,
                                        const INT* day, const INT* hour, const INT* minute,
                                        const INT* seconds, const INT* milliseconds);
void Sysfunc_datetime2fromparts_DATETIME(DATETIME* r, const INT* year, const INT* month,
                                         const INT* day, const INT* hour, const INT* minute,
                                         const INT* seconds, const INT* fractions,
                                         const INT* precision);

// --- Current time ------------------------------------------------------------

// The system clock as a UTC instant; never NULL (1109 for a clock outside
// years 1..9999).
void Sysfunc_getutcdate_DATETIME(DATETIME* r);
// The wall-clock date and time the UTC instant shows in the server's time
// zone, nanoseconds kept.
void Sysfunc_utc_to_local_DATETIME(DATETIME* r, const DATETIME* utc);

}  // namespace data
