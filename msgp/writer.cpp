// Writer: staging, the sticky first failure and Flush; see writer.h.
#include "msgp/writer.h"

namespace msgp {

Writer::Writer(platform::Byte_sink& sink) : bw(sink) { staging.reserve(STAGING_INITIAL_CAPACITY); }

void Writer::WriteStaging() {
  if (doomed) return;
  if (platform::Perr e = bw.Write(reinterpret_cast<const uint8_t*>(staging.data()), staging.size()))
    doomed = e;
}

platform::Perr Writer::Flush() {
  if (doomed) return doomed;
  if (platform::Perr e = bw.Flush()) doomed = e;
  return doomed;
}

}  // namespace msgp
