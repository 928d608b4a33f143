// Script file reading and conversion to UTF-8 (see encoding.h).
#include "quarncli/encoding.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <memory>
#include <unordered_map>

#include "platform/files.h"
#include "quarn/sprintf.h"
#include "quarn/utf8.h"
#include "quarncli/output.h"

namespace quarncli {

namespace {

// The WHATWG encodings: canonical name, the ICU converter that decodes
// it, then every label.  "replacement", "x-user-defined" and ISO-8859-16
// (absent from the ICU data that Debian ships) are decoded here.
struct Encoding_entry {
  const char* name;
  const char* icu;
  std::initializer_list<const char*> labels;
};

const Encoding_entry ENCODINGS[] = {
    {"UTF-8", "UTF-8", {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
    {"IBM866", "ibm-866", {"866", "cp866", "csibm866", "ibm866"}},
    {"ISO-8859-2", "ISO-8859-2", {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2", "latin2"}},
    {"ISO-8859-3", "ISO-8859-3", {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3", "latin3"}},
    {"ISO-8859-4", "ISO-8859-4", {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4", "latin4"}},
    {"ISO-8859-5", "ISO-8859-5", {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5", "iso_8859-5:1988"}},
    {"ISO-8859-6", "ISO-8859-6", {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"}},
    {"ISO-8859-7", "ISO-8859-7", {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
    {"ISO-8859-8", "ISO-8859-8", {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
    {"ISO-8859-8-I", "ISO-8859-8", {"csiso88598i", "iso-8859-8-i", "logical"}},
    {"ISO-8859-10", "ISO-8859-10", {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
    {"ISO-8859-13", "ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
    {"ISO-8859-14", "ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
    {"ISO-8859-15", "ISO-8859-15", {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
    {"ISO-8859-16", "", {"iso-8859-16"}},
    {"KOI8-R", "KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
    {"KOI8-U", "KOI8-U", {"koi8-ru", "koi8-u"}},
    {"macintosh", "macintosh", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
    {"windows-874", "windows-874", {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
    {"windows-1250", "windows-1250", {"cp1250", "windows-1250", "x-cp1250"}},
    {"windows-1251", "windows-1251", {"cp1251", "windows-1251", "x-cp1251"}},
    {"windows-1252", "windows-1252", {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252", "x-cp1252"}},
    {"windows-1253", "windows-1253", {"cp1253", "windows-1253", "x-cp1253"}},
    {"windows-1254", "windows-1254", {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9", "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
    {"windows-1255", "windows-1255", {"cp1255", "windows-1255", "x-cp1255"}},
    {"windows-1256", "windows-1256", {"cp1256", "windows-1256", "x-cp1256"}},
    {"windows-1257", "windows-1257", {"cp1257", "windows-1257", "x-cp1257"}},
    {"windows-1258", "windows-1258", {"cp1258", "windows-1258", "x-cp1258"}},
    {"x-mac-cyrillic", "x-mac-cyrillic", {"x-mac-cyrillic", "x-mac-ukrainian"}},
    {"GBK", "windows-936", {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk"}},
    {"gb18030", "gb18030", {"gb18030"}},
    {"Big5", "Big5-HKSCS", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
    {"EUC-JP", "EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
    {"ISO-2022-JP", "ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
    {"Shift_JIS", "windows-31j", {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
    {"EUC-KR", "windows-949", {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949"}},
    {"replacement", "", {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
    {"UTF-16BE", "UTF-16BE", {"unicodefffe", "utf-16be"}},
    {"UTF-16LE", "UTF-16LE", {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
    {"x-user-defined", "", {"x-user-defined"}},
};

const Encoding_entry* Find_encoding(std::string_view label) {
  static const auto* index = [] {
    auto* m = new std::unordered_map<std::string_view, const Encoding_entry*>;
    for (const auto& e : ENCODINGS) {
      for (const char* l : e.labels) (*m)[l] = &e;
    }
    return m;
  }();
  // The WHATWG lookup ignores surrounding ASCII white space.
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  while (!label.empty() && ws(label.front())) label.remove_prefix(1);
  while (!label.empty() && ws(label.back())) label.remove_suffix(1);
  auto it = index->find(label);
  return it == index->end() ? nullptr : it->second;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The label after the client's own replacements; nothing means UTF-8.
std::optional<std::string> Normalised_label(std::string_view label) {
  std::string l = Lower(label);
  if (l == "utf8" || l == "utf-8") return std::nullopt;
  if (l == "acp") return std::string("windows-1252");
  return l;
}

platform::Perr Unknown_label(std::string_view label) {
  return platform::Make_perr(quarn::Sprintf("htmlindex: invalid encoding name %q", std::string(label)));
}

// A decoder: ICU's converter, or one of the two encodings decoded here.
class Decoder {
 public:
  explicit Decoder(const Encoding_entry& e) : entry_(e) {}
  ~Decoder() {
    if (cnv_) ucnv_close(cnv_);
  }

  platform::Perr Open() {
    if (*entry_.icu == '\0') return nullptr;
    UErrorCode e = U_ZERO_ERROR;
    cnv_ = ucnv_open(entry_.icu, &e);
    if (U_FAILURE(e)) {
      cnv_ = nullptr;
      return platform::Make_perr(quarn::Sprintf("encoding %s: %s", std::string(entry_.name), u_errorName(e)));
    }
    return nullptr;
  }

  // Decodes the next piece of the input; flush marks the last one.
  platform::Perr Feed(std::string_view in, bool flush) {
    if (!cnv_) {
      Feed_own(in, flush);
      return nullptr;
    }
    const char* src = in.data();
    const char* limit = in.data() + in.size();
    for (;;) {
      UChar buf[4096];
      UChar* t = buf;
      UErrorCode e = U_ZERO_ERROR;
      ucnv_toUnicode(cnv_, &t, buf + 4096, &src, limit, nullptr, flush, &e);
      units_.append(reinterpret_cast<const char16_t*>(buf), static_cast<size_t>(t - buf));
      if (e == U_BUFFER_OVERFLOW_ERROR) continue;
      if (U_FAILURE(e)) {
        return platform::Make_perr(quarn::Sprintf("encoding %s: %s", std::string(entry_.name), u_errorName(e)));
      }
      return nullptr;
    }
  }

  std::pair<std::string, platform::Perr> Result() {
    if (!cnv_) return {std::move(own_), nullptr};
    std::string out;
    if (units_.empty()) return {out, nullptr};
    int32_t need = 0;
    UErrorCode e = U_ZERO_ERROR;
    const auto* src = reinterpret_cast<const UChar*>(units_.data());
    const auto n = static_cast<int32_t>(units_.size());
    u_strToUTF8WithSub(nullptr, 0, &need, src, n, 0xFFFD, nullptr, &e);
    if (e != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(e)) {
      return {"", platform::Make_perr(quarn::Sprintf("encoding %s: %s", std::string(entry_.name), u_errorName(e)))};
    }
    out.resize(static_cast<size_t>(need));
    e = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), need, &need, src, n, 0xFFFD, nullptr, &e);
    if (U_FAILURE(e)) {
      return {"", platform::Make_perr(quarn::Sprintf("encoding %s: %s", std::string(entry_.name), u_errorName(e)))};
    }
    return {std::move(out), nullptr};
  }

 private:
  void Feed_own(std::string_view in, bool /*flush*/) {
    if (std::string_view(entry_.name) == "ISO-8859-16") {
      // The upper half, 0xA0..0xFF; below it the code points are the bytes.
      static const char16_t HIGH[96] = {
          0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218,
          0x00AB, 0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D,
          0x00B6, 0x00B7, 0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0,
          0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB,
          0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6,
          0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1,
          0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC,
          0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x015B,
          0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF};
      for (unsigned char b : in) quarn::Utf8_append(own_, b < 0xA0 ? char32_t{b} : char32_t{HIGH[b - 0xA0]});
      return;
    }
    if (std::string_view(entry_.name) == "replacement") {
      // Any input at all decodes to one replacement character.
      if (!in.empty() && own_.empty()) quarn::Utf8_append(own_, quarn::UTF8_REPLACEMENT);
      return;
    }
    for (unsigned char b : in) {  // x-user-defined: 0x80..0xFF -> U+F780..U+F7FF
      quarn::Utf8_append(own_, b < 0x80 ? char32_t{b} : char32_t{0xF780u + (b - 0x80u)});
    }
  }

  const Encoding_entry& entry_;
  UConverter* cnv_ = nullptr;
  std::u16string units_;
  std::string own_;
};

}  // namespace

std::vector<std::string> Whatwg_labels() {
  std::vector<std::string> out;
  for (const auto& e : ENCODINGS) {
    for (const char* l : e.labels) out.emplace_back(l);
  }
  return out;
}

std::optional<std::string> Whatwg_encoding_name(std::string_view label) {
  const Encoding_entry* e = Find_encoding(label);
  if (!e) return std::nullopt;
  return std::string(e->name);
}

namespace {

std::pair<std::string, platform::Perr> read_file_in_utf8(const std::string& file_name, std::string_view label_in) {
  auto label = Normalised_label(label_in);
  if (!label) {
    auto [text, err] = platform::Read_whole_file(file_name);
    if (err) return {"", err.err};
    return {std::move(text), nullptr};
  }
  auto [file, oerr] = platform::Open_file(file_name, platform::Open_mode::READ_ONLY);
  if (oerr) return {"", oerr.err};
  const Encoding_entry* entry = Find_encoding(*label);
  if (!entry) return {"", Unknown_label(*label)};
  Verbosef("file encoding is %s", *label);

  Decoder dec(*entry);
  if (auto e = dec.Open()) return {"", e};
  char buf[4096];
  int64_t offset = 0;
  for (;;) {
    auto [n, rerr] = file.Read_at(buf, sizeof buf, offset);
    if (rerr) return {"", rerr.err};
    offset += static_cast<int64_t>(n);
    const bool last = n < sizeof buf;
    if (auto e = dec.Feed(std::string_view(buf, n), last)) return {"", e};
    if (last) break;
  }
  return dec.Result();
}

// An editor's byte-order mark is no part of the script: the server's lexer
// would refuse it.
std::pair<std::string, platform::Perr> without_bom(std::pair<std::string, platform::Perr> r) {
  if (!r.second && r.first.starts_with("\xEF\xBB\xBF")) r.first.erase(0, 3);
  return r;
}

}  // namespace

std::pair<std::string, platform::Perr> Read_file_in_utf8(const std::string& file_name,
                                                         std::string_view label_in) {
  return without_bom(read_file_in_utf8(file_name, label_in));
}

std::pair<std::string, platform::Perr> Read_query_string_in_utf8(std::string_view query,
                                                                 std::string_view label_in) {
  auto label = Normalised_label(label_in);
  if (!label) return {std::string(query), nullptr};
  const Encoding_entry* entry = Find_encoding(*label);
  if (!entry) return {"", Unknown_label(*label)};
  Verbosef("query string encoding is %s", *label);
  Decoder dec(*entry);
  if (auto e = dec.Open()) return {"", e};
  if (auto e = dec.Feed(query, true)) return {"", e};
  return dec.Result();
}

}  // namespace quarncli
