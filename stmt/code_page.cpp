/*
 * Resolves a bulk file's code page label to an encoding; a null encoding is also a valid answer,
 * so callers must test the error, not the pointer.
 */
#include "stmt/code_page.h"

#include "quarn/messages.h"

namespace stmt {

std::pair<const quarn::Encoding*, quarn::Err> Find_code_page(const std::string& label) {
  if (label == "utf8" || label == "utf-8" || label == "raw") return {nullptr, nullptr};
  const quarn::Encoding* e = quarn::Find_encoding(label == "acp" ? "windows-1252" : label);
  if (e == nullptr) {
    return {nullptr, quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_ENCODING_NAME_NOT_FOUND,
                                      quarn::ERROR_BATCH_ABORT, label)};
  }
  return {e, nullptr};
}

}  // namespace stmt
