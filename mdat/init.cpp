// Start-up of the date-time package: the fixed parse errors, then the check
// of the constants against their known seconds (a mismatch means the
// calendar is broken, and the server must not run on it).
#include <mutex>

#include "mdat/mdat.h"
#include "quarn/init.h"
#include "quarn/panic.h"

namespace mdat {

void Init_mdat() {
  static std::once_flag once;
  std::call_once(once, [] {
    quarn::Init_quarn();
    (void)Error_style_not_supported();
    (void)Error_wrong_parts_order();
    (void)Error_parse_failed();
    quarn::Assert(TIME_LOWEST.seconds == 0);
    quarn::Assert(TIME_1900_01_01.seconds == 59926608000);
    quarn::Assert(TIME_UPPER_SENTINEL.seconds == 315537897600);
  });
}

}  // namespace mdat
