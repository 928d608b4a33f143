#include "stmt/code_page.h"

#include <unicode/ucnv.h>

#include <string_view>

#include "quarn/messages.h"

namespace stmt {

void Converter_close::operator()(UConverter* c) const { ucnv_close(c); }

namespace {

std::string lower_trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::pair<Converter_ptr, quarn::Err> Open_code_page(const std::string& label) {
  const std::string name = lower_trimmed(label);
  if (name == "utf8" || name == "utf-8" || name == "raw") return {nullptr, nullptr};
  UErrorCode e = U_ZERO_ERROR;
  Converter_ptr c;
  if (!name.empty()) c.reset(ucnv_open(name == "acp" ? "windows-1252" : name.c_str(), &e));
  if (!c || U_FAILURE(e)) {
    return {nullptr, quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_ENCODING_NAME_NOT_FOUND,
                                      quarn::ERROR_BATCH_ABORT, label)};
  }
  return {std::move(c), nullptr};
}

}  // namespace stmt
