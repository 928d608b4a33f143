// The batch splitter: cuts a script's text into the batches sent to the
// server, at separator lines.
//
// A separator is the first word of a line that no quoted text or comment
// reaches into: GO [count] (the batch before it runs count times, once by
// default, never for 0), QUIT (the batch before it runs, then the script
// ends) or EXIT (its own line stays in the batch, the server runs it, and
// the script ends).  Quoted texts, comments and bracketed names are read
// as the server's lexer reads them, so that a separator word inside one
// never counts and one that is not inside one always does:
//   - '...' and "..." end at the first lone quote of their kind; a doubled
//     quote stays inside.  After the prefix e (a lower-case e that begins
//     a word, as e'it\'s'), a backslash escapes the character after it:
//     \' \" and \\ never end the text.  A backslash means nothing
//     elsewhere (N'...' and plain texts).
//   - -- runs to the end of its line; /* ... */ nests.
//   - [ runs to the first ] of its line (no name holds a ] or a line end),
//     and the -- or /* it holds opens no comment (a DUMP script names
//     [a/*b] and runs on after it); with no ] on its line the [ is text,
//     and so is every [ after it on that line.
//
// The text comes whole (with its end mark), or a piece at a time from a
// Text_source: then each batch is returned as soon as the line that ends
// it has been read, and only the text from the current batch on is kept,
// so memory follows the largest batch, not the script, and a pipe is
// served as its writer writes.
//
// Invariants:
//   1. The text the scans see ends with a zero byte: the end mark (the
//      whole text has been read), or a stand-in just after the last LF read
//      so far.  Every scan stops at it, so no look-ahead needs a bound
//      test, and a look-ahead never needs a byte past it: before the
//      stand-in stands an LF, and every look-ahead stays within its line.
//   2. Batches are views into the text, never copies; a repeated batch is
//      the same view again.  A view holds until the next Next_batch.
//   3. batch_start_line_no is 1 plus the number of LFs before the start of
//      the batch last returned; each byte is counted at most once.
//   4. After an EXIT or QUIT batch nothing more of the text is read.
//   5. A search that runs out of text read so far stops with its Scan_state
//      and goes on from it once more has been read: each byte is looked at
//      once, however the text was cut into pieces, and the batches are the
//      same for every cut.
//   6. A search takes time linear in the text it covers, whatever the text
//      holds: no byte is looked at more than a few times (a line of
//      unmatched "[" included).
//
// States of a splitter:
//   FRESH --Next_batch--> RUNNING (batch returned) --Next_batch--> ...
//   RUNNING --Next_batch: no batch or an error--> DONE (not stepped again)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/perr.h"

namespace quarncli {

enum Batch_command_t : uint8_t {
  BE_BATCH_GO = 1,
  BE_BATCH_EXIT = 2,
  BE_BATCH_QUIT = 4,
};
// "BE_BATCH_GO", "BE_BATCH_EXIT", "BE_BATCH_QUIT"; any other value is the
// fault "impossible".
const char* String(Batch_command_t c);

// Outcome of one step of the search.
enum Batch_rc_t : uint16_t {
  BATCH_READY = 0,     // all fields of the element are set
  BATCH_NOTHING = 1,   // empty GO batch or GO 0: search on from the next start
  BATCH_END = 2,       // end of the script
  BATCH_GO_ERROR = 3,  // malformed GO line
  BATCH_QUIT_ERROR = 5,
  // A search over text that is still being read: the text read so far
  // ends before the batch does; read on and search again with the same
  // Scan_state.
  BATCH_MORE = 6,
};

struct Batch_element {
  size_t Be_batch_start = 0;
  size_t Be_batch_endx = 0;  // exclusive
  uint8_t Be_batch_command = 0;
  int64_t Be_batch_repeat_number = 0;
  size_t Be_next_batch_start = 0;
};

// Scanning helpers over a text that ends with the end mark.
// First position at or after p that is not a blank (blank: white space
// other than LF), and whether p moved.
std::pair<size_t, bool> skip_blanks(std::string_view text, size_t p);
// Position of the next LF at or after p, or of the end mark.
size_t skip_rest_of_line(std::string_view text, size_t p);
// Reads the digits starting at p as a signed 64-bit number: the position
// after them and the value, or p, 0 and a failure when it does not fit.
struct Parsed_int {
  size_t pos;
  int64_t value;
  platform::Perr err;
};
Parsed_int parse_int64(std::string_view text, size_t p);

// Where a search stands when the text read so far runs out.
struct Scan_state {
  enum Mode : uint8_t { CODE, QUOTED, BLOCK_COMMENT };
  size_t p = 0;             // the next byte to look at
  bool started = false;     // past the white space before the batch
  bool line_start = true;   // a separator word may begin at p (after blanks)
  Mode mode = CODE;
  char quote = 0;           // QUOTED: the quote that ends the text
  bool escapes = false;     // QUOTED: an e'...' text
  int64_t depth = 0;        // BLOCK_COMMENT: comments open
  // CODE: a "[" before this position has no "]" after it on its line (the
  // line ends there), so it is text at once: a line of many "[" is looked
  // at once, not once per "[".
  size_t unclosed_to = 0;
};

// The search proper, from start position s, over the whole text.
std::pair<Batch_rc_t, Batch_element> Script_find_batch_endx_position(std::string_view text, size_t s);
// The same over text still being read: `complete` false says that the zero
// byte at its end is no end mark but stands just after an LF (or at the
// start of the text), and that the text goes on there.  A fresh search starts with st.p = s; BATCH_MORE
// leaves st where the search stopped.
std::pair<Batch_rc_t, Batch_element> Script_find_batch_endx_position(std::string_view text, size_t s,
                                                                     Scan_state& st, bool complete);
// One step: repeats, the end after EXIT or QUIT, else a search.
std::pair<Batch_rc_t, Batch_element> Script_find_next_batch(std::string_view text,
                                                            const std::optional<Batch_element>& last);

// Where a script's text comes from when it is read as it goes.
class Text_source {
 public:
  virtual ~Text_source() = default;
  // Appends the next piece of the text to `out` (it may be empty) and says
  // whether the text has ended; a failure ends it too.
  virtual std::pair<bool, platform::Perr> Read(std::string& out) = 0;
};

class Script_splitter {
 public:
  // The whole text, which must end with the end mark (a zero byte); the
  // batches are views of it.
  Script_splitter(std::string batchname, std::string_view script_text_0)
      : batchname(std::move(batchname)), script_text_0(script_text_0), complete(true) {}
  // The text read from `source` as the batches need it.  The end mark is
  // the text's own last byte when that is a zero byte, else one added.
  Script_splitter(std::string batchname, Text_source& source)
      : batchname(std::move(batchname)), source(&source), buf(1, '\0'), script_text_0(buf), complete(false) {}

  // The next batch, as a view of the text; no batch (and no failure) at the
  // end of the script; no batch and "GO syntax error for batch NAME:LINE"
  // (or QUIT) on a malformed separator line.  An empty view is a batch.
  std::pair<std::optional<std::string_view>, platform::Perr> Next_batch();
  // The line on which the batch last returned begins, counted from 1.
  int64_t Current_batch_line_no() const { return batch_start_line_no; }
  // Counts the LFs from the position already counted up to a (a position
  // in the script).
  void Update_batch_start_line_count(size_t a);

 private:
  // Reads until one more line is whole or the text has ended.
  platform::Perr Read_more();
  // Drops the text before s (a position in the text kept) once it is most
  // of what is kept; returns s's new position.
  size_t Drop_before(size_t s);

  std::string batchname;
  Text_source* source = nullptr;  // none: the whole text was given
  // Read from a source: the text from script position `base` on, then one
  // zero byte.  The scans see buf up to `avail`, where the stand-in zero
  // byte is put (the byte it covers is kept in `covered`).
  std::string buf;
  size_t base = 0;
  size_t avail = 0;
  char covered = 0;
  platform::Perr read_failure;
  std::string_view script_text_0;  // what the scans see, end mark included
  bool complete;                   // script_text_0 ends with the end mark
  std::optional<Batch_element> last_batch;
  int64_t batch_start_line_no = 1;
  size_t batch_start_p = 0;  // a position in the script
};

}  // namespace quarncli
