// The static list behind the message maps, in number order from 1000.
#pragma once

#include "quarn/messages.h"

namespace quarn {

struct Message_entry {
  const char* name;
  const char* text;
};

extern const Message_entry MESSAGE_TABLE[MESSAGE_ID_LAST - MESSAGE_ID_FIRST + 1];

}  // namespace quarn
