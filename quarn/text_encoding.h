// Text in the encodings of the WHATWG Encoding Standard, and the one table
// of their labels: the client reads its script files by it and the server
// its bulk files, so a label means the same on both sides.
//
// Rules:
//  1. A label is looked up with ASCII letters compared without case and
//     surrounding ASCII white space ignored; a name that is not a label of
//     the standard (an ICU converter name, "utf-32", "utf-7") names nothing.
//  2. Each label names the standard's encoding, decoded and encoded as the
//     standard does where ICU's converter for it agrees: "latin1",
//     "iso-8859-1" and "ascii" are windows-1252 (0x80 is the euro sign),
//     "utf-16" and "unicode" are UTF-16LE, written without a byte-order
//     mark.  ISO-8859-16, "x-user-defined" and "replacement", which ICU
//     lacks, are converted here.
//  3. An encoder writes only characters the encoding holds: anything else
//     fails and writes nothing of that text.  A decoder either fails at the
//     first byte sequence that is not a character (after handing on the
//     text before it) or puts U+FFFD in its place, as its caller chose.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn {

struct Encoding;

// The encoding that a label names, or null (rule 1).
const Encoding* Find_encoding(std::string_view label);
// The encoding's name in the standard ("windows-1252", "UTF-16LE").
std::string_view Encoding_name(const Encoding& e);
// Every label of the table, in the table's order.
std::vector<std::string_view> Encoding_labels();

enum class Invalid_input : uint8_t { FAIL, REPLACE };

// Bytes of an encoding into UTF-8, a piece at a time.
class Text_decoder {
 public:
  // The failure's text when there is no decoder.
  static std::pair<std::unique_ptr<Text_decoder>, std::string> Open(const Encoding& e, Invalid_input mode);
  virtual ~Text_decoder() = default;
  // Appends the text of the next piece of input to `out`; a character cut
  // by the end of the piece waits for the next one, and `last` marks the
  // end of the input.  Returns the failure's text (FAIL mode), empty on
  // success; the text decoded before the failure has been appended.
  virtual std::string Decode(std::string_view in, bool last, std::string& out) = 0;
};

// UTF-8 text into bytes of an encoding.
class Text_encoder {
 public:
  // The failure's text when there is no encoder ("replacement" has none).
  static std::pair<std::unique_ptr<Text_encoder>, std::string> Open(const Encoding& e);
  virtual ~Text_encoder() = default;
  // Appends the bytes of whole characters of `utf8` to `out`; a text that
  // is not valid UTF-8, or holds a character the encoding lacks, appends
  // nothing and returns the failure's text.
  virtual std::string Encode(std::string_view utf8, std::string& out) = 0;
  // Appends what a stateful encoding (ISO-2022-JP) writes at the end.
  virtual std::string Finish(std::string& out) = 0;
};

}  // namespace quarn
