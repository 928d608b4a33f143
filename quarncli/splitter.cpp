// The batch splitter: separator lines GO, EXIT and QUIT (see splitter.h).
#include "quarncli/splitter.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cstring>

#include "quarn/panic.h"
#include "quarn/sprintf.h"
#include "quarn/utf8.h"

namespace quarncli {

namespace {

bool Is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }
bool Is_white(char c) { return c == '\n' || Is_blank(c); }
bool Is_digit(char c) { return c >= '0' && c <= '9'; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// What may follow a separator word: any zero byte (the end mark among
// them), white space, a hyphen or a semicolon.
bool Ends_word(char c) { return c == '\0' || Is_white(c) || c == '-' || c == ';'; }

// True when the upper-case ASCII word stands at p.  The comparison stops at
// the first difference, so it never reads past the end mark.
bool Word_at(std::string_view text, size_t p, std::string_view word) {
  for (size_t i = 0; i < word.size(); i++) {
    if (Upper(text[p + i]) != word[i]) return false;
  }
  return true;
}

// The separator that begins at p, or 0.
uint8_t Separator_at(std::string_view text, size_t p) {
  if (Word_at(text, p, "GO") && Ends_word(text[p + 2])) return BE_BATCH_GO;
  if (Word_at(text, p, "EXIT") && (Ends_word(text[p + 4]) || text[p + 4] == '(')) return BE_BATCH_EXIT;
  if (Word_at(text, p, "QUIT") && Ends_word(text[p + 4])) return BE_BATCH_QUIT;
  return 0;
}

// After the count (or the word): an optional "--" comment, then the end of
// the line.  Returns the position of the LF or zero byte that ends the
// line, or nothing when the line is malformed.
std::optional<size_t> Line_end_after(std::string_view text, size_t p) {
  if (text[p] == '-') {
    if (text[p + 1] != '-') return std::nullopt;
    p = skip_rest_of_line(text, p + 2);
  }
  if (text[p] != '\n' && text[p] != '\0') return std::nullopt;
  return p;
}

size_t After_line_end(std::string_view text, size_t q) { return text[q] == '\n' ? q + 1 : q; }

// Whether the character that ends at position e (after s) continues a word
// of the lexer (an identifier, a variable, a number): then a letter at e
// belongs to that word and begins no lexeme.  Word characters are ASCII
// letters, digits, "#", "$", "@" and "_", and above ASCII the letters and
// digits, and the marks, which the server's NFC may join to a letter.
bool Continues_word(std::string_view text, size_t s, size_t e) {
  const auto last = static_cast<unsigned char>(text[e - 1]);
  if (last < 0x80) {
    return (last >= 'a' && last <= 'z') || (last >= 'A' && last <= 'Z') || Is_digit(static_cast<char>(last)) ||
           last == '#' || last == '$' || last == '@' || last == '_';
  }
  size_t i = e - 1;
  while (i > s && e - i < 4 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) i--;
  const quarn::Utf8_char c = quarn::Utf8_decode(text.substr(i, e - i));
  if (!c.valid || i + c.len != e) return false;
  const auto cp = static_cast<UChar32>(c.cp);
  return u_isalpha(cp) || u_isdigit(cp) || (U_GET_GC_MASK(cp) & U_GC_M_MASK) != 0;
}

// Whether the quote at p opens an e'...' text: an "e" stands before it and
// begins a lexeme (the batch starts there, or no word goes on into it).
bool Escape_prefix(std::string_view text, size_t s, size_t p) {
  if (p == s || text[p - 1] != 'e') return false;
  return p - 1 == s || !Continues_word(text, s, p - 1);
}

// Steps over the rest of a quoted text from p, as the server's lexer reads
// it: a doubled quote stays inside, and in an e'...' text a backslash takes
// the character after it when that is a quote or a backslash (whatever
// else follows a backslash ends no text).  Returns the position after the
// closing quote, with the mode back to CODE, or E while the text goes on.
size_t Skip_quoted(std::string_view text, size_t p, size_t E, Scan_state& st) {
  const char specials[3] = {st.quote, st.escapes ? '\\' : st.quote, '\0'};
  while (p < E) {
    // strcspn stops at any zero byte too, at the one at E at the latest;
    // one inside the text is text.
    p += std::strcspn(text.data() + p, specials);
    if (p >= E) break;
    const char c = text[p];
    if (c == st.quote) {
      // A quote before E is followed by a byte at most at E, and the zero
      // byte there is no quote.
      if (text[p + 1] == st.quote) {
        p += 2;
        continue;
      }
      st.mode = Scan_state::CODE;
      return p + 1;
    }
    if (c == '\\') {
      const char n = text[p + 1];
      p += (n == '\\' || n == '\'' || n == '"') ? 2 : 1;
      continue;
    }
    p++;  // a zero byte inside the text
  }
  return E;
}

// Steps over the rest of a block comment from p: "*/" closes one level,
// "/*" opens one more, the close tested first.  Returns the position after
// the comment, with the mode back to CODE, or E while it goes on.
size_t Skip_block_comment(std::string_view text, size_t p, size_t E, Scan_state& st) {
  while (p < E) {
    if (text[p] == '*' && text[p + 1] == '/') {
      p += 2;
      if (--st.depth == 0) {
        st.mode = Scan_state::CODE;
        return p;
      }
    } else if (text[p] == '/' && text[p + 1] == '*') {
      p += 2;
      st.depth++;
    } else {
      p++;
    }
  }
  return E;
}

}  // namespace

const char* String(Batch_command_t c) {
  switch (c) {
    case BE_BATCH_GO:
      return "BE_BATCH_GO";
    case BE_BATCH_EXIT:
      return "BE_BATCH_EXIT";
    case BE_BATCH_QUIT:
      return "BE_BATCH_QUIT";
  }
  quarn::Panic("impossible");
}

std::pair<size_t, bool> skip_blanks(std::string_view text, size_t p) {
  size_t start = p;
  while (Is_blank(text[p])) p++;
  return {p, p != start};
}

size_t skip_rest_of_line(std::string_view text, size_t p) {
  const size_t end = text.size() - 1;
  while (p < end && text[p] != '\n') p++;
  return p;
}

Parsed_int parse_int64(std::string_view text, size_t p) {
  size_t q = p;
  while (Is_digit(text[q])) q++;
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data() + p, text.data() + q, v);
  if (ec != std::errc() || ptr != text.data() + q) {
    return {p, 0,
            platform::Make_perr(quarn::Sprintf("parsing %q: value out of range",
                                               std::string(text.substr(p, q - p))))};
  }
  return {q, v, nullptr};
}

std::pair<Batch_rc_t, Batch_element> Script_find_batch_endx_position(std::string_view text, size_t s) {
  Scan_state st;
  st.p = s;
  return Script_find_batch_endx_position(text, s, st, true);
}

std::pair<Batch_rc_t, Batch_element> Script_find_batch_endx_position(std::string_view text, size_t s,
                                                                     Scan_state& st, bool complete) {
  if (text.empty() || text.back() != '\0') quarn::Panic("assertion failed");
  const size_t E = text.size() - 1;
  if (s > E || st.p < s || st.p > E) quarn::Panic("assertion failed");

  Batch_element el;
  el.Be_batch_start = s;
  size_t p = st.p;
  if (!st.started) {
    while (p < E && Is_white(text[p])) p++;
    if (p == E) {
      st.p = p;
      return {complete ? BATCH_END : BATCH_MORE, el};
    }
    st.started = true;
  } else if (st.mode == Scan_state::CODE && st.line_start) {
    // The search stopped at the start of a line, before its blanks came.
    p = skip_blanks(text, p).first;
  }

  uint8_t command = 0;
  while (p < E) {
    if (st.mode == Scan_state::QUOTED) {
      p = Skip_quoted(text, p, E, st);
      continue;
    }
    if (st.mode == Scan_state::BLOCK_COMMENT) {
      p = Skip_block_comment(text, p, E, st);
      continue;
    }
    const char c = text[p];
    if (c == '\n') {
      p = skip_blanks(text, p + 1).first;
      st.line_start = true;
    } else if (c == '\'' || c == '"') {
      st.mode = Scan_state::QUOTED;
      st.quote = c;
      st.escapes = Escape_prefix(text, s, p);
      p++;
      st.line_start = false;
    } else if (c == '[') {
      // A bracketed name: the server's lexer takes no "]" and no line end
      // inside one, so it ends at the first "]" of its line, and a "--" or
      // "/*" in it is part of the name.  With no "]" on the line the "["
      // is ordinary text, and so is every "[" after it on that line, which
      // is not looked through again.  (Over text still being read, the
      // look stops at an LF before the stand-in: the line is whole.)
      if (p >= st.unclosed_to) {
        size_t q = p + 1;
        while (q < E && text[q] != ']' && text[q] != '\n') q++;
        if (text[q] == ']') {
          p = q + 1;
          st.line_start = false;
          continue;
        }
        st.unclosed_to = q;
      }
      p++;
      st.line_start = false;
    } else if (c == '-' && text[p + 1] == '-') {
      p = skip_rest_of_line(text, p + 2);
      st.line_start = false;
    } else if (c == '/' && text[p + 1] == '*') {
      st.mode = Scan_state::BLOCK_COMMENT;
      st.depth = 1;
      p += 2;
      st.line_start = false;
    } else {
      if (st.line_start && (command = Separator_at(text, p)) != 0) break;
      p++;
      st.line_start = false;
    }
  }

  if (command == 0 && !complete) {
    st.p = p;
    return {BATCH_MORE, el};
  }
  if (command == 0) {
    el.Be_batch_endx = E;
    el.Be_batch_command = BE_BATCH_GO;
    el.Be_batch_repeat_number = 1;
    el.Be_next_batch_start = E;
    return {BATCH_READY, el};
  }

  const size_t k = p;
  if (command == BE_BATCH_EXIT) {
    size_t q = skip_rest_of_line(text, k + 4);
    el.Be_batch_endx = After_line_end(text, q);
    el.Be_batch_command = BE_BATCH_EXIT;
    el.Be_batch_repeat_number = 1;
    el.Be_next_batch_start = el.Be_batch_endx;
    return {BATCH_READY, el};
  }

  if (command == BE_BATCH_QUIT) {
    auto q = Line_end_after(text, skip_blanks(text, k + 4).first);
    if (!q) return {BATCH_QUIT_ERROR, Batch_element{s, 0, 0, 0, 0}};
    el.Be_batch_endx = k;
    el.Be_batch_command = BE_BATCH_QUIT;
    el.Be_batch_repeat_number = 1;
    el.Be_next_batch_start = After_line_end(text, *q);
    return {BATCH_READY, el};
  }

  // GO [count] [-- comment]
  auto [after, moved] = skip_blanks(text, k + 2);
  int64_t count = 1;
  if (moved && Is_digit(text[after])) {
    Parsed_int n = parse_int64(text, after);
    if (n.err) return {BATCH_GO_ERROR, Batch_element{s, 0, 0, 0, 0}};
    count = n.value;
    after = skip_blanks(text, n.pos).first;
  }
  auto q = Line_end_after(text, after);
  if (!q) return {BATCH_GO_ERROR, Batch_element{s, 0, 0, 0, 0}};
  const size_t next = After_line_end(text, *q);
  if (count == 0 || k == s) return {BATCH_NOTHING, Batch_element{s, 0, 0, 0, next}};
  el.Be_batch_endx = k;
  el.Be_batch_command = BE_BATCH_GO;
  el.Be_batch_repeat_number = count;
  el.Be_next_batch_start = next;
  return {BATCH_READY, el};
}

std::pair<Batch_rc_t, Batch_element> Script_find_next_batch(std::string_view text,
                                                            const std::optional<Batch_element>& last) {
  if (last && last->Be_batch_command == BE_BATCH_GO && last->Be_batch_repeat_number > 1) {
    Batch_element again = *last;
    again.Be_batch_repeat_number--;
    return {BATCH_READY, again};
  }
  if (last && (last->Be_batch_command & (BE_BATCH_EXIT | BE_BATCH_QUIT)) != 0) {
    return {BATCH_END, Batch_element{last->Be_next_batch_start, 0, 0, 0, 0}};
  }
  return Script_find_batch_endx_position(text, last ? last->Be_next_batch_start : 0);
}

void Script_splitter::Update_batch_start_line_count(size_t a) {
  if (a <= batch_start_p) return;
  const size_t known = base + script_text_0.size();
  if (a > known) a = known;
  const char* from = script_text_0.data() + (batch_start_p - base);
  const char* to = script_text_0.data() + (a - base);
  for (const char* q = from; (q = static_cast<const char*>(std::memchr(q, '\n', to - q))) != nullptr; q++) {
    batch_start_line_no++;
  }
  batch_start_p = a;
}

size_t Script_splitter::Drop_before(size_t s) {
  // Only what is most of the buffer is dropped, so that over a whole
  // script each byte is moved at most about once.
  if (!source || s == 0 || s < buf.size() / 2) return s;
  Update_batch_start_line_count(base + s);
  buf.erase(0, s);
  base += s;
  avail -= s;
  script_text_0 = std::string_view(buf.data(), avail + 1);
  if (last_batch) last_batch->Be_next_batch_start -= s;
  return 0;
}

platform::Perr Script_splitter::Read_more() {
  if (read_failure) return read_failure;
  // buf holds the text kept, then its zero byte; the scans' zero byte at
  // avail covers a byte of the text unless avail is that last one.
  if (avail + 1 < buf.size()) buf[avail] = covered;
  buf.pop_back();
  size_t looked = buf.size();
  size_t line_end = avail;
  for (;;) {
    auto [ended, err] = source->Read(buf);
    if (err) {
      // The splitter is done; what was read stays unseen.
      read_failure = err;
      break;
    }
    if (ended) {
      // The end mark: the text's own last byte when it is a zero byte.
      if (buf.empty() || buf.back() != '\0') buf.push_back('\0');
      complete = true;
      avail = buf.size() - 1;
      script_text_0 = buf;
      return nullptr;
    }
    if (const void* lf = memrchr(buf.data() + looked, '\n', buf.size() - looked)) {
      line_end = static_cast<size_t>(static_cast<const char*>(lf) - buf.data()) + 1;
      break;
    }
    looked = buf.size();
  }
  buf.push_back('\0');
  avail = line_end;
  covered = buf[avail];
  buf[avail] = '\0';
  script_text_0 = std::string_view(buf.data(), avail + 1);
  return read_failure;
}

std::pair<std::optional<std::string_view>, platform::Perr> Script_splitter::Next_batch() {
  for (;;) {
    std::pair<Batch_rc_t, Batch_element> step;
    if (last_batch && ((last_batch->Be_batch_command == BE_BATCH_GO && last_batch->Be_batch_repeat_number > 1) ||
                       (last_batch->Be_batch_command & (BE_BATCH_EXIT | BE_BATCH_QUIT)) != 0)) {
      // A repeat, or the end after EXIT or QUIT: no text is looked at.
      step = Script_find_next_batch(script_text_0, last_batch);
    } else {
      const size_t s = Drop_before(last_batch ? last_batch->Be_next_batch_start : 0);
      Scan_state st;
      st.p = s;
      for (;;) {
        step = Script_find_batch_endx_position(script_text_0, s, st, complete);
        if (step.first != BATCH_MORE) break;
        if (platform::Perr e = Read_more()) return {std::nullopt, e};
      }
    }
    auto& [rc, el] = step;
    last_batch = el;
    Update_batch_start_line_count(base + el.Be_batch_start);
    switch (rc) {
      case BATCH_READY:
        return {script_text_0.substr(el.Be_batch_start, el.Be_batch_endx - el.Be_batch_start), nullptr};
      case BATCH_NOTHING:
        continue;
      case BATCH_END:
        return {std::nullopt, nullptr};
      case BATCH_GO_ERROR:
        return {std::nullopt, platform::Make_perr(quarn::Sprintf("GO syntax error for batch %s:%d",
                                                                 batchname, batch_start_line_no))};
      case BATCH_QUIT_ERROR:
        return {std::nullopt, platform::Make_perr(quarn::Sprintf(
                                  "QUIT syntax error for batch %s:%d", batchname, batch_start_line_no))};
      case BATCH_MORE:
        break;
    }
    quarn::Panic("impossible");
  }
}

}  // namespace quarncli
