// The batch splitter: cuts a script's text into the batches sent to the
// server, at separator lines.
//
// A separator is the first word of a line that no quoted text or comment
// reaches into: GO [count] (the batch before it runs count times, once by
// default, never for 0), QUIT (the batch before it runs, then the script
// ends) or EXIT (its own line stays in the batch, the server runs it, and
// the script ends).  Nothing else of the dialect is known here but the
// bracketed name, "[" to the first "]" of its line, in which "--" and "/*"
// open no comment (a DUMP script names [a/*b] and runs on after it).
//
// Invariants:
//   1. The script text ends with one zero byte, the end mark; it belongs to
//      no batch and every scan stops at it, so no look-ahead needs a bound
//      test (Script_find_batch_endx_position checks it once).
//   2. Batches are views into the text, never copies; a repeated batch is
//      the same view again.
//   3. batch_start_line_no is 1 plus the number of LFs before the start of
//      the batch last returned; each byte is counted at most once.
//   4. After an EXIT or QUIT batch nothing more of the text is read.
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

// The search proper, from start position s.
std::pair<Batch_rc_t, Batch_element> Script_find_batch_endx_position(std::string_view text, size_t s);
// One step: repeats, the end after EXIT or QUIT, else a search.
std::pair<Batch_rc_t, Batch_element> Script_find_next_batch(std::string_view text,
                                                            const std::optional<Batch_element>& last);

class Script_splitter {
 public:
  // script_text_0 must end with the end mark (a zero byte).
  Script_splitter(std::string batchname, std::string_view script_text_0)
      : batchname(std::move(batchname)), script_text_0(script_text_0) {}

  // The next batch, as a view of the text; no batch (and no failure) at the
  // end of the script; no batch and "GO syntax error for batch NAME:LINE"
  // (or QUIT) on a malformed separator line.  An empty view is a batch.
  std::pair<std::optional<std::string_view>, platform::Perr> Next_batch();
  // The line on which the batch last returned begins, counted from 1.
  int64_t Current_batch_line_no() const { return batch_start_line_no; }
  // Counts the LFs from the position already counted up to a.
  void Update_batch_start_line_count(size_t a);

 private:
  std::string batchname;
  std::string_view script_text_0;
  std::optional<Batch_element> last_batch;
  int64_t batch_start_line_no = 1;
  size_t batch_start_p = 0;
};

}  // namespace quarncli
