// The code pages of bulk files: "utf8", "utf-8" and "raw" (compared
// exactly) mean the bytes as they are, "acp" windows-1252, and any other
// text is a label of the WHATWG Encoding Standard, looked up in the one
// table that the client uses too (quarn/text_encoding.h); a name that is
// no label there is 1464 with the label as received.
#pragma once

#include <string>
#include <utility>

#include "quarn/error.h"
#include "quarn/text_encoding.h"

namespace stmt {

// The encoding that the code page names; null for the byte-transparent
// ones.
std::pair<const quarn::Encoding*, quarn::Err> Find_code_page(const std::string& label);

}  // namespace stmt
