#include "quarn/init.h"

#include <mutex>

namespace quarn {

void Init_quarn() {
  static std::once_flag once;
  std::call_once(once, [] {});
}

}  // namespace quarn
