#include "quarn/text_template.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "quarn/sprintf.h"
#include "quarn/utf8.h"

namespace quarn {

namespace {

// ---- Compiled form ----

struct Pipeline;

// An operand: a value, or the head of a command (a function's name).
struct Operand {
  enum Kind { DOT, VAR, TEXT, INT, BOOL, FUNC, PIPE } kind = DOT;
  std::string text;                 // VAR: the name with "$"; TEXT; FUNC: the name
  int64_t number = 0;               // INT, BOOL
  std::vector<std::string> fields;  // DOT, VAR: the ".key"s that follow
  std::shared_ptr<Pipeline> pipe;   // PIPE
};

struct Command {
  std::vector<Operand> args;  // args[0] is the function or the operand
};

struct Pipeline {
  std::vector<std::string> decl;  // variables declared or assigned
  bool assign = false;            // "=" rather than ":="
  std::vector<Command> cmds;
};

}  // namespace

struct Text_template::Node {
  enum Kind { TEXT, PRINT, IF, RANGE, WITH } kind = TEXT;
  std::string text;
  Pipeline pipe;
  std::vector<std::shared_ptr<const Node>> then_body, else_body;
  int line = 1;
};

namespace {

using Node = Text_template::Node;
using Body = std::vector<std::shared_ptr<const Node>>;

std::string where(std::string_view name, int line) {
  return "template: " + std::string(name) + ":" + std::to_string(line) + ": ";
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_word(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Least and most arguments of each function; false for an unknown name.
bool arity(std::string_view fn, int* least, int* most) {
  struct F {
    std::string_view name;
    int least, most;
  };
  static const F table[] = {{"join", 2, 2}, {"eq", 2, 1000}, {"ne", 2, 2},      {"lt", 2, 2},      {"le", 2, 2},
                            {"gt", 2, 2},   {"ge", 2, 2},    {"and", 1, 1000},  {"or", 1, 1000},   {"not", 1, 1},
                            {"len", 1, 1},  {"index", 1, 1000}, {"print", 0, 1000}, {"printf", 1, 1000},
                            {"println", 0, 1000}};
  for (const F& f : table) {
    if (f.name == fn) {
      *least = f.least;
      *most = f.most;
      return true;
    }
  }
  return false;
}

// ---- Action tokens ----

struct Token {
  enum Kind { END, WORD, FIELD, DOT, VAR, TEXT, INT, LPAREN, RPAREN, PIPE, DECLARE, ASSIGN, COMMA } kind = END;
  std::string text;
  int64_t number = 0;
  bool spaced = false;  // white space before it
};

// Reads the tokens of one action's body (the text between the braces).
struct Lexer {
  std::string_view s;
  size_t i = 0;
  std::string error;

  bool fail(std::string m) {
    if (error.empty()) error = std::move(m);
    return false;
  }
  bool quoted(std::string* out) {
    const char q = s[i++];
    while (i < s.size() && s[i] != q) {
      char c = s[i++];
      if (q == '`') {
        out->push_back(c);
        continue;
      }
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
        case '\'': out->push_back('\''); break;
        default: return false;
      }
    }
    if (i >= s.size()) return false;
    i++;
    return true;
  }
  std::string word() {
    size_t b = i;
    while (i < s.size() && is_word(s[i])) i++;
    return std::string(s.substr(b, i - b));
  }
  bool next(std::vector<Token>* out) {
    while (true) {
      const size_t at = i;
      while (i < s.size() && is_space(s[i])) i++;
      if (i >= s.size()) {
        out->push_back({});
        return true;
      }
      Token t;
      t.spaced = i > at || out->empty();
      const char c = s[i];
      if (c == '"' || c == '`') {
        t.kind = Token::TEXT;
        if (!quoted(&t.text)) return fail("malformed quoted text");
      } else if (c == '.') {
        i++;
        if (i < s.size() && is_word(s[i])) {
          t.kind = Token::FIELD;
          t.text = word();
          if (isdigit(static_cast<unsigned char>(t.text[0]))) return fail("bad key after \".\"");
        } else {
          t.kind = Token::DOT;
        }
      } else if (c == '$') {
        i++;
        t.kind = Token::VAR;
        t.text = "$" + word();
      } else if (isdigit(static_cast<unsigned char>(c)) ||
                 (c == '-' && i + 1 < s.size() && isdigit(static_cast<unsigned char>(s[i + 1])))) {
        size_t b = i++;
        while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) i++;
        if (i < s.size() && is_word(s[i])) return fail("bad number syntax");
        t.kind = Token::INT;
        std::string digits(s.substr(b, i - b));
        errno = 0;
        t.number = std::strtoll(digits.c_str(), nullptr, 10);
        if (errno == ERANGE) return fail("number out of range: " + digits);
      } else if (is_word(c)) {
        t.kind = Token::WORD;
        t.text = word();
      } else if (c == '(') {
        i++;
        t.kind = Token::LPAREN;
      } else if (c == ')') {
        i++;
        t.kind = Token::RPAREN;
      } else if (c == '|') {
        i++;
        t.kind = Token::PIPE;
      } else if (c == ',') {
        i++;
        t.kind = Token::COMMA;
      } else if (c == ':' && i + 1 < s.size() && s[i + 1] == '=') {
        i += 2;
        t.kind = Token::DECLARE;
      } else if (c == '=') {
        i++;
        t.kind = Token::ASSIGN;
      } else {
        return fail("unexpected \"" + std::string(1, c) + "\" in action");
      }
      out->push_back(std::move(t));
    }
  }
};

// ---- Compiler ----

struct Compiler {
  std::string_view name, text;
  size_t pos = 0;
  int line = 1;
  int depth = 0;  // open control structures and parentheses
  std::string error;
  std::vector<std::string> vars{"$"};  // in scope

  // The tokens of the current action.
  std::vector<Token> toks;
  size_t k = 0;

  bool fail(const std::string& m) {
    if (error.empty()) error = where(name, line) + m;
    return false;
  }
  const Token& peek() const { return toks[k]; }
  bool known(const std::string& v) const {
    for (const auto& x : vars)
      if (x == v) return true;
    return false;
  }

  bool operand(Operand* o) {
    const Token& t = toks[k];
    switch (t.kind) {
      case Token::DOT: o->kind = Operand::DOT; k++; break;
      case Token::FIELD:  // the fields below
        o->kind = Operand::DOT;
        o->fields.push_back(toks[k++].text);
        break;
      case Token::VAR:
        if (!known(t.text)) return fail("undefined variable \"" + t.text + "\"");
        o->kind = Operand::VAR;
        o->text = t.text;
        k++;
        break;
      case Token::TEXT: o->kind = Operand::TEXT; o->text = t.text; k++; return true;
      case Token::INT: o->kind = Operand::INT; o->number = t.number; k++; return true;
      case Token::WORD:
        if (t.text == "true" || t.text == "false") {
          o->kind = Operand::BOOL;
          o->number = t.text == "true";
          k++;
          return true;
        }
      {
        int least = 0, most = 0;
        if (arity(t.text, &least, &most))
          return fail("function \"" + t.text + "\" as an argument needs parentheses");
        return fail("function \"" + t.text + "\" not defined");
      }
      case Token::LPAREN: {
        k++;
        if (++depth > TEMPLATE_MAX_NESTING) return fail("parentheses nested too deeply");
        o->kind = Operand::PIPE;
        o->pipe = std::make_shared<Pipeline>();
        if (!pipeline(o->pipe.get(), false)) return false;
        if (peek().kind != Token::RPAREN) return fail("unclosed left paren");
        k++;
        depth--;
        break;
      }
      default: return fail("missing value for command");
    }
    while (peek().kind == Token::FIELD && !peek().spaced) o->fields.push_back(toks[k++].text);
    return true;
  }
  // One command: a function and its operands, or one operand.
  bool command(Command* c, bool piped) {
    const Token& t = peek();
    if (t.kind == Token::WORD && t.text != "true" && t.text != "false") {
      int least = 0, most = 0;
      if (!arity(t.text, &least, &most)) return fail("function \"" + t.text + "\" not defined");
      Operand f;
      f.kind = Operand::FUNC;
      f.text = t.text;
      k++;
      c->args.push_back(std::move(f));
      while (is_operand_start(peek().kind)) {
        Operand o;
        if (!operand(&o)) return false;
        c->args.push_back(std::move(o));
      }
      const int n = static_cast<int>(c->args.size()) - 1 + (piped ? 1 : 0);
      if (n < least || n > most)
        return fail("wrong number of args for " + c->args[0].text + ": want " + std::to_string(least) +
                    (most > least ? " or more" : "") + " got " + std::to_string(n));
      return true;
    }
    if (!is_operand_start(t.kind)) return fail("missing value for command");
    Operand o;
    if (!operand(&o)) return false;
    c->args.push_back(std::move(o));
    if (is_operand_start(peek().kind)) return fail("can't give argument to non-function");
    if (piped) return fail("can't give argument to non-function");
    return true;
  }
  static bool is_operand_start(Token::Kind k) {
    return k == Token::DOT || k == Token::FIELD || k == Token::VAR || k == Token::TEXT || k == Token::INT ||
           k == Token::WORD || k == Token::LPAREN;
  }
  // [$a[, $b] := | $a =] command [| command]..
  bool pipeline(Pipeline* p, bool allow_decl, bool two_vars = false) {
    if (allow_decl && peek().kind == Token::VAR) {
      size_t save = k;
      std::vector<std::string> names{toks[k].text};
      k++;
      if (two_vars && peek().kind == Token::COMMA && toks[k + 1].kind == Token::VAR) {
        names.push_back(toks[k + 1].text);
        k += 2;
      }
      if (peek().kind == Token::DECLARE) {
        k++;
        p->decl = names;
      } else if (peek().kind == Token::ASSIGN && names.size() == 1) {
        if (!known(names[0])) return fail("undefined variable \"" + names[0] + "\"");
        k++;
        p->decl = names;
        p->assign = true;
      } else {
        k = save;
      }
    }
    while (true) {
      Command c;
      if (!command(&c, !p->cmds.empty())) return false;
      p->cmds.push_back(std::move(c));
      if (peek().kind != Token::PIPE) break;
      k++;
    }
    return true;
  }
  // Declared names enter scope after the pipeline that declares them.
  void declare(const Pipeline& p) {
    if (p.assign) return;
    for (const auto& v : p.decl) vars.push_back(v);
  }

  void count(std::string_view part) {
    for (char c : part) line += c == '\n';
  }

  // The next action: its body, with the trim markers noted.  False at the
  // end of the text.
  bool next_action(Body* body, std::string_view* action, bool* trim_after) {
    size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) open = text.size();
    std::string_view before = text.substr(pos, open - pos);
    bool trim_before = open + 2 < text.size() && text[open + 2] == '-' && open + 3 < text.size() &&
                       is_space(text[open + 3]);
    std::string lead(before);
    if (trim_before) {
      while (!lead.empty() && is_space(lead.back())) lead.pop_back();
    }
    if (!lead.empty()) {
      auto n = std::make_shared<Node>();
      n->text = lead;
      n->line = line;
      body->push_back(n);
    }
    count(before);
    pos = open;
    if (pos >= text.size()) return false;
    size_t b = pos + 2 + (trim_before ? 2 : 0);
    // The closing braces outside quoted texts.
    size_t e = b;
    char q = 0;
    while (e < text.size()) {
      const char c = text[e];
      if (q != 0) {
        if (c == '\\' && q == '"' && e + 1 < text.size()) {
          e += 2;
          continue;
        }
        if (c == q) q = 0;
      } else if (c == '"' || c == '`') {
        q = c;
      } else if (c == '}' && e + 1 < text.size() && text[e + 1] == '}') {
        break;
      } else if (c == '/' && e + 1 < text.size() && text[e + 1] == '*') {
        size_t end = text.find("*/", e + 2);
        if (end == std::string_view::npos) {
          e = text.size();
          break;
        }
        e = end + 2;
        continue;
      }
      e++;
    }
    if (e >= text.size()) {
      error = where(name, line) + "unclosed action";
      return false;
    }
    size_t body_end = e;
    *trim_after = body_end >= b + 2 && text[body_end - 1] == '-' && is_space(text[body_end - 2]);
    if (*trim_after) body_end -= 2;
    *action = text.substr(b, body_end > b ? body_end - b : 0);
    pos = e + 2;
    return true;
  }
  void trim_following() {
    while (pos < text.size() && is_space(text[pos])) {
      line += text[pos] == '\n';
      pos++;
    }
  }

  // Parses into body until the end of the text (closer "") or until
  // {{else}}, {{else if ..}} or {{end}} (returned in *closer; for "else
  // if" the tokens of the condition stay in toks from k).
  bool parse(Body* body, std::string* closer) {
    closer->clear();
    while (true) {
      std::string_view action;
      bool trim_after = false;
      if (!next_action(body, &action, &trim_after)) return error.empty();
      const int at = line;
      count(action);
      const int after = line;
      line = at;
      if (trim_after) trim_following();
      std::string_view a = action;
      while (!a.empty() && is_space(a.front())) a.remove_prefix(1);
      while (!a.empty() && is_space(a.back())) a.remove_suffix(1);
      if (a.starts_with("/*")) {
        if (!a.ends_with("*/") || a.size() < 4) return fail("unclosed comment");
        line = after;
        continue;
      }
      toks.clear();
      k = 0;
      Lexer lx;
      lx.s = action;
      if (!lx.next(&toks)) return fail(lx.error);
      line = at;
      if (toks[0].kind == Token::END) return fail("missing value for command");
      const Token& head = toks[0];
      if (head.kind == Token::WORD && (head.text == "end" || head.text == "else")) {
        k = 1;
        if (head.text == "else" && peek().kind == Token::WORD && peek().text == "if") {
          k++;
          *closer = "else if";
          line = after;
          return true;
        }
        if (peek().kind != Token::END) return fail("unexpected text in {{" + head.text + "}}");
        *closer = head.text;
        line = after;
        return true;
      }
      auto n = std::make_shared<Node>();
      n->line = at;
      if (head.kind == Token::WORD && (head.text == "if" || head.text == "range" || head.text == "with")) {
        k = 1;
        n->kind = head.text == "if" ? Node::IF : head.text == "range" ? Node::RANGE : Node::WITH;
        const std::string kw = head.text;
        if (!control(n.get(), kw, after)) return false;
      } else {
        if (!pipeline(&n->pipe, true)) return false;
        if (peek().kind != Token::END) return fail("unexpected text in action");
        n->kind = Node::PRINT;
        declare(n->pipe);
        line = after;
      }
      body->push_back(n);
    }
  }
  // The condition (already in toks from k), the bodies and the {{end}}.
  bool control(Node* n, const std::string& kw, int after) {
    if (++depth > TEMPLATE_MAX_NESTING) return fail("{{" + kw + "}} nested too deeply");
    const size_t scope = vars.size();
    if (!pipeline(&n->pipe, true, kw == "range")) return false;
    if (peek().kind != Token::END) return fail("unexpected text in action");
    line = after;
    declare(n->pipe);
    const size_t inner_scope = vars.size();
    std::string c;
    if (!parse(&n->then_body, &c)) return false;
    vars.resize(inner_scope);
    if (c == "else if") {
      if (kw != "if") return fail("unexpected {{else if}} in {{" + kw + "}}");
      auto inner = std::make_shared<Node>();
      inner->kind = Node::IF;
      inner->line = line;
      const bool ok = control(inner.get(), "if", line);
      vars.resize(scope);
      if (!ok) return false;
      n->else_body.push_back(inner);
      depth--;
      return true;  // the inner {{if}} took the {{end}}
    }
    if (c == "else") {
      if (!parse(&n->else_body, &c)) return false;
      if (c == "else" || c == "else if") return fail("unexpected {{else}}");
    }
    vars.resize(scope);
    if (c != "end") return fail("unexpected EOF");
    depth--;
    return true;
  }
};

// ---- Execution ----

using Map = Template_record;
struct Nil {};
using Value = std::variant<Nil, std::string, std::vector<std::string>, int64_t, bool, Template_coded, const Map*>;

Value from_record(const Template_value& v) {
  return std::visit([](const auto& x) -> Value { return x; }, v);
}

std::string kind_of(const Value& v) {
  static const char* names[] = {"nil", "text", "list", "integer", "boolean", "coded value", "map"};
  return names[v.index()];
}

std::string text_form(const Value& v) {
  struct V {
    std::string operator()(Nil) const { return "<no value>"; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const std::vector<std::string>& l) const {
      std::string r = "[";
      for (size_t k = 0; k < l.size(); k++) r += (k ? " " : "") + l[k];
      return r + "]";
    }
    std::string operator()(int64_t n) const { return std::to_string(n); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const Template_coded& c) const { return c.name; }
    std::string operator()(const Map* m) const {
      std::string r = "map[";
      bool first = true;
      for (const auto& [key, val] : *m) {
        r += (first ? "" : " ") + key + ":" + text_form(from_record(val));
        first = false;
      }
      return r + "]";
    }
  };
  return std::visit(V{}, v);
}

bool truth(const Value& v) {
  struct V {
    bool operator()(Nil) const { return false; }
    bool operator()(const std::string& s) const { return !s.empty(); }
    bool operator()(const std::vector<std::string>& l) const { return !l.empty(); }
    bool operator()(int64_t n) const { return n != 0; }
    bool operator()(bool b) const { return b; }
    bool operator()(const Template_coded& c) const { return c.number != 0; }
    bool operator()(const Map* m) const { return !m->empty(); }
  };
  return std::visit(V{}, v);
}

struct Executor {
  std::string_view name;
  const Map* top = nullptr;
  std::string error;
  std::string* out = nullptr;
  int line = 1;
  int64_t steps = 0;
  std::vector<std::pair<std::string, Value>> vars;

  bool fail(const std::string& m) {
    if (error.empty()) error = where(name, line) + m;
    return false;
  }
  bool step() {
    if (++steps > TEMPLATE_MAX_STEPS)
      return fail("the template runs too long (more than " + std::to_string(TEMPLATE_MAX_STEPS) + " steps)");
    return true;
  }
  bool emit(std::string_view s) {
    if (out->size() + s.size() > TEMPLATE_MAX_OUTPUT)
      return fail("the output of one object exceeds " + std::to_string(TEMPLATE_MAX_OUTPUT) + " bytes");
    out->append(s);
    return true;
  }
  Value* var(const std::string& n) {
    for (size_t k = vars.size(); k-- > 0;)
      if (vars[k].first == n) return &vars[k].second;
    return nullptr;
  }
  bool field(Value* v, const std::string& key) {
    const Map* const* m = std::get_if<const Map*>(v);
    if (m == nullptr) return fail("can't evaluate key \"" + key + "\" of a " + kind_of(*v));
    auto it = (*m)->find(key);
    if (it == (*m)->end()) return fail("map has no entry for key \"" + key + "\"");
    *v = from_record(it->second);
    return true;
  }
  bool operand(const Operand& o, const Value& dot, Value* r) {
    switch (o.kind) {
      case Operand::DOT: *r = dot; break;
      case Operand::VAR: {
        Value* v = var(o.text);
        if (v == nullptr) return fail("undefined variable \"" + o.text + "\"");
        *r = *v;
        break;
      }
      case Operand::TEXT: *r = o.text; return true;
      case Operand::INT: *r = o.number; return true;
      case Operand::BOOL: *r = o.number != 0; return true;
      case Operand::PIPE:
        if (!pipeline(*o.pipe, dot, r)) return false;
        break;
      case Operand::FUNC: return fail("function \"" + o.text + "\" used as a value");
    }
    for (const auto& f : o.fields)
      if (!field(r, f)) return false;
    return true;
  }
  bool pipeline(const Pipeline& p, const Value& dot, Value* r, bool bind = true) {
    Value piped;
    for (size_t c = 0; c < p.cmds.size(); c++) {
      if (!step()) return false;
      if (!command(p.cmds[c], dot, c > 0 ? &piped : nullptr, r)) return false;
      piped = *r;
    }
    if (!bind) return true;
    if (p.assign) {
      *var(p.decl[0]) = *r;
    } else if (p.decl.size() == 1) {
      vars.emplace_back(p.decl[0], *r);
    }
    return true;
  }
  bool command(const Command& c, const Value& dot, const Value* piped, Value* r) {
    if (c.args[0].kind != Operand::FUNC) return operand(c.args[0], dot, r);
    const std::string& fn = c.args[0].text;
    const size_t n = c.args.size() - 1 + (piped ? 1 : 0);
    // and / or evaluate their arguments only as far as needed.
    auto arg = [&](size_t k, Value* v) -> bool {
      if (k + 1 < c.args.size()) return operand(c.args[k + 1], dot, v);
      *v = *piped;
      return true;
    };
    if (fn == "and" || fn == "or") {
      for (size_t k = 0; k < n; k++) {
        if (!arg(k, r)) return false;
        if (truth(*r) != (fn == "and")) return true;
      }
      return true;
    }
    std::vector<Value> a(n);
    for (size_t k = 0; k < n; k++)
      if (!arg(k, &a[k])) return false;
    return call(fn, a, r);
  }

  bool text_arg(const Value& v, const std::string& fn, std::string* s) {
    if (std::holds_alternative<std::vector<std::string>>(v) || std::holds_alternative<const Map*>(v) ||
        std::holds_alternative<Nil>(v))
      return fail(fn + ": a " + kind_of(v) + " where a text is expected");
    *s = text_form(v);
    return true;
  }
  // -1, 0, 1; false for kinds that do not compare.
  bool compare(const std::string& fn, const Value& a, const Value& b, int* r, bool ordered) {
    auto number = [](const Value& v, int64_t* n) {
      if (const auto* i = std::get_if<int64_t>(&v)) return *n = *i, true;
      if (const auto* c = std::get_if<Template_coded>(&v)) return *n = c->number, true;
      return false;
    };
    auto text = [](const Value& v, std::string* s) {
      if (const auto* t = std::get_if<std::string>(&v)) return *s = *t, true;
      if (const auto* c = std::get_if<Template_coded>(&v)) return *s = c->name, true;
      return false;
    };
    int64_t x = 0, y = 0;
    std::string s, t;
    const bool a_text = std::holds_alternative<std::string>(a), b_text = std::holds_alternative<std::string>(b);
    if (!a_text && !b_text && number(a, &x) && number(b, &y)) {
      *r = x < y ? -1 : (x > y ? 1 : 0);
      return true;
    }
    if (text(a, &s) && text(b, &t)) {
      *r = s < t ? -1 : (s > t ? 1 : 0);
      return true;
    }
    if (!ordered) {
      const bool* p = std::get_if<bool>(&a);
      const bool* q = std::get_if<bool>(&b);
      if (p && q) {
        *r = *p == *q ? 0 : 1;
        return true;
      }
    }
    return fail(fn + ": incompatible kinds for comparison: " + kind_of(a) + " and " + kind_of(b));
  }
  bool call(const std::string& fn, const std::vector<Value>& a, Value* r) {
    if (fn == "not") {
      *r = !truth(a[0]);
      return true;
    }
    if (fn == "join") {
      const auto* l = std::get_if<std::vector<std::string>>(&a[0]);
      if (l == nullptr) return fail("join: the first argument is a " + kind_of(a[0]) + ", not a list");
      std::string sep, s;
      if (!text_arg(a[1], fn, &sep)) return false;
      for (size_t k = 0; k < l->size(); k++) s += (k ? sep : "") + (*l)[k];
      *r = std::move(s);
      return true;
    }
    if (fn == "eq") {
      for (size_t k = 1; k < a.size(); k++) {
        int c = 0;
        if (!compare(fn, a[0], a[k], &c, false)) return false;
        if (c == 0) return *r = true, true;
      }
      *r = false;
      return true;
    }
    if (fn == "ne" || fn == "lt" || fn == "le" || fn == "gt" || fn == "ge") {
      int c = 0;
      if (!compare(fn, a[0], a[1], &c, fn != "ne")) return false;
      *r = fn == "ne" ? c != 0 : fn == "lt" ? c < 0 : fn == "le" ? c <= 0 : fn == "gt" ? c > 0 : c >= 0;
      return true;
    }
    if (fn == "len") {
      if (const auto* s = std::get_if<std::string>(&a[0])) return *r = static_cast<int64_t>(Utf8_count(*s)), true;
      if (const auto* l = std::get_if<std::vector<std::string>>(&a[0]))
        return *r = static_cast<int64_t>(l->size()), true;
      if (const auto* m = std::get_if<const Map*>(&a[0])) return *r = static_cast<int64_t>((*m)->size()), true;
      return fail("len: not a text, list or map: " + kind_of(a[0]));
    }
    if (fn == "index") {
      Value v = a[0];
      for (size_t k = 1; k < a.size(); k++) {
        if (const auto* l = std::get_if<std::vector<std::string>>(&v)) {
          const auto* i = std::get_if<int64_t>(&a[k]);
          if (i == nullptr) return fail("index: a list is indexed by an integer, not a " + kind_of(a[k]));
          if (*i < 0 || static_cast<size_t>(*i) >= l->size())
            return fail("index out of range: " + std::to_string(*i));
          Value e = (*l)[static_cast<size_t>(*i)];
          v = std::move(e);
        } else if (std::holds_alternative<const Map*>(v)) {
          const auto* key = std::get_if<std::string>(&a[k]);
          if (key == nullptr) return fail("index: a map is indexed by a text, not a " + kind_of(a[k]));
          if (!field(&v, *key)) return false;
        } else {
          return fail("can't index a " + kind_of(v));
        }
      }
      *r = std::move(v);
      return true;
    }
    if (fn == "print" || fn == "println") {
      std::string s;
      for (size_t k = 0; k < a.size(); k++) {
        const bool blank = fn == "println" || (!std::holds_alternative<std::string>(a[k - (k ? 1 : 0)]) &&
                                               !std::holds_alternative<std::string>(a[k]));
        if (k && blank) s += ' ';
        s += text_form(a[k]);
      }
      if (fn == "println") s += '\n';
      *r = std::move(s);
      return true;
    }
    // printf
    std::string format;
    if (!text_arg(a[0], fn, &format)) return false;
    std::vector<Arg> args;
    for (size_t k = 1; k < a.size(); k++) {
      const Value& v = a[k];
      if (const auto* s = std::get_if<std::string>(&v))
        args.emplace_back(*s);
      else if (const auto* i = std::get_if<int64_t>(&v))
        args.emplace_back(*i);
      else if (const auto* b = std::get_if<bool>(&v))
        args.emplace_back(*b);
      else if (const auto* c = std::get_if<Template_coded>(&v))
        args.push_back(Arg::Coded(c->name, c->number));
      else
        args.emplace_back(text_form(v));
    }
    *r = Sprintf_list(format, args);
    return true;
  }

  bool run(const Body& body, const Value& dot) {
    for (const auto& n : body) {
      if (!step()) return false;
      line = n->line;
      if (n->kind == Node::TEXT) {
        if (!emit(n->text)) return false;
        continue;
      }
      const size_t scope = vars.size();
      Value v;
      if (n->kind == Node::PRINT) {
        if (!pipeline(n->pipe, dot, &v)) return false;
        if (n->pipe.decl.empty() && !emit(text_form(v))) return false;
        continue;  // a declaration stays in scope
      }
      bool ok = true;
      if (n->kind == Node::RANGE) {
        ok = range(*n, dot);
      } else {
        // The condition's own variable is seen by both bodies.
        ok = pipeline(n->pipe, dot, &v);
        if (ok) {
          if (n->kind == Node::IF)
            ok = run(truth(v) ? n->then_body : n->else_body, dot);
          else
            ok = truth(v) ? run(n->then_body, v) : run(n->else_body, dot);
        }
      }
      vars.resize(scope);
      if (!ok) return false;
    }
    return true;
  }
  bool range(const Node& n, const Value& dot) {
    const std::vector<std::string>& decl = n.pipe.decl;  // bound per element
    Value v;
    if (!pipeline(n.pipe, dot, &v, false)) return false;
    const size_t scope = vars.size();
    auto each = [&](Value key, Value elem) {
      if (!step()) return false;
      vars.resize(scope);
      if (decl.size() == 1) vars.emplace_back(decl[0], elem);
      if (decl.size() == 2) {
        vars.emplace_back(decl[0], std::move(key));
        vars.emplace_back(decl[1], elem);
      }
      return run(n.then_body, elem);
    };
    size_t count = 0;
    if (const auto* l = std::get_if<std::vector<std::string>>(&v)) {
      for (size_t k = 0; k < l->size(); k++, count++)
        if (!each(static_cast<int64_t>(k), (*l)[k])) return false;
    } else if (const auto* m = std::get_if<const Map*>(&v)) {
      for (const auto& [key, val] : **m) {
        count++;
        if (!each(key, from_record(val))) return false;
      }
    } else if (const auto* i = std::get_if<int64_t>(&v)) {
      for (int64_t k = 0; k < *i; k++, count++)
        if (!each(k, k)) return false;
    } else if (!std::holds_alternative<Nil>(v)) {
      return fail("range can't iterate over a " + kind_of(v));
    }
    vars.resize(scope);
    if (count == 0) return run(n.else_body, dot);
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
  Executor ex;
  ex.name = name_;
  ex.top = &item;
  std::string out;
  ex.out = &out;
  ex.vars.emplace_back("$", Value(&item));
  if (!ex.run(body_, Value(&item))) return {{}, ex.error};
  return {std::move(out), ""};
}

}  // namespace quarn
