/*
 * Installs, removes, starts, stops and shows services kept in a registry directory. Main reads the
 * flags, settles on one command and one service name, and hands both to the function for that
 * command. Those functions share no state: each connects to the registry anew and reports through
 * a Perr, null for success, which Main logs and turns into exit status 1. Wrong usage ends with
 * status 2, and some bad install parameters end the process at once. Start and stop do not return
 * when the request is accepted, but poll the service until it has taken effect or a time limit has
 * passed.
 */
#include "quarnctl/ctl.h"

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/service.h"
#include "platform/stream.h"
#include "quarn/log.h"
#include "quarn/sprintf.h"
#include "quarncli/flags.h"

namespace quarnctl {

namespace {

using platform::Make_perr;
using platform::Perr;

// How long start waits for the server to listen: a start-up that replays
// the journals of a crash takes its time, and stop waits as long.
constexpr std::chrono::seconds START_WAIT{70};

// The result of the write is dropped on purpose of the cast: output that cannot be written does
// not change the exit status of the command.
void write_fd(int fd, const std::string& s) {
  platform::Fd_stream out(fd);
  (void)out.Write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Ends the process with the same status that Main returns for a failed command, but without the
// "Failed to ..." text that Main puts before a returned error.
[[noreturn]] void fatal(const std::string& text) {
  quarn::Log_line(text);
  platform::Exit_now(1);
}

// The first steps of every command but install: the registry, then the
// service.
struct Opened {
  // Members are destroyed in reverse order, so the service handle goes before the manager that
  // opened it. Keep this order.
  std::unique_ptr<platform::Service_manager> manager;
  std::unique_ptr<platform::Service_handle> service;
};

// Fills o step by step, so after an error it may hold a manager but no service; callers return at
// once in that case. An error of the registry is passed on as it is, one of the service gets the
// service name added.
Perr open_service(const std::string& registry, const std::string& name, Opened& o) {
  auto [m, e] = platform::Service_manager::Connect(registry);
  if (e) return e;
  o.manager = std::move(m);
  auto [s, se] = o.manager->Open_service(name);
  if (se)
    return Make_perr(quarn::Sprintf("Cannot access service %s or service not installed. %s", name,
                                    platform::Perr_text(se)));
  o.service = std::move(s);
  return nullptr;
}

// The ranges are plain ASCII whatever the locale, so bytes of a letter such as é are refused. An
// empty name passes, as the loop does not run; Main has turned it away before.
bool valid_service_name(const std::string& name) {
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Changes ASCII letters only, independent of the locale; install_service uses it to compare the
// start type.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

// Builds the command line stored for the service. Flag and value are quoted together, so that each
// pair stays one argument: name db1 and directory /srv/db1 give -service=db1 and -dir=/srv/db1
// behind the path, plus any quoting.
std::string Service_command_line(const std::string& exepath, const std::string& name, const std::string& dir) {
  return platform::Quote_argument(exepath) + " " + platform::Quote_argument("-service=" + name) + " " +
         platform::Quote_argument("-dir=" + dir);
}

// The numbers are those of the Windows service states. One outside the list gives a text too, so a
// status line can still be printed.
std::string State_name(uint32_t state) {
  switch (state) {
    case 1: return "Stopped";
    case 2: return "StartPending";
    case 3: return "StopPending";
    case 4: return "Running";
    case 5: return "ContinuePending";
    case 6: return "PausePending";
    case 7: return "Paused";
    default: return "<unknown state>";
  }
}

// The angle brackets are part of the messages: a refused stop reads "Cannot <Stop> service: ...".
std::string Control_name(uint32_t code) {
  switch (code) {
    case 1: return "<Stop>";
    case 2: return "<Pause>";
    case 3: return "<Continue>";
    case 4: return "<Interrogate>";
    case 5: return "<Shutdown>";
    default: return "<unknown command>";
  }
}

namespace {

// The usage line of install, and the rest of the usage text: the
// placeholders, the optional flags and the forms of the other commands.
constexpr const char* USAGE_LINE =
    "usage: quarnctl -install -service_name=<service name> -instance_dir=<instance directory> "
    "-exepath=<executable path>\n";
// Printed right behind USAGE_LINE, both after a usage error and at the end of the flag help. The
// leading newline makes the blank line between the two.
constexpr const char* USAGE_FORMS =
    "\n"
    "  <service name>        the name of the service\n"
    "  <instance directory>  the absolute path to the instance directory\n"
    "  <executable path>     the absolute path to the quarn executable (quarn_server)\n"
    "\n"
    "  optional flags:\n"
    "    -description=<description of the service>\n"
    "    -start_type=<manual or automatic (default is manual)>\n"
    "    -account=<account which runs the service>\n"
    "      (no password is asked for: root, who starts the service, runs it as that account)\n"
    "    -registry=<directory of the service registry>\n"
    "\n"
    "quarnctl remove <service name>\n"
    "quarnctl start  <service name>\n"
    "quarnctl stop   <service name>\n"
    "quarnctl status <service name>\n"
    "  (or -remove, -start, -stop, -status with <service name> or -service_name=<service name>)\n";

}  // namespace

// Does not return, and Main relies on that: after a call it goes on as if the condition had been
// met, for instance indexing the positional arguments.
void Print_usage_and_exit(const std::string& message) {
  write_fd(2, message + "\n\n" + USAGE_LINE + USAGE_FORMS);
  platform::Exit_now(2);
}

// All parameters are checked before Create_service, so a refused install leaves no entry for the
// service. Some checks return an error and others end the process through fatal.
Perr install_service(const std::string& registry, const std::string& name, const std::string& exepath,
                     const std::string& description, const std::string& start_type, const std::string& account,
                     const std::string& instance_dir, const std::vector<std::string>& positional) {
  if (!valid_service_name(name))
    return Make_perr("Service name can only contain the characters a..z, A..Z, 0..9 or _");
  // An absent flag and an empty one both arrive as an empty string and mean manual.
  const std::string type = start_type.empty() ? "manual" : start_type;
  // The service name of an install comes from -service_name alone. The form "install db1" ends
  // here as well, since both its words are still in the list.
  if (!positional.empty()) fatal(quarn::Sprintf("Unexpected parameter %s", positional[0]));
  if (exepath.empty()) fatal("Parameter -exepath=<absolute path to executable> is expected.");
  if (!platform::Is_absolute_path(exepath)) fatal("-exepath argument must be an absolute path.");
  if (!platform::Is_absolute_path(instance_dir)) fatal("-instance_dir argument must be an absolute path.");
  if (instance_dir.find(' ') != std::string::npos)
    return Make_perr(quarn::Sprintf("instance_dir \"%s\" cannot contain blank characters.", instance_dir));

  auto [m, e] = platform::Service_manager::Connect(registry);
  if (e) return e;
  // Here success of the open is the failure: it means the name is taken. The handle is dropped at
  // once.
  if (auto [old, oe] = m->Open_service(name); !oe) return Make_perr(quarn::Sprintf("Service %s already exists.", name));

  platform::Service_config c;
  // Case does not matter, so "Automatic" is taken like "automatic".
  const std::string t = lower(type);
  if (t == "manual")
    c.start_type = platform::SERVICE_DEMAND_START;
  else if (t == "automatic")
    c.start_type = platform::SERVICE_AUTO_START;
  else
    return Make_perr("start type must be \"automatic\" or \"manual\"");
  c.name = name;
  c.display_name = name;
  c.command_line = Service_command_line(exepath, name, instance_dir);
  c.error_control = platform::SERVICE_ERROR_NORMAL;
  c.account = account;
  auto [s, ce] = m->Create_service(c);
  if (ce) return ce;
  // The description is set through the handle that Create_service returned, so this can only come
  // after the creation. An empty one is not set at all.
  if (!description.empty())
    if (Perr de = s->Set_description(description)) return de;
  return nullptr;
}

// Asks for no stop first. The error of Delete is returned as it is, since Main adds the command
// and the service name.
Perr remove_service(const std::string& registry, const std::string& name) {
  Opened o;
  if (Perr e = open_service(registry, name, o)) return e;
  return o.service->Delete();
}

// Returns success only when the record of the service says ready. At the time limit the server is
// not stopped; the error says it is still starting and names the command that shows its state.
Perr start_service(const std::string& registry, const std::string& name) {
  Opened o;
  if (Perr e = open_service(registry, name, o)) return e;
  if (Perr e = o.service->Start())
    return Make_perr(quarn::Sprintf("Cannot start service %s: %s", name, platform::Perr_text(e)));
  // The server reports running at once; it serves only once its start-up
  // (journals replayed, catalogue loaded) has ended, and it may end before
  // (its instance in use, a damaged journal): wait for the one or the other.
  const auto deadline = std::chrono::steady_clock::now() + START_WAIT;
  // The record is fetched anew each round, every 50 milliseconds, so a start-up that uses the
  // whole 70 seconds takes up to about 1400 rounds.
  for (;;) {
    auto [rec, re] = o.service->Record();
    if (re) return Make_perr(quarn::Sprintf("Cannot retrieve service status: %s", platform::Perr_text(re)));
    // Looked at before the process id, so a ready service counts as started first of all. An id of
    // 0 without ready means that the process has ended.
    if (rec.ready) return nullptr;
    if (rec.pid == 0) {
      auto [line, le] = o.service->Last_output_line();
      std::string text = quarn::Sprintf("Cannot start service %s: the server ended with exit status %d before it "
                                        "listened",
                                        name, rec.exit_status);
      // The last line is only a help to the reader: le is not looked at, and an empty line adds
      // nothing to the message.
      if (!line.empty()) text += "; its last line: " + line;
      return Make_perr(text);
    }
    // Checked after the record, so the service is looked at once more before the wait is given up.
    if (std::chrono::steady_clock::now() > deadline)
      return Make_perr(quarn::Sprintf("Cannot start service %s: the server does not listen after %d seconds; it is "
                                      "still starting (quarnctl status %s)",
                                      name, static_cast<int64_t>(START_WAIT.count()), name));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Prints one line on standard output, for state 4 of db1 "Service db1 is Running". A stopped
// service is an answer like the others, not an error.
Perr query_service(const std::string& registry, const std::string& name) {
  Opened o;
  if (Perr e = open_service(registry, name, o)) return e;
  auto [st, e] = o.service->Query();
  if (e) return Make_perr(quarn::Sprintf("Cannot query service %s: %s", name, platform::Perr_text(e)));
  write_fd(1, quarn::Sprintf("Service %s is %s\n", name, State_name(st.state)));
  return nullptr;
}

// Sends the control code, then waits for target_state. Control itself returns a first state; if
// that is already the target, the loop is skipped and no query is made.
Perr control_service(const std::string& registry, const std::string& name, uint32_t code, uint32_t target_state) {
  Opened o;
  if (Perr e = open_service(registry, name, o)) return e;
  auto [st, e] = o.service->Control(code);
  if (e) return Make_perr(quarn::Sprintf("Cannot %s service: %s", Control_name(code), platform::Perr_text(e)));
  // The same 70 seconds as START_WAIT, written out again: change both together, as the comment
  // there says that stop waits as long.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(70);
  // One dot for the request and one for each query, a second apart: a stop seen at the third query
  // prints four dots. The newline follows once the target is reached.
  write_fd(1, ".");
  while (st.state != target_state) {
    if (std::chrono::steady_clock::now() > deadline)
      return Make_perr(quarn::Sprintf("Timeout waiting for service to %s.", Control_name(code)));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto [q, qe] = o.service->Query();
    if (qe) return Make_perr(quarn::Sprintf("Cannot retrieve service status: %s", platform::Perr_text(qe)));
    st = q;
    write_fd(1, ".");
  }
  write_fd(1, "\n");
  return nullptr;
}

// Returns 0 for success, 1 for a command that failed and 2 for flags that cannot be parsed.
int Main(const std::vector<std::string>& args) {
  quarn::Set_log_prefix("");
  quarn::Set_log_with_date(true);

  using Kind = quarncli::Flag_set::Kind;
  quarncli::Flag_set flags("quarnctl");
  flags.Define("install", Kind::SWITCH, "false", "command to install the service");
  flags.Define("remove", Kind::SWITCH, "false", "command to remove the service");
  flags.Define("start", Kind::SWITCH, "false", "command to start the service");
  flags.Define("stop", Kind::SWITCH, "false", "command to stop the service");
  flags.Define("status", Kind::SWITCH, "false", "command to display the status of the service");
  flags.Define("service_name", Kind::TEXT, "", "name of the service");
  flags.Define("exepath", Kind::TEXT, "", "absolute path of the service executable");
  flags.Define("description", Kind::TEXT, "", "description of the service");
  flags.Define("start_type", Kind::TEXT, "", "start type of the service \"manual\" or \"automatic\"");
  flags.Define("account", Kind::TEXT, "",
               "account which runs the service (default: the account that starts it); root, who starts it, runs "
               "it as that account, and no password is asked for");
  // Defined only so that parsing lets it through and the check below can answer with the reason.
  flags.Define("password", Kind::TEXT, "",
               "not accepted: -account needs no password (root starts the service as that account)");
  flags.Define("instance_dir", Kind::TEXT, "", "absolute path of the instance directory");
  flags.Define("registry", Kind::TEXT, "",
               "directory of the service registry (default: $QUARN_SERVICE_REGISTRY, else /var/lib/quarn/services for "
               "root, $XDG_STATE_HOME/quarn/services (~/.local/state/quarn/services when unset) for another user)");
  flags.Set_usage_tail(std::string("\n") + USAGE_LINE + USAGE_FORMS);
  if (auto err = flags.Parse(args)) {
    write_fd(2, *err + "\n" + flags.Usage());
    return 2;
  }
  const std::vector<std::string>& positional = flags.Args();

  std::string command;
  int count = 0;
  // If several switches are set, command holds the last of them in this order, but then the count
  // ends the run just below.
  for (const char* c : {"install", "remove", "start", "stop", "status"}) {
    if (flags.Switch(c)) {
      ++count;
      command = c;
    }
  }
  if (count > 1) Print_usage_and_exit("Only one command (-install, remove, start, stop, status) can be specified.");
  std::string name = flags.Text("service_name");
  // Two forms are taken. "-stop db1" sets a switch and leaves one word, used as the name unless
  // -service_name gave one. "stop db1" sets no switch and needs exactly two words, of which the
  // second is the name even if -service_name is given.
  if (count == 1) {
    if (name.empty() && command != "install" && positional.size() == 1) name = positional[0];
  } else {
    if (positional.size() != 2) Print_usage_and_exit("command and service name are expected");
    // Any word gets through here; whether it is a command is found out at the end of the chain
    // below.
    command = positional[0];
    name = positional[1];
  }
  if (name.empty()) Print_usage_and_exit("service name is expected");
  // The account is switched to by root's right, as a service manager does:
  // no password is needed, so none is taken (nor checked, nor kept).  One
  // written here would also be visible to every user of the machine.
  // Written at all, even empty, it is refused: it does not do what its
  // writer meant.
  if (flags.Written("password"))
    Print_usage_and_exit(
        "-password is not accepted: -account needs no password, since root, who starts the service, runs it as that "
        "account");

  // Written tells an absent flag from an empty one, so the default is used only when -registry is
  // not given at all.
  const std::string registry =
      flags.Written("registry") ? flags.Text("registry") : platform::Service_manager::Default_registry();
  Perr e;
  if (command == "stop") {
    e = control_service(registry, name, platform::SERVICE_CONTROL_STOP, platform::SERVICE_STOPPED);
  } else if (command == "start") {
    e = start_service(registry, name);
  } else if (command == "remove") {
    e = remove_service(registry, name);
  } else if (command == "status") {
    e = query_service(registry, name);
  } else if (command == "install") {
    e = install_service(registry, name, flags.Text("exepath"), flags.Text("description"), flags.Text("start_type"),
                        flags.Text("account"), flags.Text("instance_dir"), positional);
  } else {
    // Reached only from the form without a switch, as the switches can set no other names than
    // those handled above.
    Print_usage_and_exit(quarn::Sprintf("invalid command %s", command));
  }
  // The message wraps that of the command, as in "Failed to stop db1: Timeout waiting for service
  // to <Stop>."
  if (e) {
    quarn::Log_line(quarn::Sprintf("Failed to %s %s: %s", command, name, platform::Perr_text(e)));
    return 1;
  }
  return 0;
}

}  // namespace quarnctl
