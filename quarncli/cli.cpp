// The client program's entry (see cli.h).
#include "quarncli/cli.h"

#include <cstdlib>
#include <new>
#include <system_error>

#include "platform/host_port.h"
#include "quarn/panic.h"
#include "quarn/sprintf.h"
#include "quarncli/output.h"
#include "quarncli/run.h"
#include "quarncli/terminal.h"

namespace quarncli {

namespace {

using K = Flag_set::Kind;

// Works on its own copy and touches ASCII capitals only: 'S' (83) becomes 83 - 65 + 97 = 115, 's'.
// Bytes of 128 and up, as in UTF-8 letters outside ASCII, pass through unchanged.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Copies the value of one option written on the command line into its
// Config field; options without a field are passed over.
void Override(Config& cfg, const Flag_set& flags, const std::string& name) {
  auto& p = cfg.Presentation;
  // The value is looked up under the spelling that was written, since "server" and "S" are
  // separate flags. If both are written, the one Written_names yields later wins.
  if (name == "server" || name == "S") {
    cfg.Remote_server.Address = flags.Text(name);
  } else if (name == "login" || name == "U") {
    cfg.Login.Login_name = flags.Text(name);
  } else if (name == "password" || name == "P") {
    cfg.Login.Password = flags.Text(name);
  } else if (name == "database" || name == "d") {
    cfg.Login.Default_database = flags.Text(name);
  } else if (name == "null") {
    p.Null_string = flags.Text(name);
  } else if (name == "width") {
    p.Width_limit = flags.Integer(name);
  } else if (name == "fracsec") {
    p.Fractional_second = flags.Integer(name);
  } else if (name == "print_mode") {
    p.Print_mode = flags.Integer(name);
  } else if (name == "err_level") {
    p.Error_level = flags.Integer(name);
  } else if (name == "err_wrap") {
    p.Error_wrap = flags.Switch(name);
  } else if (name == "encoding") {
    p.File_encoding = flags.Text(name);
  } else if (name == "color") {
    p.Color = flags.Switch(name);
  } else if (name == "keepalive_interval") {
    cfg.Internal.Keepalive_interval = flags.Integer(name);
  } else if (name == "config" || name == "noconfig" || name == "concurrent" || name == "v" ||
             name == "Q" || name == "config_model" || name == "showtree" || name == "t" ||
             name == "no_cf" || name == "noexec") {
    // no configuration field
  } else {
    // An option added to Define_options must also get a branch above, either with its field or in
    // the list without one; otherwise writing it on the command line ends up here.
    quarn::Panic("unknown flag: " + name);
  }
}

}  // namespace

// Builds the flag table that Main parses into and Make_plan reads. For options that have a Config
// field, the defaults given here never reach the Config, because Override runs only for names that
// were written. With width_limit = 50 in the file and no -width, the limit stays 50 although the
// flag's own default is 30.
Flag_set Define_options() {
  Flag_set f("quarncli");
  // The empty default is passed on as it is; Read_configuration_file takes an empty name to mean
  // DEFAULT_CONFIG_NAME.
  f.Define("config", K::TEXT, "",
           quarn::Sprintf("if this flag is not set, it is \"%s\". If argument is a relative path and "
                          "config file is not found, home dir is searched.",
                          std::string(DEFAULT_CONFIG_NAME)));
  f.Define("noconfig", K::SWITCH, "false", "no configuration file is loaded. Override \"config\" flag");
  f.Define("concurrent", K::SWITCH, "false",
           "for 'sa' only: run files concurrently, creating one connection per file");
  f.Define("v", K::SWITCH, "false", "verbose");
  f.Define("Q", K::TEXT, "", "query string");
  f.Define("config_model", K::SWITCH, "false",
           "prints a model configuration file for quarncli client: quarncli -config_model > "
           "~/quarncli.conf; chmod 600 ~/quarncli.conf");
  // Taken from the built-in settings so that the default listed for both spellings follows the one
  // used under -noconfig.
  const std::string address = g_cfg_default.Remote_server.Address;
  f.Define("server", K::TEXT, address, "server[:port]");
  f.Define("S", K::TEXT, address, "shortcut for \"server\"");
  f.Define("login", K::TEXT, "", "login");
  f.Define("U", K::TEXT, "", "shortcut for \"login\"");
  f.Define("password", K::TEXT, "", "password");
  f.Define("P", K::TEXT, "", "shortcut for \"password\"");
  f.Define("database", K::TEXT, "", "database");
  f.Define("d", K::TEXT, "", "shortcut for \"database\"");
  f.Define("null", K::TEXT, "NULL", "string displayed by SELECT for NULL values");
  f.Define("width", K::INTEGER, "30", "column width for VARBINARY and VARCHAR only");
  f.Define("fracsec", K::INTEGER, "3", "number of fractional second digits, for TIME and DATETIME only");
  f.Define("print_mode", K::INTEGER, "0",
           "PRINT mode for multiple values. 0: normal mode, 1: column aligned");
  f.Define("err_level", K::INTEGER, "0",
           "0: normal error display, 1: more error info, 2: also print stacktrace");
  f.Define("err_wrap", K::SWITCH, "false", "if true, error message is printed in a new line");
  f.Define("encoding", K::TEXT, "utf-8",
           "file encoding, e.g. iso8859-1, cp1252. See https://encoding.spec.whatwg.org/#names-and-labels");
  f.Define("color", K::SWITCH, "false", "errors are displayed in red");
  f.Define("keepalive_interval", K::INTEGER, "20", "keepalive messages sending rate, in seconds");
  f.Define("showtree", K::SWITCH, "false", "show AST tree for debugging");
  f.Define("t", K::SWITCH, "false", "shortcut for \"showtree\"");
  f.Define("no_cf", K::SWITCH, "false", "for 'sa' only: disable constant folding for debugging");
  f.Define("noexec", K::SWITCH, "false", "batches are compiled, but not run");
  f.Set_usage_tail(
      "\n"
      "Arguments:\n"
      "  quarncli [options] <script file> [<script file> ...]\n"
      "    \truns each file in turn in one session (-concurrent: each in a session of its own),\n"
      "    \tcut into batches at the lines GO [count], EXIT and QUIT\n"
      "  quarncli [options] -Q <query text>\n"
      "    \truns the text as one script\n"
      "  for example: quarncli -S 127.0.0.1:7777 -U sa -d shop shop.sql\n");
  return f;
}

Plan Make_plan(const Flag_set& flags) {
  Plan plan;
  plan.files = flags.Args();
  plan.query = flags.Text("Q");
  plan.concurrent = flags.Switch("concurrent");
  // The two spellings are separate switches, so either one turns the option on. Override passes
  // them over because the result lives in the plan's options, not in the Config.
  plan.options.Showtree = flags.Switch("showtree") || flags.Switch("t");
  plan.options.No_cf = flags.Switch("no_cf");
  plan.options.No_exec = flags.Switch("noexec");

  // Together with the next check this leaves exactly one source of work, files or query text,
  // which Main relies on when it picks the run mode. Both come before the configuration file is
  // opened.
  if (plan.files.empty() && plan.query.empty()) Fatal("no filename passed as argument.");
  if (!plan.files.empty() && !plan.query.empty()) {
    Fatal("query string cannot be passed with filename arguments.");
  }

  // Tested first, so a -config written beside -noconfig is not even read. The environment's
  // password and the written options still apply on top of the defaults.
  if (flags.Switch("noconfig")) {
    Verboseln("no config file has been loaded");
    plan.cfg = g_cfg_default;
  } else {
    auto [cfg, err] = Read_configuration_file(flags.Text("config"));
    // Must come before the dereference below: on failure the returned pointer is null. A default
    // file found in neither place is no failure and yields the built-in settings.
    if (err) Fatal(platform::Perr_text(err));
    plan.cfg = *cfg;
  }

  // The environment's password replaces the file's; a password written on
  // the command line replaces both, but other users can read it there.
  if (const char* pw = std::getenv("QUARN_PASSWORD"); pw && *pw) plan.cfg.Login.Password = pw;
  // Runs last so that the command line wins over file and environment. An empty value counts too:
  // -P "" clears a password set earlier, and Main then does not prompt, as the flag was written.
  for (const auto& name : flags.Written_names()) Override(plan.cfg, flags, name);
  if (flags.Written("password") || flags.Written("P")) {
    Log_entry("warning: a password on the command line can be seen by other users of this machine; "
              "set QUARN_PASSWORD or answer the prompt instead");
  }

  // A host without a port ("127.0.0.1", "[::1]", "localhost", or nothing
  // at all) gets the server's default port.
  auto& address = plan.cfg.Remote_server.Address;
  // A copy, because address refers to the Config field that the next line overwrites; the error
  // message can then quote what the user gave, without the added port.
  const std::string written = address;
  address = platform::With_default_port(address, DEFAULT_PORT);
  // From the command line or the configuration file: refused before any
  // connection, rather than dialled at a port taken modulo 65536.
  if (auto [hp, e] = platform::Parse_host_port(address); e)
    Fatal(quarn::Sprintf("server address %q: %s.", written, platform::Perr_text(e)));
  // Has to precede the 'sa' test below, so that -U SA passes it. The password keeps its case.
  plan.cfg.Login.Login_name = Lower(plan.cfg.Login.Login_name);
  plan.cfg.Login.Default_database = Lower(plan.cfg.Login.Default_database);

  if ((plan.options.No_cf || plan.concurrent) && plan.cfg.Login.Login_name != "sa") {
    Fatal("\"no_cf\", \"concurrent\" options can only be set by 'sa'");
  }
  Verbosef("connection address: \"%s\", login: \"%s\", database: \"%s\"", address,
           plan.cfg.Login.Login_name, plan.cfg.Login.Default_database);
  // Sees the text as the shell left it, so a $ that survived, for instance inside single quotes,
  // is refused as well. Script files are not checked for it.
  if (plan.query.find('$') != std::string::npos) {
    Fatal("The symbol $ is not allowed in query string, because bash will expand it as a bash "
          "variable if you forget to escape it.");
  }
  return plan;
}

int Main(const std::vector<std::string>& args) {
  Flag_set flags = Define_options();
  // A returned value is the error text; status 2 is kept for this case, while Fatal ends with 1.
  if (auto err = flags.Parse(args)) {
    Err_write(*err + "\n" + flags.Usage());
    return 2;
  }
  // Set before Make_plan, which already writes verbose messages while it loads the configuration.
  verbose.store(flags.Switch("v"));
  // Answered before Make_plan, which would refuse a command line without files or query and could
  // fail on an existing configuration file.
  if (flags.Switch("config_model")) {
    Out_write(Config_model() + "\n");
    return 0;
  }
  Plan plan = Make_plan(flags);

  // No password from the file, the environment or the command line: ask
  // for one when a person sits at the terminal.
  if (plan.cfg.Login.Password.empty() && !flags.Written("password") && !flags.Written("P") &&
      Stdin_is_terminal()) {
    auto pw = Read_password_no_echo(quarn::Sprintf("Password for %s: ", plan.cfg.Login.Login_name));
    // When no password could be read the field stays empty and the run goes on with it.
    if (pw) plan.cfg.Login.Password = *pw;
  }

  // Memory or a thread that the host refuses ends the run with its line,
  // once what the run held is given back (On_terminate takes the others).
  try {
    // The query is tested first, so -concurrent has no effect on a -Q run, though Make_plan still
    // demands 'sa' for it.
    if (!plan.query.empty()) return Run_query_mode(plan.cfg, plan.options, plan.query);
    if (plan.concurrent) return Run_concurrent_mode(plan.cfg, plan.options, plan.files);
    return Run_sequential_mode(plan.cfg, plan.options, plan.files);
  } catch (const std::bad_alloc&) {
    Fatal(MEMORY_RAN_OUT_TEXT);
  } catch (const std::system_error& e) {
    // This is the code std::thread reports when the system cannot start another thread. Other
    // system errors are rethrown unchanged, so they are not mislabelled as a refused thread.
    if (e.code() != std::errc::resource_unavailable_try_again) throw;
    Fatal(std::string(THREAD_REFUSED_TEXT) + e.what() + ". ---");
  }
}

}  // namespace quarncli
