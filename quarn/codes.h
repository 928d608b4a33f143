// Request and response codes of the wire protocol.
//
// Every record on a connection is a run of MessagePack values that starts
// with one of these codes, written as a positive fixint (all are below 128).
//   client -> server: 20 login map | 21 batch text | 30 keepalive | 100 cancel
//   server -> client: 0 login failed | 1 login success + settings map |
//     3 column names + type descriptions | 4 row | 5 rows sent | 7 rows
//     affected | 10 PRINT types + values | 11 message text | 12 error map |
//     14 batch end + return code
#pragma once

#include <cstdint>
#include <string>

namespace quarn {

enum Request_t : uint8_t {
  REQTYP_AUTH = 20,
  REQTYP_BATCH = 21,
  REQTYP_KEEPALIVE = 30,
  REQTYP_CANCEL = 100,
};

enum Response_t : uint8_t {
  RESTYP_LOGIN_FAILED = 0,
  RESTYP_LOGIN_SUCCESS = 1,
  RESTYP_RECORD_LAYOUT = 3,
  RESTYP_RECORD = 4,
  RESTYP_RECORD_FINISHED = 5,
  RESTYP_EXECUTION_FINISHED = 7,
  RESTYP_PRINT = 10,
  RESTYP_MESSAGE = 11,
  RESTYP_ERROR = 12,
  RESTYP_BATCH_END = 14,
};

// The code's name; "REQTYP unknown(%d)" / "RESTYP unknown(%d)" otherwise.
std::string String(Request_t r);
std::string String(Response_t r);

}  // namespace quarn
