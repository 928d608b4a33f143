// Compiling LIKE patterns into segments, and matching subjects against them.
//
// Matching narrows views of the caller's subject and decodes UTF-8 in place;
// it copies nothing.  Quick rejections come before any collation: a literal
// or '_' run of n characters needs at least n bytes, and at each scan place
// only the first character of a literal is compared before the whole one.
#include "like/like.h"


#include "mstr/mstr.h"
#include "quarn/panic.h"
#include "quarn/sprintf.h"
#include "quarn/utf8.h"
#include "quarn/util.h"

namespace like {

namespace {

void Mix(uint32_t& h, uint32_t w) {
  h += w;
  h *= 1025u;
  h ^= h >> 6;
}

uint32_t Finish(uint32_t h) {
  h *= 9u;
  h ^= h >> 11;
  h *= 32769u;
  return h;
}

std::string_view Rtrim_blanks(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') n--;
  return s.substr(0, n);
}

std::string Utf8_of(char32_t cp) {
  std::string s;
  quarn::Utf8_append(s, cp);
  return s;
}

// ---------------------------------------------------------------------------
// Compiling

struct Rune {
  char32_t r = 0;
  bool special = false;  // an unescaped '%', '_' or '['
  bool ended = false;    // the pattern has ended (an escape at the very end is dropped)
  std::string_view rest;
};

Rune read_one_rune(std::string_view text, int32_t escape) {
  Rune out;
  if (text.empty()) {
    out.ended = true;
    return out;
  }
  quarn::Utf8_char c = quarn::Utf8_decode(text);
  if (static_cast<int32_t>(c.cp) == escape) {
    std::string_view after = text.substr(c.len);
    if (after.empty()) {
      out.ended = true;
      return out;
    }
    quarn::Utf8_char e = quarn::Utf8_decode(after);
    out.r = e.cp;
    out.rest = after.substr(e.len);
    return out;
  }
  out.r = c.cp;
  out.special = c.cp == '%' || c.cp == '_' || c.cp == '[';
  out.rest = text.substr(c.len);
  return out;
}

enum restype_t : int64_t { RESTYPE_END = 0, RESTYPE_ONE_RUNE = 2, RESTYPE_RANGE = 4 };

struct Set_item {
  restype_t type = RESTYPE_END;
  char32_t c = 0;
  char32_t d = 0;
};

Set_item get_one_rune_or_range_in_set(std::string_view& s, int32_t escape) {
  if (s.empty()) return {};
  if (s[0] == ']') {  // looked at before the escape: an escaped ']' is a member
    s = s.substr(1);
    return {};
  }
  Rune c = read_one_rune(s, escape);
  if (c.ended) {
    s = {};
    return {};
  }
  s = c.rest;
  if (s.size() >= 2 && s[0] == '-' && s[1] != ']') {
    Rune d = read_one_rune(s.substr(1), escape);
    if (d.ended) {
      s = {};
      return {RESTYPE_ONE_RUNE, c.r, 0};
    }
    s = d.rest;
    if (d.r == c.r) return {RESTYPE_ONE_RUNE, c.r, 0};
    return {RESTYPE_RANGE, c.r, d.r};
  }
  return {RESTYPE_ONE_RUNE, c.r, 0};
}

// Empties a segment for reuse, keeping the capacity of its text and lists.
void Reset(Likexp& seg) {
  seg.lx_type = LX_TYPE_INVALID;
  seg.lx_rune_count = 0;
  seg.lx_string.clear();
  seg.lx_rune_list.clear();
  seg.lx_rune_range_list_start.clear();
  seg.lx_rune_range_list_end.clear();
}

// Reads a set after its '[' into seg (already reset).
void Parse_set(std::string_view& rest, int32_t escape, Likexp& seg) {
  std::string_view s = rest;
  if (s.empty() || s[0] == ']') {
    seg.lx_type = LX_TYPE_INVALID;
    return;
  }
  seg.lx_type = LX_TYPE_ONE_CHAR_IN_SET;
  if (s.size() >= 2 && s[0] == '^' && s[1] != ']') {
    seg.lx_type = LX_TYPE_ONE_CHAR_NOT_IN_SET;
    s = s.substr(1);
  }
  for (;;) {
    Set_item item = get_one_rune_or_range_in_set(s, escape);
    if (item.type == RESTYPE_END) break;
    std::string c = Utf8_of(item.c);  // at most 4 bytes: no allocation
    if (item.type == RESTYPE_ONE_RUNE) {
      bool listed = false;
      for (const auto& m : seg.lx_rune_list) listed = listed || m == c;
      if (!listed) seg.lx_rune_list.push_back(std::move(c));
    } else {
      std::string d = Utf8_of(item.d);
      bool listed = false;
      for (size_t i = 0; i < seg.lx_rune_range_list_start.size(); i++) {
        listed = listed || (seg.lx_rune_range_list_start[i] == c && seg.lx_rune_range_list_end[i] == d);
      }
      if (!listed) {
        seg.lx_rune_range_list_start.push_back(std::move(c));
        seg.lx_rune_range_list_end.push_back(std::move(d));
      }
    }
  }
  rest = s;
  if (seg.lx_type == LX_TYPE_ONE_CHAR_IN_SET && seg.lx_rune_list.size() == 1 &&
      seg.lx_rune_range_list_start.empty()) {
    // '[a]' is the literal 'a'; it joins the literals around it.
    seg.lx_type = LX_TYPE_STRING;
    seg.lx_string.assign(seg.lx_rune_list[0]);
    seg.lx_rune_list.clear();
    seg.lx_rune_count = 1;
  }
}

// Reads the next segment of the pattern into seg (reset first); false when
// the pattern has ended.
bool parse_likexp_next_sequence(std::string_view& rest, int32_t escape, Likexp& seg) {
  Rune first = read_one_rune(rest, escape);
  if (first.ended) {
    rest = {};
    return false;
  }
  Reset(seg);
  if (first.special && first.r == '_') {
    size_t k = 0;
    while (k < first.rest.size() && first.rest[k] == '_') k++;
    seg.lx_type = LX_TYPE_N_CHARS;
    seg.lx_rune_count = 1 + static_cast<int64_t>(k);
    rest = first.rest.substr(k);
    return true;
  }
  if (first.special && first.r == '%') {
    size_t k = 0;
    while (k < first.rest.size() && first.rest[k] == '%') k++;
    seg.lx_type = LX_TYPE_ZERO_OR_MANY_CHARS;
    rest = first.rest.substr(k);
    return true;
  }
  if (first.special && first.r == '[') {
    rest = first.rest;
    Parse_set(rest, escape, seg);
    return true;
  }
  seg.lx_type = LX_TYPE_STRING;
  quarn::Utf8_append(seg.lx_string, first.r);
  rest = first.rest;
  for (;;) {
    Rune r = read_one_rune(rest, escape);
    if (r.ended) {
      rest = {};
      break;
    }
    if (r.special) break;  // it stays in the rest
    quarn::Utf8_append(seg.lx_string, r.r);
    rest = r.rest;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Matching

struct Matcher {
  const quarn::Collator& coll;

  bool Equal(std::string_view a, std::string_view b) const { return coll.Compare(a, b) == 0; }

  bool character_is_in_set(const Likexp& seg, std::string_view c) const {
    for (const auto& m : seg.lx_rune_list) {
      if (Equal(c, m)) return true;
    }
    for (size_t i = 0; i < seg.lx_rune_range_list_start.size(); i++) {
      if (coll.Compare(c, seg.lx_rune_range_list_start[i]) >= 0 &&
          coll.Compare(c, seg.lx_rune_range_list_end[i]) <= 0) {
        return true;
      }
    }
    return false;
  }

  // Steps over n characters from the start; npos when there are fewer.
  static size_t Forward(std::string_view s, int64_t n) {
    size_t off = 0;
    for (int64_t k = 0; k < n; k++) {
      if (off >= s.size()) return std::string_view::npos;
      off += mstr::First_char_len(s.substr(off));
    }
    return off;
  }

  // The offset where the last n characters begin; npos when there are fewer.
  static size_t Backward(std::string_view s, int64_t n) {
    size_t off = s.size();
    for (int64_t k = 0; k < n; k++) {
      if (off == 0) return std::string_view::npos;
      off -= mstr::Last_char_len(s.substr(0, off));
    }
    return off;
  }

  static bool Too_short(std::string_view s, int64_t count) {
    return count > 0 && s.size() < static_cast<uint64_t>(count);
  }

  bool match_string(const Likexp& seg, std::string_view& s) const {
    if (Too_short(s, seg.lx_rune_count)) return false;
    if (seg.lx_rune_count == 0) return true;
    size_t first_len = mstr::First_char_len(s);
    std::string_view pattern_first = std::string_view(seg.lx_string).substr(0, mstr::First_char_len(seg.lx_string));
    if (!Equal(s.substr(0, first_len), pattern_first)) return false;
    size_t off = Forward(s, seg.lx_rune_count);
    if (off == std::string_view::npos) return false;
    if (!(seg.lx_rune_count == 1 && pattern_first.size() == seg.lx_string.size()) &&
        !Equal(s.substr(0, off), seg.lx_string)) {
      return false;
    }
    s = s.substr(off);
    return true;
  }

  bool match_ending_string(const Likexp& seg, std::string_view& s) const {
    if (Too_short(s, seg.lx_rune_count)) return false;
    if (seg.lx_rune_count == 0) return true;
    size_t off = Backward(s, seg.lx_rune_count);
    if (off == std::string_view::npos) return false;
    if (!Equal(s.substr(off), seg.lx_string)) return false;
    s = s.substr(0, off);
    return true;
  }

  static bool match_n_runes(const Likexp& seg, std::string_view& s) {
    if (Too_short(s, seg.lx_rune_count)) return false;
    size_t off = Forward(s, seg.lx_rune_count);
    if (off == std::string_view::npos) return false;
    s = s.substr(off);
    return true;
  }

  static bool match_ending_n_runes(const Likexp& seg, std::string_view& s) {
    if (Too_short(s, seg.lx_rune_count)) return false;
    size_t off = Backward(s, seg.lx_rune_count);
    if (off == std::string_view::npos) return false;
    s = s.substr(0, off);
    return true;
  }

  bool match_one_rune_in_set(const Likexp& seg, std::string_view& s, bool in) const {
    if (s.empty()) return false;
    size_t len = mstr::First_char_len(s);
    if (character_is_in_set(seg, s.substr(0, len)) != in) return false;
    s = s.substr(len);
    return true;
  }

  bool match_ending_rune_in_set(const Likexp& seg, std::string_view& s, bool in) const {
    if (s.empty()) return false;
    size_t len = mstr::Last_char_len(s);
    if (character_is_in_set(seg, s.substr(s.size() - len)) != in) return false;
    s = s.substr(0, s.size() - len);
    return true;
  }

  bool Forward_one(const Likexp& seg, std::string_view& s) const {
    switch (seg.lx_type) {
      case LX_TYPE_STRING: return match_string(seg, s);
      case LX_TYPE_N_CHARS: return match_n_runes(seg, s);
      case LX_TYPE_ONE_CHAR_IN_SET: return match_one_rune_in_set(seg, s, true);
      case LX_TYPE_ONE_CHAR_NOT_IN_SET: return match_one_rune_in_set(seg, s, false);
      default: quarn::Panic("impossible");
    }
  }

  bool Ending_one(const Likexp& seg, std::string_view& s) const {
    switch (seg.lx_type) {
      case LX_TYPE_STRING: return match_ending_string(seg, s);
      case LX_TYPE_N_CHARS: return match_ending_n_runes(seg, s);
      case LX_TYPE_ONE_CHAR_IN_SET: return match_ending_rune_in_set(seg, s, true);
      case LX_TYPE_ONE_CHAR_NOT_IN_SET: return match_ending_rune_in_set(seg, s, false);
      default: quarn::Panic("impossible");
    }
  }

  // Matches segments [from, to) at the start of s, consuming what they
  // match; s is left alone on failure.
  bool match_series_of_fixed_length_likexps(const Likexp_bundle& b, size_t from, size_t to,
                                            std::string_view& s) const {
    std::string_view t = s;
    for (size_t i = from; i < to; i++) {
      if (!Forward_one(*b.lxb_list[i], t)) return false;
    }
    s = t;
    return true;
  }

  // Matches the segments after the last '%' at the end of s, cutting what
  // they match; returns the index just after that '%'.
  bool match_ending_series_of_fixed_length_likexps(const Likexp_bundle& b, size_t& end,
                                                   std::string_view& s) const {
    size_t j = b.lxb_list.size();
    while (j > 0 && b.lxb_list[j - 1]->lx_type != LX_TYPE_ZERO_OR_MANY_CHARS) {
      if (!Ending_one(*b.lxb_list[j - 1], s)) return false;
      j--;
    }
    end = j;
    return true;
  }
};

}  // namespace

// ---------------------------------------------------------------------------

std::string String(Lx_type_t t) {
  switch (t) {
    case LX_TYPE_STRING: return "LX_TYPE_STRING";
    case LX_TYPE_N_CHARS: return "LX_TYPE_N_CHARS";
    case LX_TYPE_ONE_CHAR_IN_SET: return "LX_TYPE_ONE_CHAR_IN_SET";
    case LX_TYPE_ONE_CHAR_NOT_IN_SET: return "LX_TYPE_ONE_CHAR_NOT_IN_SET";
    case LX_TYPE_ZERO_OR_MANY_CHARS: return "LX_TYPE_ZERO_OR_MANY_CHARS";
    case LX_TYPE_INVALID: return "LX_TYPE_INVALID";
  }
  quarn::Panic("unknown");
}

platform::Perr Likexp_bundle::Parse_likexp(std::string_view pattern, int32_t escape) {
  // A pattern that comes from a column is compiled again on every row, so
  // the bundle's own storage is reused: its list, and every segment that no
  // copy of the bundle shares (a shared one is never written: copies may be
  // matched by other threads), with the capacity of its text and lists.
  // Every segment goes to lxb_spare, the first on top, so that segment i of
  // the new pattern takes the storage of segment i of the last one.
  for (size_t i = lxb_list.size(); i-- > 0;) lxb_spare.push_back(std::move(lxb_list[i]));
  lxb_list.clear();
  size_t used = 0;
  auto next_segment = [this, &used]() -> Likexp& {
    if (used == lxb_list.size()) {
      std::shared_ptr<const Likexp> seg;
      while (!lxb_spare.empty() && !seg) {
        if (lxb_spare.back().use_count() == 1) seg = std::move(lxb_spare.back());
        lxb_spare.pop_back();
      }
      lxb_list.push_back(seg ? std::move(seg) : std::make_shared<Likexp>());
    }
    // Every segment was made here as a non-const Likexp, and no one but
    // this bundle holds it.
    return const_cast<Likexp&>(*lxb_list[used]);
  };
  lxb_percent_placeholder_count = 0;
  lxb_parsing_failed = false;
  auto fail = [this] {
    for (auto& seg : lxb_list) lxb_spare.push_back(std::move(seg));
    lxb_list.clear();
    lxb_percent_placeholder_count = 0;
    lxb_parsing_failed = true;
  };

  pattern = Rtrim_blanks(pattern);
  if (pattern.empty()) return nullptr;

  int64_t percents = 0;
  std::string_view rest = pattern;
  for (;;) {
    if (read_one_rune(rest, escape).ended) break;
    Likexp& seg = next_segment();
    parse_likexp_next_sequence(rest, escape, seg);
    if (seg.lx_type == LX_TYPE_INVALID) {
      fail();
      return nullptr;
    }
    if (seg.lx_type == LX_TYPE_STRING && used > 0 && lxb_list[used - 1]->lx_type == LX_TYPE_STRING) {
      // Segments before `used` belong to this bundle alone (see above).
      mstr::Append_nfc(const_cast<Likexp&>(*lxb_list[used - 1]).lx_string, seg.lx_string);
      continue;  // seg's storage serves the next segment
    }
    if (used == LIKEXP_MAX_SEGMENTS) {
      fail();
      return platform::Make_perr(quarn::Sprintf("LIKE expression: too many segments in '%s'", pattern));
    }
    if (seg.lx_type == LX_TYPE_ZERO_OR_MANY_CHARS) {
      if (percents == LIKEXP_MAX_PERCENT_PLACEHOLDERS) {
        fail();
        return platform::Make_perr(
            quarn::Sprintf("LIKE expression: too many %% placeholders in '%s'", pattern));
      }
      percents++;
    }
    used++;
  }
  if (lxb_list.size() > used) {  // the storage of a last literal joined to the one before
    lxb_spare.push_back(std::move(lxb_list.back()));
    lxb_list.pop_back();
  }
  for (size_t i = 0; i < used; i++) {
    auto& seg = const_cast<Likexp&>(*lxb_list[i]);
    if (seg.lx_type == LX_TYPE_STRING) seg.lx_rune_count = static_cast<int64_t>(quarn::Utf8_count(seg.lx_string));
  }
  lxb_percent_placeholder_count = percents;
  return nullptr;
}

bool Match(const Likexp_bundle& b, std::string_view subject, const quarn::Collator& collator) {
  if (b.lxb_parsing_failed) return false;
  std::string_view s = Rtrim_blanks(subject);
  if (b.lxb_list.empty()) return s.empty();
  const Matcher m{collator};
  const auto& list = b.lxb_list;

  size_t end = list.size();
  if (b.lxb_percent_placeholder_count > 0 && !m.match_ending_series_of_fixed_length_likexps(b, end, s)) {
    return false;
  }
  auto next_percent = [&](size_t from) {
    while (from < end && list[from]->lx_type != LX_TYPE_ZERO_OR_MANY_CHARS) from++;
    return from;
  };
  size_t i = 0;
  while (i < end) {
    if (list[i]->lx_type != LX_TYPE_ZERO_OR_MANY_CHARS) {
      size_t k = next_percent(i);
      if (!m.match_series_of_fixed_length_likexps(b, i, k, s)) return false;
      i = k;
      continue;
    }
    if (i + 1 == end) return true;  // the tail after it was matched already
    size_t k = next_percent(i + 1);
    std::string_view place = s;
    for (;;) {
      if (place.empty()) return false;
      std::string_view t = place;
      if (m.match_series_of_fixed_length_likexps(b, i + 1, k, t)) {
        s = t;
        break;
      }
      place = place.substr(mstr::First_char_len(place));
    }
    i = k;
  }
  return s.empty();
}

// ---------------------------------------------------------------------------
// Equality, hash, debug texts

bool Likexp::Equal(const Likexp& o) const {
  return lx_type == o.lx_type && lx_rune_count == o.lx_rune_count && lx_string == o.lx_string &&
         lx_rune_list == o.lx_rune_list && lx_rune_range_list_start == o.lx_rune_range_list_start &&
         lx_rune_range_list_end == o.lx_rune_range_list_end;
}

uint32_t Likexp::Hash() const {
  uint32_t h = 0;
  Mix(h, static_cast<uint32_t>(static_cast<uint64_t>(lx_type)));
  Mix(h, static_cast<uint32_t>(static_cast<uint64_t>(lx_rune_count)));
  Mix(h, quarn::Joaat_hash(lx_string));
  for (const auto& s : lx_rune_list) Mix(h, quarn::Joaat_hash(s));
  for (const auto& s : lx_rune_range_list_start) Mix(h, quarn::Joaat_hash(s));
  for (const auto& s : lx_rune_range_list_end) Mix(h, quarn::Joaat_hash(s));
  return Finish(h);
}

namespace {

std::string List_text(const std::vector<std::string>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); i++) {
    if (i > 0) out += ' ';
    out += list[i];
  }
  out += ']';
  return out;
}

}  // namespace

std::string Likexp::String() const {
  return quarn::Sprintf("%s\nrune_count : %d\nstring     : <%s>\nrune_list  : %s\nrange_start: %s\nrange_end  : %s",
                        like::String(lx_type), lx_rune_count, lx_string, List_text(lx_rune_list),
                        List_text(lx_rune_range_list_start), List_text(lx_rune_range_list_end));
}

bool Likexp_bundle::Equal(const Likexp_bundle& o) const {
  if (lxb_parsing_failed || o.lxb_parsing_failed) return false;
  if (lxb_list.size() != o.lxb_list.size() || lxb_percent_placeholder_count != o.lxb_percent_placeholder_count) {
    return false;
  }
  for (size_t i = 0; i < lxb_list.size(); i++) {
    if (!lxb_list[i]->Equal(*o.lxb_list[i])) return false;
  }
  return true;
}

uint32_t Likexp_bundle::Hash() const {
  if (lxb_parsing_failed) return LIKEXP_FAILED_HASH;
  uint32_t h = 0;
  for (const auto& seg : lxb_list) Mix(h, seg->Hash());
  return Finish(h);
}

std::string Likexp_bundle::String() const {
  if (lxb_parsing_failed) return "# FAILED #";
  std::string out;
  out.reserve(50);
  for (const auto& seg : lxb_list) {
    switch (seg->lx_type) {
      case LX_TYPE_STRING:
        out += seg->lx_string;
        break;
      case LX_TYPE_N_CHARS:
        out.append(static_cast<size_t>(seg->lx_rune_count), '_');
        break;
      case LX_TYPE_ONE_CHAR_IN_SET:
      case LX_TYPE_ONE_CHAR_NOT_IN_SET:
        out += '[';
        if (seg->lx_type == LX_TYPE_ONE_CHAR_NOT_IN_SET) out += '^';
        for (const auto& c : seg->lx_rune_list) {
          if (!c.empty() && (c[0] == '-' || c[0] == '\\' || c[0] == ']' || c[0] == '^')) out += '\\';
          out += c;
        }
        for (size_t i = 0; i < seg->lx_rune_range_list_start.size(); i++) {
          out += seg->lx_rune_range_list_start[i];
          out += '-';
          out += seg->lx_rune_range_list_end[i];
        }
        out += ']';
        break;
      case LX_TYPE_ZERO_OR_MANY_CHARS:
        out += '%';
        break;
      default:
        quarn::Panic("impossible");
    }
  }
  return out;
}

}  // namespace like
