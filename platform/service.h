// Running the server as a managed service, and managing it.
//
// This system has no service manager of its own, so this file provides one
// with the operations a service program and a service tool need:
//
//   the registry   a directory holding one record per service
//                  ("<name>.service", 0600, replaced atomically), the lock
//                  file ".lock" that orders every change of a record, and,
//                  while a service runs, its control socket
//                  ("<name>.control", 0600) and the file that collects its
//                  standard output and error ("<name>.out", 0600);
//   the tool side  Service_manager and Service_handle: create, describe,
//                  delete, start, send a control, query;
//   the run-time   Is_interactive_session and Run_service: a program
//                  started by Service_handle::Start learns that it runs as a
//                  service, reports its status and receives its controls.
//
// Who may do what (the registry's invariants):
//   1. Only the registry's owner changes it: a registry directory that
//      belongs to another user than the caller (the superuser's excepted)
//      or that its group or others may write is refused by every
//      operation, with the command that makes it private.  So is one
//      whose path another account could change: a directory on the way
//      of another account, or writable by others without its sticky bit,
//      or a link on the way of another account or in a directory that
//      others can write (the rules of invariant 5 for the program).
//   2. Entries are opened without following a link and without waiting:
//      anything but a regular file under an entry's name (a link, a FIFO,
//      a device) is refused, and a record is read up to 64 KiB.
//   3. A record describes the service its file is named after: a record
//      whose name differs from its file name is refused, never acted on.
//   4. The service process never touches the registry.  Start launches the
//      registered command line (split by the quoting rules of
//      Quote_argument) as a new process group, under a small monitor
//      process that keeps the starter's rights: the monitor binds the
//      control socket, records every status the service reports and the
//      end of the process (state stopped, process id 0, exit status),
//      however it ends, and removes a record marked for deletion then.
//      The service itself gets one end of a socket pair from the monitor
//      (its descriptor number in SERVICE_CHANNEL_ENV), over which it
//      reports its status and receives the controls the monitor relays;
//      so a service installed with an account runs as that account with
//      no access to the registry at all.
//   5. Start runs only a program that no account but root, the starter and
//      the service's own can change: each directory from the root to it
//      belongs to one of them and is writable by no other account unless
//      its sticky bit is set, a link on the way belongs to one of them in a
//      directory no other account can write (sticky or not), and the
//      program is a regular file of one of them that no other account can
//      write; one missing in a directory others can write is refused too.
//      Otherwise the start fails, naming the path, its owner and mode, and
//      nothing is run.
//
// Service states, as reported:
//   stopped --Start--> start pending --service reports--> running
//   running --stop control, service reports--> stop pending
//   any --the handler returns, or the process ends--> stopped
// Apart from its states, a service may say once that it is ready (it
// serves: a server listens and takes clients), which may come well after it
// reports running; the record keeps it until the process ends.
// A record whose process and monitor are both gone (dead, or zombies)
// without having recorded it is stopped the next time it is read.
// Service names compare without regard to ASCII case.
#pragma once

#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/perr.h"

namespace platform {

// The registry the tool uses when none is named.
inline constexpr const char* SERVICE_REGISTRY_ENV = "QUARN_SERVICE_REGISTRY";
// Set by the monitor in the service process's environment: the descriptor
// of its end of the control channel.
inline constexpr const char* SERVICE_CHANNEL_ENV = "QUARN_SERVICE_CHANNEL";
// How long the answer to a control waits for the service to settle.
inline constexpr int CONTROL_SETTLE_MS = 5000;

// States.
inline constexpr uint32_t SERVICE_STOPPED = 1;
inline constexpr uint32_t SERVICE_START_PENDING = 2;
inline constexpr uint32_t SERVICE_STOP_PENDING = 3;
inline constexpr uint32_t SERVICE_RUNNING = 4;
inline constexpr uint32_t SERVICE_CONTINUE_PENDING = 5;
inline constexpr uint32_t SERVICE_PAUSE_PENDING = 6;
inline constexpr uint32_t SERVICE_PAUSED = 7;

// Accepted controls (bits).
inline constexpr uint32_t SERVICE_ACCEPT_STOP = 1;
inline constexpr uint32_t SERVICE_ACCEPT_PAUSE_CONTINUE = 2;
inline constexpr uint32_t SERVICE_ACCEPT_SHUTDOWN = 4;

// Control codes.
inline constexpr uint32_t SERVICE_CONTROL_STOP = 1;
inline constexpr uint32_t SERVICE_CONTROL_PAUSE = 2;
inline constexpr uint32_t SERVICE_CONTROL_CONTINUE = 3;
inline constexpr uint32_t SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr uint32_t SERVICE_CONTROL_SHUTDOWN = 5;

// Start types and the error control.
inline constexpr uint32_t SERVICE_AUTO_START = 2;
inline constexpr uint32_t SERVICE_DEMAND_START = 3;
inline constexpr uint32_t SERVICE_ERROR_NORMAL = 1;

struct Service_status {
  uint32_t state = SERVICE_STOPPED;
  uint32_t accepts = 0;
  uint32_t check_point = 0;
  uint32_t wait_hint = 0;
  bool operator==(const Service_status&) const = default;
};

// ---- Command lines ----

// One argument as the command line carries it: unchanged unless it is
// empty or holds a blank, a tab or a double quote; then a double quote
// becomes \" (the backslashes right before it doubled), and an argument
// that is empty or holds a blank or tab is enclosed in double quotes (the
// backslashes at its end doubled).
std::string Quote_argument(std::string_view arg);
// The arguments of a command line: split at blanks and tabs outside double
// quotes; 2n backslashes before a double quote give n backslashes and the
// quote opens or closes, 2n+1 give n backslashes and a literal quote; other
// backslashes are literal; "" inside quotes is a literal quote.  The
// inverse of joining Quote_argument results with blanks.
std::vector<std::string> Split_command_line(std::string_view line);

// ---- The tool side ----

// What a service is created with.
struct Service_config {
  std::string name;
  std::string display_name;
  std::string command_line;
  uint32_t start_type = SERVICE_DEMAND_START;
  uint32_t error_control = SERVICE_ERROR_NORMAL;
  std::string account;  // "" = the account that starts it
};

// A record of the registry, as stored.
struct Service_record {
  Service_config config;
  std::string description;
  Service_status status;
  int64_t pid = 0;        // the running process, 0 when none
  uint64_t pid_start = 0;  // its start time, in clock ticks after boot
  int64_t monitor_pid = 0;  // the monitor that waits for it
  uint64_t monitor_start = 0;
  int64_t exit_status = -1;  // of the last process, -1 before the first end
  bool delete_pending = false;
  // The running process has said that it serves (Report_service_ready).
  bool ready = false;
  // The size of the output file when the running (or last) process began:
  // what it wrote lies after this.
  uint64_t output_from = 0;
};

class Service_handle;

// A connection to the registry in a directory.
class Service_manager {
 public:
  // Opens the registry; a missing directory holds no service, and is made
  // (0700, with its missing parents) by the first Create_service.  A
  // registry that others can change is refused (invariant 1).
  static std::pair<std::unique_ptr<Service_manager>, Perr> Connect(const std::string& dir);
  // The registry used when none is named: $QUARN_SERVICE_REGISTRY, else
  // /var/lib/quarn/services for the superuser, else
  // $XDG_STATE_HOME/quarn/services ($HOME/.local/state when unset).
  static std::string Default_registry();

  const std::string& Dir() const { return dir_; }

  // The service, when it exists; one marked for deletion while it runs can
  // still be queried and stopped.
  std::pair<std::unique_ptr<Service_handle>, Perr> Open_service(const std::string& name);
  // A new service in the state stopped.  An account is an account of the
  // host, switched to at start by the rights of whoever starts the service
  // (root), as a service manager runs its services: no password is taken
  // for it.  Refused when the control socket's path in this registry would
  // be too long for a socket address.
  std::pair<std::unique_ptr<Service_handle>, Perr> Create_service(const Service_config& config);

 private:
  explicit Service_manager(std::string dir) : dir_(std::move(dir)) {}
  std::string dir_;
};

class Service_handle {
 public:
  Service_handle(std::string dir, std::string name) : dir_(std::move(dir)), name_(std::move(name)) {}
  const std::string& Name() const { return name_; }

  Perr Set_description(const std::string& description);
  // Removes a stopped service at once; a running one is marked and goes
  // when its process ends (a second Delete then fails: it is marked).
  Perr Delete();
  // Launches the registered command line; does not wait for the service to
  // report.  Fails when a process of the service still runs.
  Perr Start();
  // The last line that the running (or last) process wrote to its output
  // file, without its line end; "" when it wrote none.  Reads at most the
  // last 4 KiB of the file.
  std::pair<std::string, Perr> Last_output_line();
  // Hands the control to the running service and returns its status once
  // it has settled (a state that is not pending, or the process ended), or
  // after CONTROL_SETTLE_MS, whichever comes first: a service that stops at
  // once answers a stop with the state stopped.
  std::pair<Service_status, Perr> Control(uint32_t code);
  std::pair<Service_status, Perr> Query();
  // The whole record, as stored (for tests and diagnostics).
  std::pair<Service_record, Perr> Record();

 private:
  std::string dir_;
  std::string name_;
};

// ---- The run-time side ----

// False when this process was started by Service_handle::Start: its
// environment names a descriptor that is a socket pair made by its parent,
// the monitor.  True otherwise (a variable inherited by a process started
// by hand does not make it a service); an error when the variable is set
// but names no descriptor.
std::pair<bool, Perr> Is_interactive_session();

// A request the run-time hands to the handler, with the status the handler
// reported last.
struct Change_request {
  uint32_t cmd = 0;
  uint32_t event_type = 0;
  uintptr_t event_data = 0;
  Service_status current_status;
};

// Hands one request at a time from the run-time to the handler: a sender
// waits until the handler has taken its request.
class Change_request_queue {
 public:
  // Waits for the next request.
  Change_request Receive();
  // Hands the request over; false when the handler has not taken it within
  // the time limit (the request is withdrawn).
  bool Send(const Change_request& request, int timeout_ms);
  // The handler has returned: every Send from now on fails at once.
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  bool full_ = false;
  uint64_t sent_ = 0, taken_ = 0;
  Change_request slot_;
};

// Where the handler reports its status; the run-time passes each report on
// to the registry.
class Status_queue {
 public:
  explicit Status_queue(std::function<void(const Service_status&)> report) : report_(std::move(report)) {}
  void Report(const Service_status& status) { report_(status); }

 private:
  std::function<void(const Service_status&)> report_;
};

// The control handler: start arguments, requests in, status out; returns
// whether the exit code is the service's own, and the exit code.
using Service_handler = std::function<std::pair<bool, uint32_t>(
    const std::vector<std::string>& args, Change_request_queue& requests, Status_queue& status)>;

// Tells the service manager that the service serves (a server: it listens
// and takes clients), which the record shows as `ready` until the process
// ends.  Any thread may call it, before or while Run_service runs; it does
// nothing in a process that is not a service.
void Report_service_ready();

// Runs the handler in a thread of its own, passes its status reports to the
// monitor and the monitor's controls to it, until the handler returns; then
// reports the state stopped and returns null.  Fails at once when this
// process was not started by the service manager as the service `name`.
Perr Run_service(const std::string& name, const Service_handler& handler);

}  // namespace platform
