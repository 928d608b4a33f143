// The verb-aware formatter.  See sprintf.h for the verbs and markers.
#include "quarn/sprintf.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/stream.h"
#include "quarn/error.h"
#include "quarn/utf8.h"

namespace quarn {

// Leaves name_fn_ null, so coded_name() returns the text stored here; has_num_ is what lets %d and
// the other number verbs print the number instead.
Arg Arg::Coded(std::string name, int64_t number) {
  Arg a;
  a.kind_ = Kind::Coded;
  a.text_ = std::move(name);
  a.has_num_ = true;
  a.u_.i = number;
  return a;
}

namespace {

// One parsed verb. In width and prec, -1 means not given, which differs from 0: "%.0s" prints
// nothing, "%s" the whole text.
struct Verb_spec {
  bool minus = false, plus = false, space = false, sharp = false, zero = false;
  int width = -1;
  int prec = -1;
  char verb = 0;
};

const char* Kind_name(const Arg& a) {
  switch (a.kind()) {
    case Arg::Kind::Text: return "string";
    case Arg::Kind::Int: return "int";
    case Arg::Kind::Uint: return "uint";
    case Arg::Kind::Float: return "float64";
    case Arg::Kind::Bool: return "bool";
    case Arg::Kind::Coded: return "coded";
    case Arg::Kind::Error: return "error";
    case Arg::Kind::Pointer: return "pointer";
    case Arg::Kind::Nil: return "nil";
  }
  return "?";
}

// The buffer must hold 64 digits, the length of the largest value in base 2. to_chars writes
// lower-case letters and no terminator, hence the separate upper-case pass and the append up to
// r.ptr.
void Append_uint(std::string& out, uint64_t v, unsigned base, bool upper) {
  char buf[72];
  auto r = std::to_chars(buf, buf + sizeof buf, v, static_cast<int>(base));
  if (upper) {
    for (char* p = buf; p < r.ptr; p++)
      if (*p >= 'a' && *p <= 'f') *p = static_cast<char>(*p - 'a' + 'A');
  }
  out.append(buf, r.ptr);
}

// Expects a value that is not finite: whatever is neither NaN nor positive is reported as "-Inf".
std::string Special_float(double v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "+Inf" : "-Inf";
}

// Grows out once and fills the new part in place. The bytes are read as unsigned so that the shift
// gives an index from 0 to 15 for bytes above 0x7F too.
void Append_hex_bytes(std::string& out, std::string_view s, bool upper) {
  static const char* lo = "0123456789abcdef";
  static const char* hi = "0123456789ABCDEF";
  const char* d = upper ? hi : lo;
  const size_t at = out.size();
  out.resize(at + 2 * s.size());
  char* p = out.data() + at;
  for (unsigned char c : s) {
    *p++ = d[c >> 4];
    *p++ = d[c & 15];
  }
}

bool Is_printable(char32_t c) {
  if (c == ' ') return true;
  if (c < 0x20 || c == 0x7f) return false;
  if (c < 0x7f) return true;
  return u_isgraph(static_cast<UChar32>(c));
}

// Only the quote character passed in is escaped: a double quote stays bare inside the single
// quotes that %q puts round an integer's character.
void Append_escaped_rune(std::string& out, char32_t c, char quote) {
  switch (c) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    case '\\': out += "\\\\"; return;
    default: break;
  }
  if (c == static_cast<char32_t>(quote)) {
    out += '\\';
    out += quote;
    return;
  }
  if (Is_printable(c)) {
    Utf8_append(out, c);
    return;
  }
  // The longest form, \U with eight digits, takes 10 characters and a terminator.
  char buf[16];
  if (c < 0x80) {
    out += "\\x";
    Append_hex_bytes(out, std::string_view(reinterpret_cast<const char*>(&c), 1), false);
  } else if (c < 0x10000) {
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
    out += buf;
  } else {
    std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(c));
    out += buf;
  }
}

}  // namespace

std::string Quote_text(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    Utf8_char ch = Utf8_decode(s.substr(i));
    // An invalid byte is shown by its own hex value, which a replacement character would hide.
    if (!ch.valid) {
      out += "\\x";
      Append_hex_bytes(out, s.substr(i, 1), false);
    } else {
      Append_escaped_rune(out, ch.cp, '"');
    }
    i += ch.len;
  }
  out += '"';
  return out;
}

std::string Log_safe_text(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // In UTF-8 the C1 controls U+0080 to U+009F are the byte 0xC2 followed by 0x80 to 0x9F. The
    // second byte has to be tested too, since 0xC2 0xA0 is a no-break space and no control.
    const bool c1 = b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(s[i + 1]) <= 0x9F;
    if (b < 0x20 || b == 0x7F || c1) return Quote_text(s);
  }
  return std::string(s);
}

// Takes the exponent from the shortest scientific text, so the choice of form rests on the digits
// really printed. 255.9 becomes "2.559e+02", exponent 2, and is printed again as "255.9"; 1234567
// becomes "1.234567e+06", exponent 6, and stays so.
std::string Format_float_shortest(double v) {
  if (!std::isfinite(v)) return Special_float(v);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  size_t e = sci.find('e');
  int exp = 0;
  // from_chars accepts a leading '-' but not a '+', so a '+' is stepped over.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  if (exp < -4 || exp >= 6) return std::string(sci);
  r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

namespace {

// Formats a float with a precision, as C does for 'e', 'f' and 'g'.
std::string Format_float_prec(double v, char verb, int prec) {
  if (!std::isfinite(v)) return Special_float(v);
  char buf[400];
  std::chars_format f = verb == 'e' || verb == 'E'   ? std::chars_format::scientific
                        : verb == 'f' || verb == 'F' ? std::chars_format::fixed
                                                     : std::chars_format::general;
  // With this cap an exponent form always fits the buffer: sign, digit, point, 300 digits and
  // "e+308" make 308 characters.
  if (prec > 300) prec = 300;
  auto r = std::to_chars(buf, buf + sizeof buf, v, f, prec);
  // The fixed form can still outgrow the buffer: 1e200 with precision 300 needs 201 digits, a
  // point and 300 more. to_chars then reports an error and the marker takes the number's place.
  if (r.ec != std::errc()) return "%!(BADPREC)";
  std::string s(buf, r.ptr);
  if (verb == 'E' || verb == 'G')
    for (auto& c : s)
      if (c == 'e') c = 'E';
  return s;
}

// Appends body filled to the width, never cutting it. Left alignment wins over zero fill, and
// zeros are used only when the caller calls the body numeric. Characters are counted only if there
// is a width to reach.
void Pad(std::string& out, std::string_view body, const Verb_spec& sp, bool numeric) {
  size_t w = sp.width > 0 ? static_cast<size_t>(sp.width) : 0;
  size_t n = w ? Utf8_count(body) : 0;
  if (n >= w) {
    out += body;
    return;
  }
  size_t fill = w - n;
  if (sp.minus) {
    out += body;
    out.append(fill, ' ');
  } else if (sp.zero && numeric) {
    // Zeros go after the sign and any 0x prefix: "%05d" of -42 gives "-0042", and "%#08x" of 255
    // gives "0x0000ff".
    size_t sign = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
    if (body.size() > sign + 1 && body[sign] == '0' && (body[sign + 1] == 'x' || body[sign + 1] == 'X'))
      sign += 2;
    out += body.substr(0, sign);
    out.append(fill, '0');
    out += body.substr(sign);
  } else {
    out.append(fill, ' ');
    out += body;
  }
}

void Bad_verb(std::string& out, char verb, const Arg& a);

std::string Value_text(const Arg& a);  // the %v form

// Takes sign and magnitude apart, so a negative number prints in hex as a minus and its magnitude:
// -255 with %x is "-ff", not a two's complement pattern.
void Format_int(std::string& out, const Verb_spec& sp, bool neg, uint64_t mag) {
  std::string digits;
  switch (sp.verb) {
    case 'x': Append_uint(digits, mag, 16, false); break;
    case 'X': Append_uint(digits, mag, 16, true); break;
    case 'b': Append_uint(digits, mag, 2, false); break;
    case 'o': Append_uint(digits, mag, 8, false); break;
    default: Append_uint(digits, mag, 10, false); break;
  }
  if (sp.prec >= 0 && digits.size() < static_cast<size_t>(sp.prec))  // minimum digits
    digits.insert(0, static_cast<size_t>(sp.prec) - digits.size(), '0');
  std::string body;
  if (neg) {
    body += '-';
  } else if (sp.plus) {
    body += '+';
  } else if (sp.space) {
    body += ' ';
  }
  if (sp.sharp && sp.verb == 'x') body += "0x";
  if (sp.sharp && sp.verb == 'X') body += "0X";
  body += digits;
  // A precision switches zero fill off, as in C: "%08.3d" of 7 gives five blanks and "007".
  Pad(out, body, sp, sp.prec < 0);
}

// Picks the text by the argument's kind first and the verb second, then hands it to Pad. Each kind
// must go on accepting 'v': Bad_verb prints the value through that verb, and a kind refusing it
// would recurse without end.
void Format_one(std::string& out, const Verb_spec& sp, const Arg& a) {
  const char v = sp.verb;
  switch (a.kind()) {
    case Arg::Kind::Text:
    case Arg::Kind::Coded: {
      if (a.kind() == Arg::Kind::Coded && a.has_number() &&
          (v == 'd' || v == 'x' || v == 'X' || v == 'b' || v == 'o' || v == 'c')) {
        // The number is formatted again as a plain Int, so this recursion goes one level deep and
        // the name is never looked up.
        Arg n(a.i());
        Format_one(out, sp, n);
        return;
      }
      // coded_name() returns a new string; this local keeps it alive for as long as the view s
      // points into it.
      const std::string name = a.kind() == Arg::Kind::Coded ? a.coded_name() : std::string();
      std::string_view s = a.kind() == Arg::Kind::Coded ? std::string_view(name) : std::string_view(a.text());
      if (v == 's' || v == 'v') {
        if (sp.prec >= 0) {  // at most prec characters
          size_t i = 0;
          // Steps by whole decoded characters, so the cut does not split a valid multi-byte one:
          // "%.2s" of "añb" keeps "añ", three bytes.
          for (int k = 0; k < sp.prec && i < s.size(); k++) i += Utf8_decode(s.substr(i)).len;
          s = s.substr(0, i);
        }
        Pad(out, s, sp, false);
      } else if (v == 'x' || v == 'X') {
        std::string body;
        Append_hex_bytes(body, s, v == 'X');
        Pad(out, body, sp, false);
      } else if (v == 'q') {
        Pad(out, Quote_text(s), sp, false);
      } else {
        Bad_verb(out, v, a);
      }
      return;
    }
    case Arg::Kind::Int:
    case Arg::Kind::Uint: {
      bool neg = a.kind() == Arg::Kind::Int && a.i() < 0;
      // Negating after the cast to unsigned keeps the smallest int64_t in range: its magnitude,
      // 2^63, has no signed form.
      uint64_t mag = a.kind() == Arg::Kind::Uint ? a.u()
                     : neg                       ? 0 - static_cast<uint64_t>(a.i())
                                                 : static_cast<uint64_t>(a.i());
      if (v == 'd' || v == 'v' || v == 'x' || v == 'X' || v == 'b' || v == 'o') {
        Format_int(out, sp, neg, mag);
      } else if (v == 'c' || v == 'q') {
        // A number outside 0 to 0x10FFFF is no code point and prints as the replacement character.
        char32_t cp = (neg || mag > 0x10FFFF) ? UTF8_REPLACEMENT : static_cast<char32_t>(mag);
        std::string body;
        if (v == 'c') {
          Utf8_append(body, cp);
        } else {
          body += '\'';
          Append_escaped_rune(body, cp, '\'');
          body += '\'';
        }
        Pad(out, body, sp, false);
      } else {
        Bad_verb(out, v, a);
      }
      return;
    }
    case Arg::Kind::Float: {
      std::string body;
      double f = a.f();
      // %v ignores a precision: "%.2v" of 3.14159 still prints "3.14159". %g without one takes the
      // same shortest form, while %e and %f fall back to 6 digits.
      if (v == 'v' || ((v == 'g' || v == 'G') && sp.prec < 0)) {
        body = Format_float_shortest(f);
        if (v == 'G')
          for (auto& c : body)
            if (c == 'e') c = 'E';
      } else if (v == 'g' || v == 'G' || v == 'e' || v == 'E' || v == 'f' || v == 'F') {
        body = Format_float_prec(f, v, sp.prec < 0 ? 6 : sp.prec);
      } else {
        Bad_verb(out, v, a);
        return;
      }
      // Positive infinity already carries its '+', so a sign is added only where none stands.
      if (sp.plus && !body.empty() && body[0] != '-' && body[0] != '+') body.insert(0, "+");
      else if (sp.space && !body.empty() && body[0] != '-' && body[0] != '+') body.insert(0, " ");
      // Infinities and NaN are filled with blanks even under the '0' flag, since zeros would give
      // "-0000Inf".
      Pad(out, body, sp, std::isfinite(f));
      return;
    }
    case Arg::Kind::Bool:
      if (v == 't' || v == 'v') {
        Pad(out, a.i() ? "true" : "false", sp, false);
      } else {
        Bad_verb(out, v, a);
      }
      return;
    case Arg::Kind::Error:
      if (v == 's' || v == 'v' || v == 'q') {
        // A null error prints as "<nil>" and is not dereferenced.
        std::string t = a.err() ? a.err()->Error_full() : "<nil>";
        Pad(out, v == 'q' ? Quote_text(t) : t, sp, false);
      } else {
        Bad_verb(out, v, a);
      }
      return;
    case Arg::Kind::Pointer:
      if (v == 'p' || v == 'v' || v == 'x') {
        std::string body = "0x";
        Append_uint(body, a.u(), 16, false);
        Pad(out, body, sp, false);
      } else {
        Bad_verb(out, v, a);
      }
      return;
    case Arg::Kind::Nil:
      if (v == 'v' || v == 's') {
        Pad(out, "<nil>", sp, false);
      } else {
        Bad_verb(out, v, a);
      }
      return;
  }
}

// Starts from a fresh Verb_spec, so the flags, width and precision of a failed verb do not shape
// the value inside its marker.
std::string Value_text(const Arg& a) {
  std::string s;
  Verb_spec sp;
  sp.verb = 'v';
  Format_one(s, sp, a);
  return s;
}

// "%d" given the text "abc" yields "%!d(string=abc)".
void Bad_verb(std::string& out, char verb, const Arg& a) {
  out += "%!";
  out += verb;
  out += '(';
  out += Kind_name(a);
  out += '=';
  out += Value_text(a);
  out += ')';
}

}  // namespace

// Copies literal text up to each '%', then reads flags, width, precision and verb in that order.
// One index, argi, runs through the list for '*' and verbs alike, so "%*d" takes the width first
// and the value next.
void Append_sprintf_list(std::string& out, std::string_view f, std::span<const Arg> args) {
  size_t argi = 0;
  size_t i = 0;
  const size_t n = f.size();
  while (i < n) {
    size_t pct = f.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(f.substr(i));
      break;
    }
    out.append(f.substr(i, pct - i));
    i = pct + 1;
    if (i >= n) {
      out += "%!(NOVERB)";
      break;
    }
    Verb_spec sp;
    for (; i < n; i++) {
      char c = f[i];
      if (c == '-') sp.minus = true;
      else if (c == '+') sp.plus = true;
      else if (c == ' ') sp.space = true;
      else if (c == '#') sp.sharp = true;
      else if (c == '0') sp.zero = true;
      else break;
    }
    // Reads a number or '*' into dst, leaving dst alone when neither stands there. A '*' uses up
    // an argument even when it is missing or not a signed integer, so argi may pass the end of the
    // list and is compared with >= or < later.
    auto read_num = [&](int& dst) {
      if (i < n && f[i] == '*') {
        i++;
        if (argi < args.size() && args[argi].kind() == Arg::Kind::Int) {
          int64_t w = args[argi].i();
          // Clamped before the cast, since a 64-bit value might not fit an int.
          dst = static_cast<int>(w < -1000000 ? -1000000 : w > 1000000 ? 1000000 : w);
          // The address tells width from precision: only a negative width means left alignment, so
          // -8 acts as '-' with width 8.
          if (&dst == &sp.width && dst < 0) {
            sp.minus = true;
            dst = -dst;
          }
        } else {
          out += "%!(BADWIDTH)";
        }
        argi++;
        return;
      }
      int v = -1;
      while (i < n && f[i] >= '0' && f[i] <= '9') {
        v = (v < 0 ? 0 : v);
        // Further digits are read but dropped once v reaches 1000000, which keeps it at 9999999 or
        // less and the int from overflowing.
        if (v < 1000000) v = v * 10 + (f[i] - '0');
        i++;
      }
      if (v >= 0) dst = v;
    };
    read_num(sp.width);
    if (i < n && f[i] == '.') {
      i++;
      // A point without digits means precision 0: "%.f" of 2.7 prints "3".
      sp.prec = 0;
      read_num(sp.prec);
      if (sp.prec < 0) sp.prec = 0;
    }
    if (i >= n) {
      out += "%!(NOVERB)";
      break;
    }
    // The verb is one character; a multi-byte one is taken whole.
    Utf8_char vc = Utf8_decode(f.substr(i));
    i += vc.len;
    // "%%" takes no argument, and any width before it is ignored.
    if (vc.cp == '%') {
      out += '%';
      continue;
    }
    // A verb outside ASCII becomes '?', which is not in the known list and so ends in Bad_verb;
    // the MISSING marker below prints the character itself.
    sp.verb = vc.cp < 0x80 ? static_cast<char>(vc.cp) : '?';
    if (argi >= args.size()) {
      out += "%!";
      Utf8_append(out, vc.cp);
      out += "(MISSING)";
      continue;
    }
    // The argument is used up before the verb is checked, so later verbs keep their own: "%y %d"
    // with 1 and 2 gives "%!y(int=1) 2".
    const Arg& a = args[argi++];
    static constexpr std::string_view known = "sdcxXqgGeEfFvtpbo";
    if (known.find(sp.verb) == std::string_view::npos) {
      Bad_verb(out, sp.verb, a);
      continue;
    }
    Format_one(out, sp, a);
  }
  // Also reached after a format that broke off without a verb. "a" with 1 and "b" gives "a%!(EXTRA
  // int=1, string=b)".
  if (argi < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = argi; k < args.size(); k++) {
      if (k > argi) out += ", ";
      out += Kind_name(args[k]);
      out += '=';
      out += Value_text(args[k]);
    }
    out += ')';
  }
}

std::string Sprintf_list(std::string_view format, std::span<const Arg> args) {
  std::string out;
  out.reserve(format.size() + 16);
  Append_sprintf_list(out, format, args);
  return out;
}

long Write_stdout(std::string_view text) {
  platform::Fd_stream out(1);
  // A result that tests true counts as failure; the caller then gets -1 and no partial count.
  if (out.Write(reinterpret_cast<const uint8_t*>(text.data()), text.size())) return -1;
  return static_cast<long>(text.size());
}

// Builds the whole line first, so that text and line end go out in one Write call. An empty list
// prints just the line end.
long Println_list(std::span<const Arg> args) {
  std::string out;
  for (size_t k = 0; k < args.size(); k++) {
    if (k) out += ' ';
    out += Value_text(args[k]);
  }
  out += '\n';
  return Write_stdout(out);
}

}  // namespace quarn
