// The code pages of bulk files: "utf8", "utf-8" and "raw" mean the bytes
// as they are, "acp" windows-1252, any other label the converter of that
// name (case and surrounding blanks ignored); 1464 with the label as
// received when there is none.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "quarn/error.h"

struct UConverter;

namespace stmt {

struct Converter_close {
  void operator()(UConverter* c) const;
};
using Converter_ptr = std::unique_ptr<UConverter, Converter_close>;

// Null converter for the byte-transparent code pages.
std::pair<Converter_ptr, quarn::Err> Open_code_page(const std::string& label);

}  // namespace stmt
