// Character-based cuts, searches and precision rules of texts.
//
// Characters are stepped over with the shared decoder; ASCII bytes are taken
// without decoding.  Searches compare whole windows of exactly the
// pattern's character count with the collator, so a match always spans as
// many characters as the pattern even where the collator would equate texts
// of different lengths.
#include "mstr/mstr.h"

#include <functional>

#include "quarn/panic.h"
#include "quarn/utf8.h"

namespace mstr {

namespace {

// A stepped value below the requested count tells the caller that the text ran out. From offset 0
// of "aéb", 2 characters give offset 3 and stepped 2, while 5 give offset 4 and stepped 3.
struct Advance {
  size_t offset;    // new byte offset
  int64_t stepped;  // characters actually stepped over
};

// Steps over up to n characters from offset; stops at the end of the text.
Advance rune_advance(std::string_view text, size_t offset, int64_t n) {
  quarn::Assert(offset <= text.size());
  int64_t k = 0;
  while (k < n && offset < text.size()) {
    offset += First_char_len(text.substr(offset));
    k++;
  }
  quarn::Assert(offset <= text.size());
  return {offset, k};
}

// The result is a view into the same bytes, and a text of blanks alone becomes empty.
std::string_view Rtrim_blanks(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') n--;
  return s.substr(0, n);
}

// A source that might be a view into the destination is read from a copy,
// since writing the destination would overwrite (or free) what it reads.
class Source {
 public:
  Source(const std::string& dest, std::string_view v) : view_(v) {
    // std::less gives a total order even for pointers into unrelated buffers, which the built-in <
    // does not promise.
    std::less<const char*> lt;
    const char* d0 = dest.data();
    // The range runs to the capacity, not the size, because later writes to the destination may
    // touch the whole allocation.
    const char* d1 = d0 + dest.capacity();
    if (!v.empty() && lt(v.data(), d1) && lt(d0, v.data() + v.size())) {
      copy_.assign(v);
      // The view now points into copy_, so it is good only while this object lives. The object
      // must also be built before the destination is cleared.
      view_ = copy_;
    }
  }
  std::string_view view() const { return view_; }

 private:
  std::string copy_;
  std::string_view view_;
};

}  // namespace

size_t Last_char_len(std::string_view s) {
  const size_t n = s.size();
  if (static_cast<unsigned char>(s[n - 1]) < 0x80) return 1;
  // A valid sequence ending here starts at the nearest byte that is not a
  // continuation byte, at most three bytes back.
  size_t k = 1;
  while (k < 4 && k < n && (static_cast<unsigned char>(s[n - k]) & 0xC0) == 0x80) k++;
  size_t start = n - k;
  // The candidate counts only if it decodes to exactly the k bytes up to the end. For C3 A9 that
  // gives 2. For 61 A9 the decoder takes just the 61, so the stray A9 is a character of its own,
  // length 1.
  quarn::Utf8_char c = quarn::Utf8_decode(s.substr(start));
  return c.valid && c.len == k ? k : 1;
}

int Compare(std::string_view a, std::string_view b, const quarn::Collator& collator) {
  return collator.Compare(Rtrim_blanks(a), Rtrim_blanks(b));
}

void Map(std::string& dest, std::string_view source, Rune_mapping mapping) {
  Source src(dest, source);
  std::string_view s = src.view();
  dest.clear();
  if (s.empty()) return;
  // The source size is only a first estimate: a mapping can lengthen the text, and an invalid byte
  // passed on as U+FFFD grows from one byte to three.
  if (dest.capacity() < s.size()) dest.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    quarn::Utf8_char c = quarn::Utf8_decode(s.substr(i));
    i += c.len;
    int32_t m = mapping(static_cast<int32_t>(c.cp));
    if (m < 0) continue;
    quarn::Utf8_append(dest, static_cast<char32_t>(m));
  }
}

void Left(std::string& dest, std::string_view text, int64_t n) {
  Source src(dest, text);
  std::string_view t = src.view();
  if (t.empty() || n <= 0) {
    dest.clear();
    return;
  }
  // A character takes at least one byte, so n at or above the byte count covers the whole text
  // without decoding. The cast relies on the n <= 0 test above, since a negative n would turn into
  // a huge value.
  if (static_cast<uint64_t>(n) >= t.size()) {
    dest.assign(t);
    return;
  }
  dest.assign(t.substr(0, rune_advance(t, 0, n).offset));
}

void Right(std::string& dest, std::string_view text, int64_t n) {
  Source src(dest, text);
  std::string_view t = src.view();
  if (t.empty() || n <= 0) {
    dest.clear();
    return;
  }
  if (static_cast<uint64_t>(n) >= t.size()) {
    dest.assign(t);
    return;
  }
  size_t off = t.size();
  // Each step measures the last character of what is still left of off, and off > 0 keeps that
  // part non-empty as Last_char_len requires. For "aéb" and n = 2, off goes 4, 3, 1 and the result
  // is "éb".
  for (int64_t k = 0; k < n && off > 0; k++) off -= Last_char_len(t.substr(0, off));
  dest.assign(t.substr(off));
}

void Substring(std::string& dest, std::string_view text, int64_t start, int64_t length) {
  Source src(dest, text);
  std::string_view t = src.view();
  dest.clear();
  if (length <= 0) return;
  if (start < 1) {
    // start <= 0 < length: neither step can overflow.
    length = start + length - 1;
    // A range that ends before the first character has nothing left. With start -1 and length 4
    // the sum is 2, so the first two characters are returned.
    if (length < 0) length = 0;
    start = 1;
  }
  if (t.empty() || length == 0) return;
  Advance from = rune_advance(t, 0, start - 1);
  if (from.offset == t.size()) return;
  Advance to = rune_advance(t, from.offset, length);
  dest.assign(t.substr(from.offset, to.offset - from.offset));
}

bool Stuff(std::string& dest, std::string_view text, int64_t start, int64_t length,
           std::string_view replacement) {
  // Both sources are secured before dest is cleared, since either may be a view into it.
  Source src_text(dest, text);
  Source src_repl(dest, replacement);
  std::string_view t = src_text.view();
  std::string_view r = src_repl.view();
  dest.clear();
  if (t.empty() || start <= 0 || length < 0) return true;
  Advance cut = rune_advance(t, 0, start - 1);
  // Start just past the last character is NULL as well: for "abc", start 4 steps over 3 characters
  // and lands on the end.
  if (cut.offset == t.size()) return true;
  // A length of 0 removes nothing, which makes this a plain insertion, and a length past the end
  // removes the rest. "abcdef" with start 2, length 3 and "XY" gives "aXYef".
  Advance removed_end = rune_advance(t, cut.offset, length);
  // The head is copied unchanged, and Append_nfc expects its destination to be in NFC, so the text
  // must arrive normalised.
  dest.assign(t.substr(0, cut.offset));
  if (!r.empty()) Append_nfc(dest, r);
  std::string_view after = t.substr(removed_end.offset);
  if (!after.empty()) Append_nfc(dest, after);
  return false;
}

Charindex_result Charindex(std::string_view text, int64_t start, std::string_view pattern,
                           int64_t pattern_len, const quarn::Collator& collator) {
  constexpr Charindex_result none{-1, -1, 0};
  if (text.empty() || pattern.empty()) return none;
  if (start < 1) start = 1;
  if (pattern_len < 0) pattern_len = static_cast<int64_t>(quarn::Utf8_count(pattern));
  Advance from = rune_advance(text, 0, start - 1);
  if (from.offset == text.size()) return none;
  // counter holds the number of characters before the window, so a match is at position counter +
  // 1.
  int64_t counter = from.stepped;
  size_t wb = from.offset;
  Advance we = rune_advance(text, wb, pattern_len);
  // Fewer characters remain than the pattern has, so no window fits.
  if (we.stepped < pattern_len) return none;
  size_t e = we.offset;
  for (;;) {
    if (collator.Compare(pattern, text.substr(wb, e - wb)) == 0) {
      return {static_cast<int64_t>(wb), static_cast<int64_t>(e), counter + 1};
    }
    if (e >= text.size()) return none;
    // Both ends move by one character, each by its own byte length, so the window keeps its
    // character count while its width in bytes varies. Searching "aéb" for "b" tries bytes 0-1,
    // 1-3 and 3-4, and returns begin 3, end 4, position 3.
    wb += First_char_len(text.substr(wb));
    e += First_char_len(text.substr(e));
    counter++;
  }
}

void Replace(std::string& dest, std::string_view text, std::string_view pattern,
             std::string_view replacement, const quarn::Collator& collator) {
  Source src_text(dest, text);
  Source src_pat(dest, pattern);
  Source src_repl(dest, replacement);
  std::string_view rest = src_text.view();
  std::string_view pat = src_pat.view();
  std::string_view repl = src_repl.view();
  dest.clear();
  // Counted once here so that Charindex does not recount the pattern for each match.
  const int64_t pattern_len = static_cast<int64_t>(quarn::Utf8_count(pat));
  for (;;) {
    Charindex_result m = Charindex(rest, 1, pat, pattern_len, collator);
    if (m.position == 0) {
      if (!rest.empty()) Append_nfc(dest, rest);
      return;
    }
    if (m.begin > 0) Append_nfc(dest, rest.substr(0, static_cast<size_t>(m.begin)));
    if (!repl.empty()) Append_nfc(dest, repl);
    // The search resumes after the match, so replacement text is never searched again and matches
    // do not overlap. "aaa" with "aa" replaced by "b" gives "ba".
    rest = rest.substr(static_cast<size_t>(m.end));
    // The remaining text is not appended on this exit, so such a result is incomplete.
    if (dest.size() > REPLACE_STOP_BYTES) return;
  }
}

bool Starts_with(std::string_view text, std::string_view prefix, int64_t prefix_len,
                 const quarn::Collator& collator) {
  // This test comes first so that an empty prefix matches even an empty text.
  if (prefix.empty()) return true;
  if (text.empty()) return false;
  if (prefix_len < 0) prefix_len = static_cast<int64_t>(quarn::Utf8_count(prefix));
  Advance a = rune_advance(text, 0, prefix_len);
  if (a.stepped < prefix_len) return false;
  return collator.Compare(prefix, text.substr(0, a.offset)) == 0;
}

void Truncate_to_precision(Mystr& s, uint16_t n) {
  if (n >= s.size()) return;
  Advance a = rune_advance(s, 0, n);
  if (a.offset < s.size()) s.resize(a.offset);
}

void Pad_or_truncate_to_precision(Mystr& s, uint16_t n) {
  // A byte-size shortcut like the one in Truncate_to_precision would not do, because padding needs
  // the true character count.
  Advance a = rune_advance(s, 0, n);
  if (a.offset < s.size()) {
    s.resize(a.offset);
    return;
  }
  // Reaching this point means the whole text was stepped over, so stepped is its length and at
  // most n. For "é" and n = 3 two blanks are added, giving 4 bytes.
  const size_t blanks = static_cast<size_t>(n - a.stepped);
  if (blanks == 0) return;
  if (s.capacity() < s.size() + blanks) s.reserve(s.size() + blanks);
  s.append(blanks, ' ');
}

quarn::Err Fit_to_precision_no_truncate(Mystr& s, uint16_t n) {
  if (n >= s.size()) return nullptr;
  const int64_t c = static_cast<int64_t>(quarn::Utf8_count(s));
  if (n >= c) return nullptr;
  const size_t excess = static_cast<size_t>(c - n);
  // excess counts characters but is used here as bytes. That works because a blank is one byte:
  // the last excess characters are all blanks exactly when the last excess bytes are. "ab  " with
  // n = 3 has an excess of 1 and becomes "ab ".
  for (size_t i = s.size() - excess; i < s.size(); i++) {
    if (s[i] != ' ') {
      return quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_VARCHAR_OVERFLOW,
                              quarn::ERROR_BATCH_ABORT, c, n);
    }
  }
  // The cut happens only after the whole tail has been checked, so a failing call leaves s as it
  // was.
  s.resize(s.size() - excess);
  return nullptr;
}

}  // namespace mstr
