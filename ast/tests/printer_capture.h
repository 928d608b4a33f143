// Test support for the syntax-tree printer: a context whose responses go
// to memory, the MESSAGE lines read back from them, and two views of a
// line (escape byte made visible; colours removed).
#pragma once

#include <cctype>
#include <string>
#include <vector>

#include "msgp/reader.h"
#include "msgp/writer.h"
#include "platform/stream.h"
#include "quarn/codes.h"
#include "quarn/context.h"

namespace printer_test {

struct Capture {
  platform::Memory_sink sink;
  msgp::Writer writer{sink};
  quarn::Context ctx;

  Capture() { ctx.Ctx_mw = &writer; }

  // The text of every MESSAGE record sent, in order; "<record N>" for any
  // other record (the printer sends none).
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    platform::Memory_source src(sink.Data());
    msgp::Reader rd(src);
    for (;;) {
      auto [code, err] = rd.ReadUint64();
      if (err) break;
      if (code != quarn::RESTYP_MESSAGE) {
        out.push_back("<record " + std::to_string(code) + ">");
        break;
      }
      out.push_back(rd.ReadString().first);
    }
    return out;
  }
};

// The escape byte written as "\e".
inline std::string Visible(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '\33' ? std::string("\\e") : std::string(1, c);
  return out;
}

// Without its colour sequences (ESC '[' digits and ';' ... 'm').  A lone
// escape byte, or a sequence that does not end in 'm', stays, so a test
// that looks for ESC in the result finds a malformed one.
inline std::string Plain(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\33' && i + 1 < s.size() && s[i + 1] == '[') {
      size_t j = i + 2;
      while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == ';')) j++;
      if (j < s.size() && s[j] == 'm') {
        i = j;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

inline std::vector<std::string> Plain(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(Plain(l));
  return out;
}

}  // namespace printer_test
