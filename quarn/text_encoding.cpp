// The WHATWG label table and the converters (see text_encoding.h).
#include "quarn/text_encoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <initializer_list>
#include <unordered_map>

#include "quarn/sprintf.h"
#include "quarn/utf8.h"

namespace quarn {

// Own converters for what ICU lacks.
enum class Own : uint8_t { NONE, ISO_8859_16, X_USER_DEFINED, REPLACEMENT };

// One row of the table below. Decoders and encoders keep a reference to their row, and
// Find_encoding hands out pointers to rows, so rows must live as long as the program and must not
// move.
struct Encoding {
  const char* name;  // the standard's name
  const char* icu;   // ICU's converter ("" for an own one)
  // Anything but NONE sends Open to the own classes, and icu is then not read.
  Own own;
  // Must be lower case: Find_encoding lowers the label it is given, not these. The list does not
  // own its strings, so a copied Encoding still points to the array made for the table.
  std::initializer_list<const char*> labels;
};

namespace {

// Several names may share one ICU converter, as ISO-8859-8 and ISO-8859-8-I do. Labels can also
// lead to a wider encoding than they say: latin1 and ascii both give windows-1252. A label must
// stand in one row only, since the index keeps the last row it meets.
const Encoding ENCODINGS[] = {
    {"UTF-8", "UTF-8", Own::NONE, {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
    {"IBM866", "ibm-866", Own::NONE, {"866", "cp866", "csibm866", "ibm866"}},
    {"ISO-8859-2", "ISO-8859-2", Own::NONE, {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2", "latin2"}},
    {"ISO-8859-3", "ISO-8859-3", Own::NONE, {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3", "latin3"}},
    {"ISO-8859-4", "ISO-8859-4", Own::NONE, {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4", "latin4"}},
    {"ISO-8859-5", "ISO-8859-5", Own::NONE, {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5", "iso_8859-5:1988"}},
    {"ISO-8859-6", "ISO-8859-6", Own::NONE, {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"}},
    {"ISO-8859-7", "ISO-8859-7", Own::NONE, {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
    {"ISO-8859-8", "ISO-8859-8", Own::NONE, {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
    {"ISO-8859-8-I", "ISO-8859-8", Own::NONE, {"csiso88598i", "iso-8859-8-i", "logical"}},
    {"ISO-8859-10", "ISO-8859-10", Own::NONE, {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
    {"ISO-8859-13", "ISO-8859-13", Own::NONE, {"iso-8859-13", "iso8859-13", "iso885913"}},
    {"ISO-8859-14", "ISO-8859-14", Own::NONE, {"iso-8859-14", "iso8859-14", "iso885914"}},
    {"ISO-8859-15", "ISO-8859-15", Own::NONE, {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
    {"ISO-8859-16", "", Own::ISO_8859_16, {"iso-8859-16"}},
    {"KOI8-R", "KOI8-R", Own::NONE, {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
    {"KOI8-U", "KOI8-U", Own::NONE, {"koi8-ru", "koi8-u"}},
    {"macintosh", "macintosh", Own::NONE, {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
    {"windows-874", "windows-874", Own::NONE, {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
    {"windows-1250", "windows-1250", Own::NONE, {"cp1250", "windows-1250", "x-cp1250"}},
    {"windows-1251", "windows-1251", Own::NONE, {"cp1251", "windows-1251", "x-cp1251"}},
    {"windows-1252", "windows-1252", Own::NONE, {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252", "x-cp1252"}},
    {"windows-1253", "windows-1253", Own::NONE, {"cp1253", "windows-1253", "x-cp1253"}},
    {"windows-1254", "windows-1254", Own::NONE, {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9", "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
    {"windows-1255", "windows-1255", Own::NONE, {"cp1255", "windows-1255", "x-cp1255"}},
    {"windows-1256", "windows-1256", Own::NONE, {"cp1256", "windows-1256", "x-cp1256"}},
    {"windows-1257", "windows-1257", Own::NONE, {"cp1257", "windows-1257", "x-cp1257"}},
    {"windows-1258", "windows-1258", Own::NONE, {"cp1258", "windows-1258", "x-cp1258"}},
    {"x-mac-cyrillic", "x-mac-cyrillic", Own::NONE, {"x-mac-cyrillic", "x-mac-ukrainian"}},
    {"GBK", "windows-936", Own::NONE, {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk"}},
    {"gb18030", "gb18030", Own::NONE, {"gb18030"}},
    {"Big5", "Big5-HKSCS", Own::NONE, {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
    {"EUC-JP", "EUC-JP", Own::NONE, {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
    {"ISO-2022-JP", "ISO-2022-JP", Own::NONE, {"csiso2022jp", "iso-2022-jp"}},
    {"Shift_JIS", "windows-31j", Own::NONE, {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
    {"EUC-KR", "windows-949", Own::NONE, {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949"}},
    {"replacement", "", Own::REPLACEMENT, {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
    {"UTF-16BE", "UTF-16BE", Own::NONE, {"unicodefffe", "utf-16be"}},
    {"UTF-16LE", "UTF-16LE", Own::NONE, {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
    {"x-user-defined", "", Own::X_USER_DEFINED, {"x-user-defined"}},
};

// ISO-8859-16 from 0xA0 on; below, the code points are the bytes.
constexpr char16_t ISO_8859_16_HIGH[96] = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF};

// Unlike isspace, this leaves out the vertical tab and does not depend on the locale.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Writes the bytes for an error message: 0x81 followed by 0x3F gives 0x813f.
std::string hex_bytes(const char* p, size_t n) {
  std::string out = "0x";
  // The step through unsigned char keeps 0x81 at 129; where char is signed, a direct cast would
  // give -127 and print a long run of f digits.
  for (size_t i = 0; i < n; ++i) out += Sprintf("%02x", static_cast<int64_t>(static_cast<unsigned char>(p[i])));
  return out;
}

// The code point of a single own byte, or -1.
int32_t own_decode_byte(Own own, unsigned char b) {
  // REPLACEMENT must not get here, because whatever is not X_USER_DEFINED is read as ISO-8859-16
  // below. Own_decoder returns before this call, and Text_encoder::Open refuses that encoding.
  if (b < 0x80) return b;
  // 0x80 to 0xFF become U+F780 to U+F7FF, in the private use area.
  if (own == Own::X_USER_DEFINED) return 0xF780 + (b - 0x80);
  if (b < 0xA0) return b;  // ISO-8859-16: the C1 controls are themselves
  // The table starts at 0xA0: byte 0xA4 reads entry 4, U+20AC.
  return ISO_8859_16_HIGH[b - 0xA0];
}

// Decodes the encodings that ICU lacks. In the two single-byte ones each byte is a whole
// character, so it does not matter where the input is cut or which call is the last. The mode
// counts only for the replacement encoding, as each byte of the others has a code point.
class Own_decoder final : public Text_decoder {
 public:
  Own_decoder(const Encoding& e, Invalid_input mode) : e_(e), mode_(mode) {}
  std::string Decode(std::string_view in, bool /*last*/, std::string& out) override {
    if (e_.own == Own::REPLACEMENT) {
      // Any input at all is one error: the encoding decodes no text.
      if (in.empty() || replaced_) return {};
      // replaced_ stays false here, so a further call with input fails again.
      if (mode_ == Invalid_input::FAIL) return "the replacement encoding holds no text";
      // One U+FFFD stands for the whole stream: after the chunks "ab" and "cd", out has gained a
      // single one.
      Utf8_append(out, UTF8_REPLACEMENT);
      replaced_ = true;
      return {};
    }
    for (unsigned char b : in) Utf8_append(out, static_cast<char32_t>(own_decode_byte(e_.own, b)));
    return {};
  }

 private:
  const Encoding& e_;
  Invalid_input mode_;
  bool replaced_ = false;
};

// Writes the single-byte own encodings through a map that is the decoder's table turned round.
// Nothing is carried from call to call, so each chunk must hold whole UTF-8 characters.
class Own_encoder final : public Text_encoder {
 public:
  explicit Own_encoder(const Encoding& e) : e_(e) {
    for (int b = 0x80; b < 0x100; ++b) {
      // Asking the decoder's function keeps both directions in step: for ISO-8859-16, byte 0xA4
      // gives high_[0x20AC] = 0xA4.
      const int32_t cp = own_decode_byte(e.own, static_cast<unsigned char>(b));
      if (cp >= 0x80) high_[static_cast<char32_t>(cp)] = static_cast<char>(b);
    }
  }
  std::string Encode(std::string_view utf8, std::string& out) override {
    // The bytes gather here and reach out only at the end, so a failed call leaves out as it was.
    scratch_.clear();
    size_t i = 0;
    while (i < utf8.size()) {
      const Utf8_char c = Utf8_decode(utf8.substr(i));
      if (!c.valid) return "the text is not valid UTF-8";
      i += c.len;
      if (c.cp < 0x80) {
        scratch_ += static_cast<char>(c.cp);
        continue;
      }
      auto it = high_.find(c.cp);
      if (it == high_.end()) return Sprintf("U+%04X cannot be written in %s", static_cast<int64_t>(c.cp), e_.name);
      scratch_ += it->second;
    }
    out += scratch_;
    return {};
  }
  // A single-byte encoding has no shift state to close.
  std::string Finish(std::string&) override { return {}; }

 private:
  const Encoding& e_;
  std::unordered_map<char32_t, char> high_;
  std::string scratch_;
};

struct Icu_close {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Icu_ptr = std::unique_ptr<UConverter, Icu_close>;

std::pair<Icu_ptr, std::string> open_icu(const Encoding& e) {
  UErrorCode err = U_ZERO_ERROR;
  // The pointer owns the converter before the check, so the early return closes it as well. ICU
  // warnings are negative codes and do not count as failures.
  Icu_ptr c(ucnv_open(e.icu, &err));
  if (U_FAILURE(err) || !c) return {nullptr, Sprintf("encoding %s: %s", e.name, u_errorName(err))};
  return {std::move(c), std::string()};
}

// Decodes a stream in two steps, bytes to UTF-16 by ICU and UTF-16 to UTF-8 by to_utf8. Between
// calls the converter keeps the start of a cut multi-byte sequence, and pending_ keeps a lead
// surrogate. The last call must pass last = true, or such a remainder is never reported. When a
// call fails, out may already hold the text before the fault.
class Icu_decoder final : public Text_decoder {
 public:
  Icu_decoder(const Encoding& e, Icu_ptr c, Invalid_input mode) : e_(e), cnv_(std::move(c)), mode_(mode) {}

  std::string Decode(std::string_view in, bool last, std::string& out) override {
    const char* src = in.data();
    const char* const end = in.data() + in.size();
    for (;;) {
      UChar buf[4096];
      size_t n = 0;
      // Putting it in front of the new units makes the pair adjacent again, so to_utf8 sees one
      // character and not two lone halves.
      if (!pending_.empty()) buf[n++] = pending_[0];  // a lead surrogate held back
      pending_.clear();
      UChar* dst = buf + n;
      UErrorCode err = U_ZERO_ERROR;
      // This moves src past the bytes taken and dst past the units written, so the next round goes
      // on from there. With last set, an unfinished sequence at the end counts as an error.
      ucnv_toUnicode(cnv_.get(), &dst, buf + 4096, &src, end, nullptr, last, &err);
      // A full buffer only means another round. ICU counts this code as a failure too, so it has
      // to be handled before the U_FAILURE test below.
      const bool more = err == U_BUFFER_OVERFLOW_ERROR;
      n = static_cast<size_t>(dst - buf);
      // A lead surrogate that more output may follow waits for its partner.
      if ((more || !last) && n > 0 && U16_IS_LEAD(buf[n - 1])) pending_.assign(1, buf[--n]);
      // Comes before the error check so that the good text in front of a bad byte is still
      // written.
      if (std::string f = to_utf8(buf, n, out); !f.empty()) return f;
      if (more) continue;
      // Reached for bad bytes when Open has set the stop callback; otherwise ICU's default
      // callback substitutes them and goes on.
      if (U_FAILURE(err)) {
        char bad[32];
        // Capacity going in, number of bytes coming out.
        int8_t len = sizeof bad;
        UErrorCode e2 = U_ZERO_ERROR;
        ucnv_getInvalidChars(cnv_.get(), bad, &len, &e2);
        // Without the bytes the message falls back to "a byte".
        if (U_FAILURE(e2)) len = 0;
        return Sprintf("%s is not text in %s", len > 0 ? hex_bytes(bad, static_cast<size_t>(len)) : std::string("a byte"),
                       e_.name);
      }
      return {};
    }
  }

 private:
  std::string to_utf8(const UChar* p, size_t n, std::string& out) {
    if (n == 0) return {};
    const size_t at = out.size();
    // Three bytes per unit are enough: a single unit needs at most 3, and a surrogate pair needs 4
    // where 6 are reserved. The two units of "a€" reserve 6 bytes and use 4.
    out.resize(at + 3 * n);
    int32_t written = 0;
    UErrorCode err = U_ZERO_ERROR;
    // The strict call fails on an unpaired surrogate, while the other one writes U+FFFD, whose 3
    // bytes also fit the space.
    if (mode_ == Invalid_input::FAIL) {
      u_strToUTF8(out.data() + at, static_cast<int32_t>(3 * n), &written, p, static_cast<int32_t>(n), &err);
    } else {
      u_strToUTF8WithSub(out.data() + at, static_cast<int32_t>(3 * n), &written, p, static_cast<int32_t>(n), 0xFFFD,
                         nullptr, &err);
    }
    if (U_FAILURE(err)) {
      // Takes back the reserved space, so out ends where it did before this piece.
      out.resize(at);
      return Sprintf("a lone surrogate is not text in %s", e_.name);
    }
    // Cuts off what was reserved but not used.
    out.resize(at + static_cast<size_t>(written));
    return {};
  }

  const Encoding& e_;
  Icu_ptr cnv_;
  Invalid_input mode_;
  // Empty or exactly one lead surrogate.
  std::u16string pending_;
};

// Encodes by way of UTF-16. The converter keeps its shift state across Encode calls, so Finish has
// to come once after the last of them. A failed Encode adds nothing to out.
class Icu_encoder final : public Text_encoder {
 public:
  Icu_encoder(const Encoding& e, Icu_ptr c) : e_(e), cnv_(std::move(c)) {}

  std::string Encode(std::string_view utf8, std::string& out) override {
    if (utf8.empty()) return {};
    // UTF-8 never becomes more UTF-16 units than it has bytes: 1 to 3 bytes give one unit and 4
    // give two. The extra unit leaves room for a terminating zero.
    wide_.resize(utf8.size() + 1);
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = 0;
    u_strFromUTF8(wide_.data(), static_cast<int32_t>(wide_.size()), &n, utf8.data(), static_cast<int32_t>(utf8.size()),
                  &err);
    // The conversion is strict and no bytes are kept for later, so a character cut at the end of a
    // chunk fails as well.
    if (U_FAILURE(err)) return "the text is not valid UTF-8";
    const UChar* src = wide_.data();
    const UChar* const end = src + n;
    scratch_.clear();
    for (;;) {
      char buf[4096];
      char* dst = buf;
      err = U_ZERO_ERROR;
      // Flush is false because more text may follow; ending the shift state is left to Finish.
      ucnv_fromUnicode(cnv_.get(), &dst, buf + sizeof buf, &src, end, nullptr, false, &err);
      scratch_.append(buf, static_cast<size_t>(dst - buf));
      // Has to be tested before U_FAILURE, which is true for this code too. src has moved on, so
      // the loop continues with the remaining units.
      if (err == U_BUFFER_OVERFLOW_ERROR) continue;
      if (U_FAILURE(err)) {
        UChar bad[8];
        int8_t len = 8;
        UErrorCode e2 = U_ZERO_ERROR;
        ucnv_getInvalidUChars(cnv_.get(), bad, &len, &e2);
        // Brings the converter back to its starting state after the failure. The bad units are
        // fetched before it, as the reset discards them.
        ucnv_resetFromUnicode(cnv_.get());
        UChar32 cp = 0xFFFD;
        // A character beyond U+FFFF arrives as two units: D83D DE00 is reported as U+1F600. If ICU
        // cannot supply the units, the message names U+FFFD.
        if (!U_FAILURE(e2) && len > 0) cp = (len > 1 && U16_IS_LEAD(bad[0])) ? U16_GET_SUPPLEMENTARY(bad[0], bad[1]) : bad[0];
        return Sprintf("U+%04X cannot be written in %s", static_cast<int64_t>(cp), e_.name);
      }
      break;
    }
    out += scratch_;
    return {};
  }

  // Writes what a stateful encoding needs at its end: ISO-2022-JP, when left in a Japanese set,
  // gets the escape sequence back to ASCII. For stateless encodings nothing is added.
  std::string Finish(std::string& out) override {
    char buf[64];
    char* dst = buf;
    const UChar* none = nullptr;
    UErrorCode err = U_ZERO_ERROR;
    // Source and limit are equal, so there is no text to convert; flush = true is what makes ICU
    // close the state.
    ucnv_fromUnicode(cnv_.get(), &dst, buf + sizeof buf, &none, none, nullptr, true, &err);
    if (U_FAILURE(err)) return Sprintf("encoding %s: %s", e_.name, u_errorName(err));
    out.append(buf, static_cast<size_t>(dst - buf));
    return {};
  }

 private:
  const Encoding& e_;
  Icu_ptr cnv_;
  std::u16string wide_;
  std::string scratch_;
};

}  // namespace

// Finds the row for a label, ignoring ASCII case and surrounding whitespace: " Latin1\n" becomes
// "latin1" and gives windows-1252. Returns nullptr for an unknown label.
const Encoding* Find_encoding(std::string_view label) {
  // Built on the first call, once even with several threads, and never deleted, so it can still be
  // used while other static objects are destroyed. Its keys are views of the table's literals.
  static const auto* index = [] {
    auto* m = new std::unordered_map<std::string_view, const Encoding*>;
    for (const Encoding& e : ENCODINGS)
      for (const char* l : e.labels) (*m)[l] = &e;
    return m;
  }();
  while (!label.empty() && is_ascii_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_space(label.back())) label.remove_suffix(1);
  std::string lower(label);
  // Lowers A to Z only, so other bytes keep their value whatever the locale.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  auto it = index->find(lower);
  return it == index->end() ? nullptr : it->second;
}

std::string_view Encoding_name(const Encoding& e) { return e.name; }

// Lists the labels in table order. The views point to literals and stay valid for the whole run.
std::vector<std::string_view> Encoding_labels() {
  std::vector<std::string_view> out;
  for (const Encoding& e : ENCODINGS)
    for (const char* l : e.labels) out.emplace_back(l);
  return out;
}

// Picks the own or the ICU decoder for a row. On failure the pointer is null and the string says
// why; on success the string is empty.
std::pair<std::unique_ptr<Text_decoder>, std::string> Text_decoder::Open(const Encoding& e, Invalid_input mode) {
  if (e.own != Own::NONE) return {std::make_unique<Own_decoder>(e, mode), std::string()};
  auto [c, err] = open_icu(e);
  if (!c) return {nullptr, err};
  // In the other mode ICU's default callback stays in place and substitutes bad bytes. The decoder
  // gets the mode as well, because to_utf8 deals with lone surrogates itself.
  if (mode == Invalid_input::FAIL) {
    UErrorCode u = U_ZERO_ERROR;
    ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &u);
    if (U_FAILURE(u)) return {nullptr, Sprintf("encoding %s: %s", e.name, u_errorName(u))};
  }
  return {std::make_unique<Icu_decoder>(e, std::move(c), mode), std::string()};
}

std::pair<std::unique_ptr<Text_encoder>, std::string> Text_encoder::Open(const Encoding& e) {
  // The replacement encoding has no characters to write, so it is refused here, before the own
  // encoders are considered.
  if (e.own == Own::REPLACEMENT) return {nullptr, "the replacement encoding cannot be written"};
  if (e.own != Own::NONE) return {std::make_unique<Own_encoder>(e), std::string()};
  auto [c, err] = open_icu(e);
  if (!c) return {nullptr, err};
  UErrorCode u = U_ZERO_ERROR;
  // Set without condition, as an encoder has no mode: ICU would otherwise write a substitute
  // character, and the caller would not learn that text was lost.
  ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &u);
  if (U_FAILURE(u)) return {nullptr, Sprintf("encoding %s: %s", e.name, u_errorName(u))};
  return {std::make_unique<Icu_encoder>(e, std::move(c)), std::string()};
}

}  // namespace quarn
