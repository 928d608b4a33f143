// The batch splitter: separator lines GO, EXIT and QUIT (see splitter.h).
#include "quarncli/splitter.h"

#include <charconv>

#include "quarn/panic.h"
#include "quarn/sprintf.h"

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
  if (text.empty() || text.back() != '\0') quarn::Panic("assertion failed");
  const size_t E = text.size() - 1;
  if (s > E) quarn::Panic("assertion failed");

  Batch_element el;
  el.Be_batch_start = s;
  size_t p = s;
  while (p < E && Is_white(text[p])) p++;
  if (p == E) return {BATCH_END, el};

  bool line_start = true;
  uint8_t command = 0;
  while (p < E) {
    const char c = text[p];
    if (c == '\n') {
      p = skip_blanks(text, p + 1).first;
      line_start = true;
    } else if (c == '\'' || c == '"') {
      size_t close = text.find(c, p + 1);
      p = (close == std::string_view::npos || close >= E) ? E : close + 1;
      line_start = false;
    } else if (c == '[') {
      // A bracketed name: the server's lexer takes no "]" and no line end
      // inside one, so it ends at the first "]" of its line, and a "--" or
      // "/*" in it is part of the name.  With no "]" on the line the "["
      // is ordinary text.
      size_t q = p + 1;
      while (q < E && text[q] != ']' && text[q] != '\n') q++;
      p = text[q] == ']' ? q + 1 : p + 1;
      line_start = false;
    } else if (c == '-' && text[p + 1] == '-') {
      p = skip_rest_of_line(text, p + 2);
      line_start = false;
    } else if (c == '/' && text[p + 1] == '*') {
      int64_t depth = 1;
      p += 2;
      while (depth > 0 && p < E) {
        if (text[p] == '*' && text[p + 1] == '/') {
          p += 2;
          depth--;
        } else if (text[p] == '/' && text[p + 1] == '*') {
          p += 2;
          depth++;
        } else {
          p++;
        }
      }
      line_start = false;
    } else {
      if (line_start && (command = Separator_at(text, p)) != 0) break;
      p++;
      line_start = false;
    }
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
  if (a > script_text_0.size()) a = script_text_0.size();
  for (size_t i = batch_start_p; i < a; i++) {
    if (script_text_0[i] == '\n') batch_start_line_no++;
  }
  batch_start_p = a;
}

std::pair<std::optional<std::string_view>, platform::Perr> Script_splitter::Next_batch() {
  for (;;) {
    auto [rc, el] = Script_find_next_batch(script_text_0, last_batch);
    last_batch = el;
    Update_batch_start_line_count(el.Be_batch_start);
    switch (rc) {
      case BATCH_READY:
        return {script_text_0.substr(el.Be_batch_start, el.Be_batch_endx - el.Be_batch_start),
                nullptr};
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
    }
    quarn::Panic("impossible");
  }
}

}  // namespace quarncli
