#include "quarn/text_template.h"

#include <cctype>

namespace quarn {

// An expression: a key, a text, or a function applied to arguments.
struct Expr {
  enum Kind { KEY, TEXT, CALL } kind = TEXT;
  std::string text;  // KEY: the key; TEXT: the text; CALL: the function
  std::vector<Expr> args;
};

struct Text_template::Node {
  enum Kind { TEXT, PRINT, IF } kind = TEXT;
  std::string text;
  Expr expr;  // PRINT, IF
  std::vector<std::shared_ptr<const Node>> then_body, else_body;
  int line = 1;
};

namespace {

using Node = Text_template::Node;
using Body = std::vector<std::shared_ptr<const Node>>;
using Value = std::variant<std::string, std::vector<std::string>, bool>;

constexpr int MAX_IF_NESTING = 50;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string where(std::string_view name, int line) {
  return "template: " + std::string(name) + ":" + std::to_string(line) + ": ";
}

// Arity of the known functions; -1 when unknown.
int arity(std::string_view fn) {
  if (fn == "join" || fn == "eq" || fn == "ne") return 2;
  if (fn == "not") return 1;
  return -1;
}

// The words of one action's body.
struct Action_parser {
  std::string_view s;
  size_t i = 0;
  std::string error;

  void skip() {
    while (i < s.size() && is_space(s[i])) i++;
  }
  bool done() {
    skip();
    return i >= s.size();
  }
  std::string word() {
    size_t b = i;
    while (i < s.size() && (isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) i++;
    return std::string(s.substr(b, i - b));
  }
  bool quoted(std::string* out) {
    i++;  // the opening quote
    while (i < s.size() && s[i] != '"') {
      char c = s[i++];
      if (c == '\n') return false;
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (i >= s.size()) return false;
      switch (s[i++]) {
        case 'n': out->push_back('\n'); break;
        case 't': out->push_back('\t'); break;
        case 'r': out->push_back('\r'); break;
        case '\\': out->push_back('\\'); break;
        case '"': out->push_back('"'); break;
        default: return false;
      }
    }
    if (i >= s.size()) return false;
    i++;
    return true;
  }
  // One operand: a key or a text (calls only at the head of an action).
  bool operand(Expr* e) {
    skip();
    if (i >= s.size()) return fail("missing argument");
    if (s[i] == '.') {
      i++;
      e->kind = Expr::KEY;
      e->text = word();
      return !e->text.empty() || fail("bad key after \".\"");
    }
    if (s[i] == '"') {
      e->kind = Expr::TEXT;
      return quoted(&e->text) || fail("malformed quoted text");
    }
    return fail("unexpected \"" + std::string(1, s[i]) + "\" in operand");
  }
  bool expression(Expr* e) {
    skip();
    if (i >= s.size()) return fail("missing value for command");
    if (s[i] == '.' || s[i] == '"') return operand(e);
    std::string fn = word();
    if (fn.empty()) return fail("unexpected \"" + std::string(1, s[i]) + "\" in command");
    int n = arity(fn);
    if (n < 0) return fail("function \"" + fn + "\" not defined");
    e->kind = Expr::CALL;
    e->text = fn;
    e->args.resize(static_cast<size_t>(n));
    for (Expr& a : e->args) {
      if (!operand(&a)) return false;
    }
    return true;
  }
  bool fail(std::string m) {
    if (error.empty()) error = std::move(m);
    return false;
  }
};

struct Compiler {
  std::string_view name, text;
  size_t pos = 0;
  int line = 1;
  int depth = 0;  // open {{if}}s
  std::string error;

  void count(std::string_view part) {
    for (char c : part) line += c == '\n';
  }
  bool fail(const std::string& m) {
    error = where(name, line) + m;
    return false;
  }
  // Parses nodes into body until the end of the text (closer "") or until
  // an {{else}} or {{end}} (returned in *closer).
  bool parse(Body* body, std::string* closer) {
    closer->clear();
    while (pos < text.size()) {
      size_t open = text.find("{{", pos);
      if (open == std::string_view::npos) open = text.size();
      if (open > pos) {
        auto n = std::make_shared<Node>();
        n->text = std::string(text.substr(pos, open - pos));
        n->line = line;
        count(n->text);
        body->push_back(n);
      }
      pos = open;
      if (pos == text.size()) break;
      size_t close = text.find("}}", pos + 2);
      if (close == std::string_view::npos) return fail("unclosed action");
      std::string_view action = text.substr(pos + 2, close - pos - 2);
      const int at = line;
      count(action);
      pos = close + 2;
      Action_parser ap;
      ap.s = action;
      ap.skip();
      size_t save = ap.i;
      std::string head = ap.word();
      if ((head == "end" || head == "else") && ap.done()) {
        *closer = head;
        return true;
      }
      auto n = std::make_shared<Node>();
      n->line = at;
      if (head == "if") {
        // Nesting is bounded, so neither compiling nor running a template
        // can exhaust the stack, whatever its text.
        if (depth >= MAX_IF_NESTING) return fail("{{if}} nested too deeply");
        depth++;
        n->kind = Node::IF;
        if (!ap.expression(&n->expr)) return fail(ap.error);
        if (!ap.done()) return fail("unexpected text in action");
        std::string c;
        if (!parse(&n->then_body, &c)) return false;
        if (c == "else") {
          if (!parse(&n->else_body, &c)) return false;
          if (c == "else") return fail("unexpected {{else}}");
        }
        if (c != "end") return fail("unexpected EOF");
        depth--;
      } else {
        ap.i = save;
        n->kind = Node::PRINT;
        if (!ap.expression(&n->expr)) return fail(ap.error);
        if (!ap.done()) return fail("unexpected text in action");
      }
      body->push_back(n);
    }
    return true;
  }
};

struct Executor {
  const Template_record& item;
  std::string_view name;
  std::string error;

  bool fail(int line, const std::string& m) {
    error = where(name, line) + m;
    return false;
  }
  bool text_of(const Value& v, int line, std::string* out, const char* what) {
    if (const auto* s = std::get_if<std::string>(&v)) {
      *out = *s;
      return true;
    }
    if (const auto* b = std::get_if<bool>(&v)) {
      *out = *b ? "true" : "false";
      return true;
    }
    return fail(line, std::string(what) + ": a list where a text is expected");
  }
  bool eval(const Expr& e, int line, Value* out) {
    switch (e.kind) {
      case Expr::TEXT: *out = e.text; return true;
      case Expr::KEY: {
        auto it = item.find(e.text);
        if (it == item.end()) return fail(line, "map has no entry for key \"" + e.text + "\"");
        if (const auto* s = std::get_if<std::string>(&it->second)) {
          *out = *s;
        } else {
          *out = std::get<std::vector<std::string>>(it->second);
        }
        return true;
      }
      case Expr::CALL: break;
    }
    std::vector<Value> a(e.args.size());
    for (size_t k = 0; k < a.size(); k++) {
      if (!eval(e.args[k], line, &a[k])) return false;
    }
    if (e.text == "not") {
      *out = !truth(a[0]);
      return true;
    }
    if (e.text == "join") {
      const auto* l = std::get_if<std::vector<std::string>>(&a[0]);
      if (l == nullptr) return fail(line, "join: the first argument is not a list");
      std::string sep, r;
      if (!text_of(a[1], line, &sep, "join")) return false;
      for (size_t k = 0; k < l->size(); k++) r += (k ? sep : "") + (*l)[k];
      *out = std::move(r);
      return true;
    }
    std::string x, y;  // eq, ne
    if (!text_of(a[0], line, &x, e.text.c_str()) || !text_of(a[1], line, &y, e.text.c_str())) return false;
    *out = e.text == "eq" ? x == y : x != y;
    return true;
  }
  static bool truth(const Value& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return !s->empty();
    if (const auto* l = std::get_if<std::vector<std::string>>(&v)) return !l->empty();
    return std::get<bool>(v);
  }
  bool run(const Body& body, std::string* out) {
    for (const auto& n : body) {
      if (n->kind == Node::TEXT) {
        *out += n->text;
        continue;
      }
      Value v;
      if (!eval(n->expr, n->line, &v)) return false;
      if (n->kind == Node::IF) {
        if (!run(truth(v) ? n->then_body : n->else_body, out)) return false;
      } else {
        std::string s;
        if (!text_of(v, n->line, &s, "print")) return false;
        *out += s;
      }
    }
    return true;
  }
};

}  // namespace

std::pair<std::shared_ptr<const Text_template>, std::string> Compile_text_template(std::string_view name,
                                                                                 std::string_view text) {
  auto t = std::make_shared<Text_template>();
  t->name_ = std::string(name);
  Compiler c;
  c.name = name;
  c.text = text;
  std::string closer;
  if (!c.parse(&t->body_, &closer)) return {nullptr, c.error};
  if (!closer.empty()) return {nullptr, where(name, c.line) + "unexpected {{" + closer + "}}"};
  return {std::move(t), ""};
}

std::pair<std::string, std::string> Text_template::Execute(const Template_record& item) const {
  Executor ex{item, name_, {}};
  std::string out;
  if (!ex.run(body_, &out)) return {{}, ex.error};
  return {std::move(out), ""};
}

}  // namespace quarn
