/*
 * Sets up the libraries beneath the data layer once, in a fixed order; concurrent first callers
 * wait until it finishes.
 */
#include <mutex>

#include "data/slots.h"
#include "lang/lang.h"
#include "mbin/mbin.h"
#include "mstr/mstr.h"
#include "quarn/init.h"

namespace data {

void Init_data() {
  static std::once_flag once;
  std::call_once(once, [] {
    quarn::Init_quarn();
    mdat::Init_mdat();
    quad::Init_quad();
    mstr::Init_mstr();
    mbin::Init_mbin();
    lang::Init_lang();
  });
}

}  // namespace data
