/*
 * Turns the server's arguments into Server_options and prints the option list, both driven by the
 * single table OPTIONS. Parse_command_line walks the arguments from left to right, looks each name
 * up in the table, and lets set_value convert the text and store it through the row's member
 * pointer. Values are stored as they are met, so a later refusal leaves the earlier ones in the
 * caller's struct. Usage_text walks the same table, so a new row is both parsed and documented.
 */
#include "quarn_server/options.h"

#include <charconv>
#include <string_view>

#include "quarn/sprintf.h"

namespace quarn_server {

namespace {

enum class Kind { SWITCH, TEXT, UINT64 };

// The member pointer that matches the kind must be set: set_value follows it without a null test.
// The other two stay null.
struct Option_def {
  const char* name;
  Kind kind;
  const char* help;
  bool Server_options::*flag = nullptr;
  std::string Server_options::*text = nullptr;
  uint64_t Server_options::*number = nullptr;
};

// Initializers are positional, so a TEXT row passes one nullptr and a UINT64 row two before its
// own member. The order here is the order of the usage text.
const Option_def OPTIONS[] = {
    {"version", Kind::SWITCH, "displays version.", &Server_options::version},
    {"debug", Kind::SWITCH, "displays messages for debugging.", &Server_options::debug},
    {"install", Kind::SWITCH,
     "initializes the instance directory specified by -dir, to make it usable by the database server. -dir, "
     "-server_default_collation, -server_default_language options are mandatory, -listener_address is optional.",
     &Server_options::install},
    {"server_default_collation", Kind::TEXT,
     "server default collation, e.g. en_ci_ai, latin1_general_ci_ai, fr_cs_as, etc. Only allowed with option "
     "-install.",
     nullptr, &Server_options::server_default_collation},
    {"server_default_language", Kind::TEXT,
     "server default language, e.g. en-us, fr-fr, fr-ch, etc. Only allowed with option -install.", nullptr,
     &Server_options::server_default_language},
    {"dir", Kind::TEXT, "instance directory (absolute path), where all data will be stored.", nullptr,
     &Server_options::dir},
    {"listener_address", Kind::TEXT, "listening address, e.g. localhost:7777", nullptr,
     &Server_options::listener_address},
    {"logpath", Kind::TEXT,
     "path of the logging file. If just a filename is given, e.g. \"quarn1.log\", it will be put in the "
     "\"logging\" subdirectory of the instance. Else, an absolute path must be given.",
     nullptr, &Server_options::logpath},
    {"logging_no_date", Kind::SWITCH, "do not output current date and time in log messages.",
     &Server_options::logging_no_date},
    {"global_cache_memory", Kind::UINT64,
     "size of the global cache memory, in MB. If not specified, the value is read from server parameters.",
     nullptr, nullptr, &Server_options::global_cache_memory},
    {"profiler_address", Kind::TEXT, "listening address for the profiler, e.g. localhost:6060", nullptr,
     &Server_options::profiler_address},
    {"service", Kind::TEXT, "Windows service name. It is for internal use only.", nullptr,
     &Server_options::service},
};

// Exact, case-sensitive match; null for an unknown name. The result points into the static table,
// so it stays valid.
const Option_def* find_option(std::string_view name) {
  for (const auto& o : OPTIONS)
    if (name == o.name) return &o;
  return nullptr;
}

Parse_result refuse(std::string message) {
  Parse_result r;
  r.ok = false;
  r.message = std::move(message);
  return r;
}

// Sets the option from its value text; a refusal message, or "".
std::string set_value(const Option_def& o, std::string_view value, Server_options& opts) {
  switch (o.kind) {
    case Kind::SWITCH:
      // Just these four spellings pass: "-debug=TRUE" and "-debug=" are both refused.
      if (value == "true" || value == "1") {
        opts.*o.flag = true;
      } else if (value == "false" || value == "0") {
        opts.*o.flag = false;
      } else {
        return quarn::Sprintf("invalid boolean value %q for -%s: parse error", value, o.name);
      }
      return "";
    case Kind::TEXT:
      // An empty value is accepted, so "-dir=" leaves the same empty string as not giving the
      // option.
      opts.*o.text = std::string(value);
      return "";
    case Kind::UINT64: {
      uint64_t v = 0;
      const char* end = value.data() + value.size();
      // from_chars skips no blanks and takes no sign here, and it stops at the first non-digit:
      // "12x" leaves p on the x, which the test against end catches.
      auto [p, ec] = std::from_chars(value.data(), end, v);
      if (value.empty() || ec == std::errc::result_out_of_range)
        return quarn::Sprintf("invalid value %q for option -%s: value out of range", value, o.name);
      if (ec != std::errc() || p != end)
        return quarn::Sprintf("invalid value %q for option -%s: parse error", value, o.name);
      // The member pointer singles out the one option with this bound. 17592186044415 MB passes;
      // one more would make 2^64 bytes.
      if (o.number == &Server_options::global_cache_memory && v > GLOBAL_CACHE_MEMORY_MAX_MB)
        return quarn::Sprintf("invalid value %q for option -%s: the size in bytes would overflow (at most %d MB)",
                              value, o.name, GLOBAL_CACHE_MEMORY_MAX_MB);
      // Stored only after every check, so a refused number leaves the field as it was.
      opts.*o.number = v;
      return "";
    }
  }
  return "";
}

}  // namespace

// An option given twice keeps its last value.
Parse_result Parse_command_line(const std::vector<std::string>& args, Server_options& opts) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    // An empty argument or a lone "-" counts as a non-option too.
    if (a.size() < 2 || a[0] != '-') break;  // the first non-option ends the options
    size_t dashes = (a[1] == '-') ? 2 : 1;
    if (dashes == 2 && a.size() == 2) break;  // "--"
    std::string_view body = a.substr(dashes);
    // Refuses forms such as "---debug" and "-=x", which hold no usable name.
    if (body.empty() || body[0] == '-' || body[0] == '=')
      return refuse(quarn::Sprintf("bad option syntax: %s", a));
    std::string_view name = body;
    std::string_view value;
    bool has_value = false;
    // Splits at the first "=", so "-dir=/a=b" gives the value "/a=b".
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      has_value = true;
    }
    // Tested before the table, which has no row for help. It ends parsing at once, but a bad
    // option further left is refused first.
    if (name == "h" || name == "help") {
      Parse_result r;
      r.ok = false;
      r.help = true;
      return r;
    }
    const Option_def* o = find_option(name);
    if (o == nullptr) return refuse(quarn::Sprintf("option provided but not defined: -%s", name));
    // A bare switch never takes the next argument: in "-debug false -dir /x", debug becomes true,
    // "false" ends the options and -dir is ignored.
    if (o->kind == Kind::SWITCH && !has_value) {
      opts.*o->flag = true;
      continue;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) return refuse(quarn::Sprintf("option needs an argument: -%s", name));
      // The next argument is taken whatever it looks like, so "-dir -debug" sets dir to "-debug".
      // Advancing i keeps it from being parsed as an option.
      value = args[++i];
    }
    if (std::string m = set_value(*o, value, opts); !m.empty()) return refuse(std::move(m));
  }
  return Parse_result{};
}

std::string Usage_text(const std::string& program) {
  std::string s = quarn::Sprintf("Usage of %s:\n", program);
  for (const auto& o : OPTIONS) {
    s += "  -";
    s += o.name;
    if (o.kind == Kind::TEXT) s += " string";
    if (o.kind == Kind::UINT64) s += " uint";
    s += "\n    \t";
    s += o.help;
    s += "\n";
  }
  return s;
}

}  // namespace quarn_server
