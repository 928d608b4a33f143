#include "quarn/init.h"

#include <mutex>

#include "quarn/collation.h"
#include "quarn/datatype.h"
#include "quarn/globals.h"

namespace quarn {

void Init_quarn() {
  static std::once_flag once;
  std::call_once(once, [] {
    Init_datatypes();
    Init_collations();
    Init_random();
  });
}

}  // namespace quarn
