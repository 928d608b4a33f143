// NFC joins over ICU.
//
// Only the joint needs work: dest is in NFC already, so the text before its
// last normalisation boundary stays as it is, and only its last segment and
// the start of the piece up to the piece's first boundary are normalised
// together (ICU's normalizeSecondAndAppend on that short stretch).  A join
// therefore costs the piece's length, not the whole text's, which keeps
// Replace linear.  Invalid bytes are boundaries on both sides (U+FFFD
// composes with nothing) and are copied as they are, so a join never grows
// a stray byte into a three-byte U+FFFD.
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <new>

#include "mstr/mstr.h"
#include "quarn/init.h"
#include "quarn/panic.h"
#include "quarn/utf8.h"

namespace mstr {

namespace {

const icu::Normalizer2& Nfc() {
  static const icu::Normalizer2* nfc = [] {
    UErrorCode st = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(st);
    if (U_FAILURE(st) || n == nullptr) quarn::Panic("NFC normalisation data unavailable");
    return n;
  }();
  return *nfc;
}

bool Is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

icu::StringPiece Piece(std::string_view s) { return {s.data(), static_cast<int32_t>(s.size())}; }

// ICU out of memory is memory that ran out for the caller (std::bad_alloc,
// quarn/out_of_memory.h), not a fault of the normalisation.
void Check(UErrorCode st, const char* what) {
  if (st == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
  if (U_FAILURE(st)) quarn::Panic(what);
}

// Appends NFC(run) to dest; run is valid UTF-8.
void Append_normalized(std::string& dest, std::string_view run) {
  if (Is_ascii(run)) {
    dest.append(run);
    return;
  }
  icu::StringByteSink<std::string> sink(&dest);
  UErrorCode st = U_ZERO_ERROR;
  Nfc().normalizeUTF8(0, Piece(run), sink, nullptr, st);
  Check(st, "NFC normalisation failed");
}

// Appends a run of valid UTF-8 to dest with NFC at the joint.
void Append_valid_run(std::string& dest, std::string_view run) {
  const icu::Normalizer2& nfc = Nfc();
  quarn::Utf8_char first = quarn::Utf8_decode(run);
  if (dest.empty() || nfc.hasBoundaryBefore(static_cast<UChar32>(first.cp))) {
    Append_normalized(dest, run);
    return;
  }
  // The head of run that may interact with dest: up to its first boundary.
  size_t q = first.len;
  while (q < run.size()) {
    quarn::Utf8_char c = quarn::Utf8_decode(run.substr(q));
    if (nfc.hasBoundaryBefore(static_cast<UChar32>(c.cp))) break;
    q += c.len;
  }
  // The last segment of dest: back to its last boundary, never past an
  // invalid byte.
  size_t p = dest.size();
  while (p > 0) {
    std::string_view before(dest.data(), p);
    size_t len = Last_char_len(before);
    quarn::Utf8_char c = quarn::Utf8_decode(before.substr(p - len));
    if (!c.valid) break;
    p -= len;
    if (nfc.hasBoundaryBefore(static_cast<UChar32>(c.cp))) break;
  }
  icu::UnicodeString joined = icu::UnicodeString::fromUTF8(Piece(std::string_view(dest).substr(p)));
  icu::UnicodeString head = icu::UnicodeString::fromUTF8(Piece(run.substr(0, q)));
  if (joined.isBogus() || head.isBogus()) throw std::bad_alloc();  // ICU had no memory for them
  UErrorCode st = U_ZERO_ERROR;
  nfc.normalizeSecondAndAppend(joined, head, st);
  Check(st, "NFC normalisation failed");
  dest.resize(p);
  joined.toUTF8String(dest);
  if (q < run.size()) Append_normalized(dest, run.substr(q));
}

bool Invalid_at(std::string_view s, size_t i) {
  return static_cast<unsigned char>(s[i]) >= 0x80 && !quarn::Utf8_decode(s.substr(i)).valid;
}

}  // namespace

void Init_mstr() {
  quarn::Init_quarn();
  (void)Nfc();
}

void Append_nfc(std::string& dest, std::string_view piece) {
  if (piece.empty()) return;
  if (Is_ascii(piece)) {
    // An ASCII character has a boundary before it and is its own NFC.
    dest.append(piece);
    return;
  }
  size_t i = 0;
  while (i < piece.size()) {
    size_t j = i;
    while (j < piece.size() && !Invalid_at(piece, j)) j += First_char_len(piece.substr(j));
    if (j > i) Append_valid_run(dest, piece.substr(i, j - i));
    while (j < piece.size() && Invalid_at(piece, j)) dest += piece[j++];
    i = j;
  }
}

bool Is_nfc(std::string_view valid_run) {
  UErrorCode st = U_ZERO_ERROR;
  const bool ok = Nfc().isNormalizedUTF8(Piece(valid_run), st);
  Check(st, "NFC check failed");
  return ok;
}

}  // namespace mstr
