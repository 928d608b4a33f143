// The command-line option parser of the client (see flags.h).
#include "quarncli/flags.h"

#include <algorithm>
#include <charconv>

#include "quarn/panic.h"
#include "quarn/sprintf.h"

namespace quarncli {

std::optional<bool> Parse_switch_value(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

// std::from_chars takes a minus sign but no plus, so one leading plus comes off first: "+15" gives
// 15. The end check refuses "12x", and a number beyond int64_t gives nothing instead of a clamped
// value.
std::optional<int64_t> Parse_integer_value(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty() || (digits[0] == '-' && digits.size() == 1)) return std::nullopt;
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return v;
}

void Flag_set::Define(std::string name, Kind kind, std::string listed_default, std::string help) {
  // The value starts as the listed default, so Get answers before Parse and for options not
  // written. Adding an entry may move the others, so no reference from Get may be kept across a
  // Define.
  Flag f{std::move(name), kind, listed_default, std::move(help), listed_default, false};
  flags_.push_back(std::move(f));
}

Flag_set::Flag* Flag_set::Find(std::string_view name) {
  for (auto& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

const Flag_set::Flag& Flag_set::Get(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f.name == name) return f;
  }
  // Only the program's own code asks by a fixed name, so an unknown one is a programming error;
  // names typed by the user go through Find and get a message.
  quarn::Panic(quarn::Sprintf("unknown flag: %s", std::string(name)));
}

int64_t Flag_set::Integer(std::string_view name) const {
  auto v = Parse_integer_value(Get(name).value);
  return v ? *v : 0;
}

bool Flag_set::Switch(std::string_view name) const {
  auto v = Parse_switch_value(Get(name).value);
  return v && *v;
}

std::optional<std::string> Flag_set::Parse(const std::vector<std::string>& args) {
  size_t i = 0;
  while (i < args.size()) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') break;  // "-" alone is an argument too
    size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) {  // "--" ends the options
      i++;
      break;
    }
    std::string_view body = std::string_view(a).substr(dashes);
    if (body.empty() || body[0] == '-' || body[0] == '=') return "bad flag syntax: " + a;
    i++;
    std::string name(body);
    std::optional<std::string> value;
    // Only the first "=" splits: "-Q=a=b" gives the name Q and the value "a=b". "-Q=" gives an
    // empty value that counts as present, so the next argument is not taken.
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      name = std::string(body.substr(0, eq));
      value = std::string(body.substr(eq + 1));
    }
    Flag* f = Find(name);
    if (!f) {
      // Checked after the lookup, so a defined option named h or help would win.
      if (name == "help" || name == "h") return "help requested";
      return "flag provided but not defined: -" + name;
    }
    if (f->kind == Kind::SWITCH) {
      if (value) {
        if (!Parse_switch_value(*value)) {
          return quarn::Sprintf("invalid boolean value %q for -%s: parse error", *value, name);
        }
      } else {
        // The next argument is left alone: in "-v false", "false" becomes the first positional
        // argument and ends the options.
        value = "true";
      }
    } else {
      if (!value) {
        if (i >= args.size()) return "flag needs an argument: -" + name;
        // Taken as it stands, even with a leading dash.
        value = args[i++];
      }
      if (f->kind == Kind::INTEGER && !Parse_integer_value(*value)) {
        return quarn::Sprintf("invalid value %q for flag -%s: parse error", *value, name);
      }
    }
    // Stored only once checked, which Integer and Switch rely on. When a later option fails, the
    // earlier ones stay stored.
    f->value = *value;
    f->written = true;
  }
  args_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return std::nullopt;
}

std::string Flag_set::Usage() const {
  std::string out = "Usage of " + program_ + ":\n";
  for (const auto& f : flags_) {
    out += "  -" + f.name;
    if (f.kind == Kind::TEXT) out += " string";
    if (f.kind == Kind::INTEGER) out += " int";
    out += "\n    \t" + f.help;
    // Empty, false and 0 defaults are left out of the usage text.
    bool zero = f.listed_default.empty() || f.listed_default == "false" || f.listed_default == "0";
    if (!zero) {
      if (f.kind == Kind::TEXT) {
        out += quarn::Sprintf(" (default %q)", f.listed_default);
      } else {
        out += " (default " + f.listed_default + ")";
      }
    }
    out += '\n';
  }
  return out + tail_;
}

std::vector<std::string> Flag_set::Written_names() const {
  std::vector<std::string> names;
  for (const auto& f : flags_) {
    if (f.written) names.push_back(f.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quarncli
