// Script runs: the three run modes, one script's batches, and the response
// loop that prints every record the server sends back for a batch.
//
// Per batch (process_script):
//
//   Next_batch --batch--> log "--- executing batch NAME:LINE ---"
//       ^                   |
//       |               Send_batch
//       |                   v
//       |        +--> Read_response_type --3,4,5,7,10,11,12--> print --+
//       |        +-------------------------------------------------------+
//       |                   | 14
//       |                   v
//       +-- stop flag? -- Read_batch_end_RC, log "return code: N"
//
// Invariants:
//   1. Every record is printed the moment it is read; a result set is never
//      held: the current row is made once per layout and refilled.
//   2. Server errors (code 12) never end the run; one of state 127 ends the
//      script after the batch in which it arrived, whose records are still
//      read to the end.
//   3. The first failure of the splitter, a send or a read ends the script
//      and is returned; nothing more of the batch is read.
//   4. The Config and Options are read-only here; in the concurrent mode
//      the completion count is the only state the tasks share.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "quarncli/config.h"
#include "quarnlib/session.h"

namespace quarncli {

// The name of the query text in progress lines.
inline constexpr const char* QUERY_SCRIPT_NAME = "<query string>";

// Runs the script's batches and prints all answers; returns the failure
// that ended it early (splitter, send or read), none otherwise.
Failure process_script(quarnlib::Session& session, const Config& cfg, std::string_view name,
                       std::string_view text);
// Runs the file's batches under the file name, reading the file in its
// encoding as they go: each batch is sent once the line that ends it has
// been read.
Failure process_file(quarnlib::Session& session, const Config& cfg, const std::string& file_name);

// The count of running tasks of the concurrent mode, which the initial task
// waits on.
class Wait_group {
 public:
  void Add(int n);
  void Done();
  void Wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

// One task of the concurrent mode: its own session for one file.  Signals
// wg exactly once, on every way out; reports its failures under the prefix
// "task N: ".
void New_connection_processes_file(Wait_group& wg, int task_no, const Config& cfg,
                                   const std::string& file_name, const quarnlib::Options& options,
                                   int64_t keepalive_interval);

// The run modes.  Fatal messages end the process with status 1; otherwise
// the run's exit status (0) is returned.
int Run_query_mode(const Config& cfg, const quarnlib::Options& options, const std::string& query);
int Run_sequential_mode(const Config& cfg, const quarnlib::Options& options,
                        const std::vector<std::string>& files);
int Run_concurrent_mode(const Config& cfg, const quarnlib::Options& options,
                        const std::vector<std::string>& files);

}  // namespace quarncli
