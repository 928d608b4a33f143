// The template engine: a compiler from the text to a tree of nodes, and
// an executor that walks the tree over one object's map.
//
// What keeps a hostile template harmless, in the order it is met:
//   1. Compiling: nesting is bounded (recursion stays shallow), a chain of
//      {{else if}} is a flat list, every variable is resolved to a slot
//      where it is in scope, and a {{range}} variable is not in scope in
//      its {{else}}.
//   2. Executing: values are views of the object's map and of the
//      template's own texts wherever possible; a text the execution makes
//      is counted against the byte budget before it is made (printf's by
//      an upper bound computed from its format and arguments).
//   3. Every step and every byte copied or scanned is counted against the
//      execution's work budget and the listing's, before the work is done,
//      so one operation never goes far past a budget.
//   4. A slot is read only when it holds a value.
#include "quarn/text_template.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <unordered_map>

#include "quarn/sprintf.h"
#include "quarn/utf8.h"

namespace quarn {

namespace {

// ---- Compiled form ----

struct Pipeline;

// The functions, resolved when the template is compiled.
enum class Fn : uint8_t { JOIN, EQ, NE, LT, LE, GT, GE, AND, OR, NOT, LEN, INDEX, PRINT, PRINTF, PRINTLN };

// An operand: a value, or the head of a command (a function's name).
struct Operand {
  enum Kind { DOT, VAR, TEXT, INT, BOOL, FUNC, PIPE } kind = DOT;
  std::string text;                 // VAR: the name with "$"; TEXT; FUNC: the name
  int slot = 0;                     // VAR
  int64_t number = 0;               // INT, BOOL
  Fn fn = Fn::JOIN;                 // FUNC
  std::vector<std::string> fields;  // DOT, VAR: the ".key"s that follow
  std::shared_ptr<Pipeline> pipe;   // PIPE
};

struct Command {
  std::vector<Operand> args;  // args[0] is the function or the operand
};

struct Pipeline {
  std::vector<int> decl;  // slots declared or assigned
  bool assign = false;    // "=" rather than ":="
  std::vector<Command> cmds;
};

}  // namespace

struct Text_template::Node {
  enum Kind { TEXT, PRINT, IF, RANGE, WITH } kind = TEXT;
  std::string text;
  Pipeline pipe;
  std::vector<std::shared_ptr<const Node>> then_body, else_body;
  // IF: the {{else if}} branches, tried in order after the first.
  struct Branch {
    Pipeline pipe;
    std::vector<std::shared_ptr<const Node>> body;
    int line = 1;
  };
  std::vector<Branch> elifs;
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

// The character at s[i] as it is written, for a message: the whole
// character, or "\xHH" for a byte that begins none.
std::string character_at(std::string_view s, size_t i) {
  const Utf8_char ch = Utf8_decode(s.substr(i));
  if (ch.valid) return std::string(s.substr(i, ch.len));
  static const char* hex = "0123456789ABCDEF";
  const auto b = static_cast<unsigned char>(s[i]);
  return std::string("\\x") + hex[b >> 4] + hex[b & 15];
}

// The function of a name with its least and most arguments; false for an
// unknown name.
bool arity(std::string_view name, int* least, int* most, Fn* fn = nullptr) {
  struct F {
    std::string_view name;
    Fn fn;
    int least, most;
  };
  static const F table[] = {
      {"join", Fn::JOIN, 2, 2},         {"eq", Fn::EQ, 2, 1000},          {"ne", Fn::NE, 2, 2},
      {"lt", Fn::LT, 2, 2},             {"le", Fn::LE, 2, 2},             {"gt", Fn::GT, 2, 2},
      {"ge", Fn::GE, 2, 2},             {"and", Fn::AND, 1, 1000},        {"or", Fn::OR, 1, 1000},
      {"not", Fn::NOT, 1, 1},           {"len", Fn::LEN, 1, 1},           {"index", Fn::INDEX, 1, 1000},
      {"print", Fn::PRINT, 0, 1000},    {"printf", Fn::PRINTF, 1, 1000},  {"println", Fn::PRINTLN, 0, 1000}};
  for (const F& f : table) {
    if (f.name == name) {
      *least = f.least;
      *most = f.most;
      if (fn != nullptr) *fn = f.fn;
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
        return fail("unexpected \"" + character_at(s, i) + "\" in action");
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

  // The variables in scope: each name's slots, innermost last, and the
  // names in the order they were declared (leaving a scope pops them).
  // A slot is the variable's place in that order, so the slots of a scope
  // that has ended serve the next one.
  std::unordered_map<std::string, std::vector<int>> visible{{"$", {0}}};
  std::vector<std::string> declared;
  int slots = 1;

  // The tokens of the current action.
  std::vector<Token> toks;
  size_t k = 0;

  bool fail(const std::string& m) {
    if (error.empty()) error = where(name, line) + m;
    return false;
  }
  const Token& peek() const { return toks[k]; }
  // The slot of the variable, -1 when it is not in scope.
  int lookup(const std::string& v) const {
    auto it = visible.find(v);
    return it == visible.end() || it->second.empty() ? -1 : it->second.back();
  }
  size_t mark() const { return declared.size(); }
  void leave(size_t m) {
    while (declared.size() > m) {
      visible[declared.back()].pop_back();
      declared.pop_back();
    }
  }
  // Declared names enter scope after the action that declares them.
  void declare(Pipeline* p, const std::vector<std::string>& names) {
    if (p->assign) return;
    for (const auto& v : names) {
      const int slot = static_cast<int>(declared.size()) + 1;
      visible[v].push_back(slot);
      declared.push_back(v);
      if (slot >= slots) slots = slot + 1;
      p->decl.push_back(slot);
    }
  }

  bool operand(Operand* o) {
    const Token& t = toks[k];
    switch (t.kind) {
      case Token::DOT: o->kind = Operand::DOT; k++; break;
      case Token::FIELD:  // the fields below
        o->kind = Operand::DOT;
        o->fields.push_back(toks[k++].text);
        break;
      case Token::VAR: {
        const int slot = lookup(t.text);
        if (slot < 0) return fail("undefined variable \"" + t.text + "\"");
        o->kind = Operand::VAR;
        o->text = t.text;
        o->slot = slot;
        k++;
        break;
      }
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
        if (!pipeline(o->pipe.get(), false, false, nullptr)) return false;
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
      Operand f;
      if (!arity(t.text, &least, &most, &f.fn)) return fail("function \"" + t.text + "\" not defined");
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
  // [$a[, $b] := | $a =] command [| command]..  The names a ":=" declares
  // go to *names; the caller declares them once the action is read.  Only
  // a {{range}} (two_vars) declares two.
  bool pipeline(Pipeline* p, bool allow_decl, bool two_vars, std::vector<std::string>* names) {
    if (allow_decl && peek().kind == Token::VAR) {
      const size_t save = k;
      std::vector<std::string> vars{toks[k].text};
      k++;
      while (peek().kind == Token::COMMA && toks[k + 1].kind == Token::VAR) {
        vars.push_back(toks[k + 1].text);
        k += 2;
      }
      const bool decl = peek().kind == Token::DECLARE, assign = peek().kind == Token::ASSIGN;
      if ((decl || assign) && vars.size() > 1) {
        if (!two_vars) return fail("only range declares two variables");
        if (vars.size() > 2) return fail("range: at most two variables");
        if (assign) return fail("range variables need \":=\"");
      }
      if (decl) {
        k++;
        *names = std::move(vars);
      } else if (assign) {
        const int slot = lookup(vars[0]);
        if (slot < 0) return fail("undefined variable \"" + vars[0] + "\"");
        k++;
        p->decl.push_back(slot);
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
        std::vector<std::string> names;
        if (!pipeline(&n->pipe, true, false, &names)) return false;
        if (peek().kind != Token::END) return fail("unexpected text in action");
        n->kind = Node::PRINT;
        declare(&n->pipe, names);
        line = after;
      }
      body->push_back(n);
    }
  }
  // A condition and the names it declares, up to the end of its action.
  bool condition(Pipeline* p, bool two_vars) {
    std::vector<std::string> names;
    if (!pipeline(p, true, two_vars, &names)) return false;
    if (peek().kind != Token::END) return fail("unexpected text in action");
    declare(p, names);
    return true;
  }
  // The condition (already in toks from k), the bodies and the {{end}}.
  // A chain of {{else if}} is read here, one branch after the other, at
  // the depth of its {{if}}.
  bool control(Node* n, const std::string& kw, int after) {
    if (++depth > TEMPLATE_MAX_NESTING) return fail("{{" + kw + "}} nested too deeply");
    const size_t scope = mark();
    if (!condition(&n->pipe, kw == "range")) return false;
    line = after;
    size_t inner = mark();
    std::string c;
    if (!parse(&n->then_body, &c)) return false;
    // The variables of a range are bound to an element: its {{else}},
    // which runs for none, does not see them.
    leave(kw == "range" ? scope : inner);
    while (c == "else if") {
      if (kw != "if") return fail("unexpected {{else if}} in {{" + kw + "}}");
      Node::Branch b;
      b.line = line;
      // The branch's own variables are seen by it and by the branches
      // after it, as in an {{if}} nested in the {{else}}.
      if (!condition(&b.pipe, false)) return false;
      inner = mark();
      if (!parse(&b.body, &c)) return false;
      leave(inner);
      n->elifs.push_back(std::move(b));
    }
    if (c == "else") {
      if (!parse(&n->else_body, &c)) return false;
      if (c == "else" || c == "else if") return fail("unexpected {{else}}");
    }
    leave(scope);
    if (c != "end") return fail("unexpected EOF");
    depth--;
    return true;
  }
};

// ---- Execution ----

using Map = Template_record;
struct Nil {};
// A text: a view of bytes that outlive the execution (the object's map,
// the compiled template) or of a buffer the execution made (own).
struct Text {
  std::string_view s;
  std::shared_ptr<const std::string> own;
};
using List = const std::vector<std::string>*;
using Coded = const Template_coded*;
using Value = std::variant<Nil, Text, List, int64_t, bool, Coded, const Map*>;

Value from_record(const Template_value& v) {
  struct V {
    Value operator()(const std::string& s) const { return Text{s, nullptr}; }
    Value operator()(const std::vector<std::string>& l) const { return &l; }
    Value operator()(int64_t n) const { return n; }
    Value operator()(bool b) const { return b; }
    Value operator()(const Template_coded& c) const { return &c; }
  };
  return std::visit(V{}, v);
}

// A key as an error quotes it: a text made by the template may be long,
// so at most its first 64 bytes (whole characters) and "...".
std::string shown(std::string_view key) {
  if (key.size() <= 64) return std::string(key);
  size_t end = 0;
  while (end < key.size()) {
    const size_t len = Utf8_decode(key.substr(end)).len;
    if (end + len > 64) break;
    end += len;
  }
  return std::string(key.substr(0, end)) + "...";
}

std::string kind_of(const Value& v) {
  static const char* names[] = {"nil", "text", "list", "integer", "boolean", "coded value", "map"};
  return names[v.index()];
}

// The value as a text without building one: texts and coded values.
const std::string_view* text_view(const Value& v, std::string_view* buf) {
  if (const auto* t = std::get_if<Text>(&v)) return &t->s;
  if (const auto* c = std::get_if<Coded>(&v)) {
    *buf = (*c)->name;
    return buf;
  }
  return nullptr;
}

bool truth(const Value& v) {
  struct V {
    bool operator()(Nil) const { return false; }
    bool operator()(const Text& s) const { return !s.s.empty(); }
    bool operator()(List l) const { return !l->empty(); }
    bool operator()(int64_t n) const { return n != 0; }
    bool operator()(bool b) const { return b; }
    bool operator()(Coded c) const { return c->number != 0; }
    bool operator()(const Map* m) const { return !m->empty(); }
  };
  return std::visit(V{}, v);
}

// An argument of printf as the bound below sees it.
struct Format_arg {
  bool text = false;  // a text (or a coded value's name), else a number or a truth value
  size_t bytes = 0;   // a text's length
  int64_t number = 0;
  bool is_int = false;
};

// An upper bound of the bytes Sprintf_list makes of the format and the
// arguments: the format is read as the formatter reads it (flags, a width
// and a precision, each a number below 10^7 or "*" taking an integer
// argument, at most 10^6; the verb), and each verb counts its width, its
// precision and its argument as the verb may grow it (a text 4 bytes a
// byte under %q, 2 under %x; a number at most 80 bytes in any base with
// its sign, prefix or marker), plus the markers of missing and surplus
// arguments.  *walked gets the bytes of the texts the formatter walks a
// character at a time (quoted, in hexadecimal, or padded or cut to a
// number of characters).
size_t printf_bound(std::string_view f, const std::vector<Format_arg>& a, size_t* walked) {
  size_t total = 0, argi = 0, i = 0;
  *walked = 0;
  const size_t n = f.size();
  while (i < n) {
    const size_t pct = f.find('%', i);
    if (pct == std::string_view::npos) {
      total += n - i;
      break;
    }
    total += pct - i;
    i = pct + 1;
    if (i >= n) {
      total += 10;  // the marker of a missing verb
      break;
    }
    while (i < n && (f[i] == '-' || f[i] == '+' || f[i] == ' ' || f[i] == '#' || f[i] == '0')) i++;
    auto number = [&]() -> size_t {
      if (i < n && f[i] == '*') {
        i++;
        size_t w = 0;
        if (argi < a.size() && a[argi].is_int) {
          const int64_t v = a[argi].number;
          w = v < -1000000 || v > 1000000 ? 1000000 : static_cast<size_t>(v < 0 ? -v : v);
        } else {
          total += 12;  // the marker of a bad width
        }
        argi++;
        return w;
      }
      size_t v = 0;
      while (i < n && f[i] >= '0' && f[i] <= '9') {
        if (v < 1000000) v = v * 10 + static_cast<size_t>(f[i] - '0');
        i++;
      }
      return v;
    };
    size_t grow = number();
    bool counted = grow > 0;
    if (i < n && f[i] == '.') {
      i++;
      grow += number();
      counted = true;
    }
    if (i >= n) {
      total += 10;
      break;
    }
    const Utf8_char vc = Utf8_decode(f.substr(i));
    i += vc.len;
    if (vc.cp == '%') {
      total += 1;
      continue;
    }
    if (argi >= a.size()) {
      total += 16;
      continue;
    }
    const Format_arg& x = a[argi++];
    const size_t factor = vc.cp == 'q' ? 4 : vc.cp == 'x' || vc.cp == 'X' ? 2 : 1;
    total += grow + 80 + (x.text ? factor * x.bytes + 2 : 0);
    if (x.text && (factor > 1 || counted)) *walked += x.bytes;
  }
  for (; argi < a.size(); argi++) total += 40 + (a[argi].text ? a[argi].bytes : 0);
  return total;
}

// The work of what a step does besides copying and scanning bytes, in the
// same units (measured: about as long as touching that many bytes): each
// operand evaluated, each function called (its argument list), each piece
// appended to a text being made, each text made (its allocation).
constexpr int64_t OPERAND_WORK = 16;
constexpr int64_t CALL_WORK = 64;
constexpr int64_t PIECE_WORK = 8;
constexpr int64_t MADE_WORK = 64;
// Each byte of a text walked a character at a time (counted, quoted,
// written in hexadecimal), besides the byte itself.
constexpr int64_t CHAR_WORK = 4;
// Each byte made: memory written for the first time costs several times
// a byte read (a large text lands on fresh pages, each a page fault).
constexpr int64_t BYTE_MADE_WORK = 8;

struct Executor {
  std::string_view name;
  Template_budget* listing = nullptr;
  std::string error;
  std::string* out = nullptr;
  int line = 1;
  int64_t steps = 0;
  int64_t built = 0;  // bytes made, against TEMPLATE_MAX_BYTES
  int64_t work = 0;   // against TEMPLATE_MAX_WORK
  std::vector<std::optional<Value>> slots;

  bool fail(const std::string& m) {
    if (error.empty()) error = where(name, line) + m;
    return false;
  }
  // Spends n units of work, before the work is done.
  bool spend(int64_t n) {
    work += n;
    const bool listing_ok = listing->Spend(n);
    if (work > TEMPLATE_MAX_WORK)
      return fail("work budget exceeded: one object may take " + std::to_string(TEMPLATE_MAX_WORK) + " units");
    if (!listing_ok)
      return fail("listing work budget exceeded: a listing may take " + std::to_string(TEMPLATE_MAX_LISTING_WORK) +
                  " units");
    return true;
  }
  // Counts n bytes about to be made (and the work of writing them).
  bool make(size_t n) {
    if (n > static_cast<size_t>(TEMPLATE_MAX_BYTES - built))
      return fail("byte budget exceeded: one object may build " + std::to_string(TEMPLATE_MAX_BYTES) + " bytes");
    built += static_cast<int64_t>(n);
    return spend(BYTE_MADE_WORK * static_cast<int64_t>(n));
  }
  bool step() {
    if (++steps > TEMPLATE_MAX_STEPS)
      return fail("the template runs too long (more than " + std::to_string(TEMPLATE_MAX_STEPS) + " steps)");
    return spend(TEMPLATE_STEP_WORK);
  }
  bool emit(std::string_view s) {
    if (out->size() + s.size() > TEMPLATE_MAX_OUTPUT)
      return fail("the output of one object exceeds " + std::to_string(TEMPLATE_MAX_OUTPUT) + " bytes");
    if (!spend(static_cast<int64_t>(s.size()))) return false;
    out->append(s);
    return true;
  }
  // Appends to s, the piece counted first.
  bool put(std::string* s, std::string_view piece) {
    if (!spend(PIECE_WORK) || !make(piece.size())) return false;
    s->append(piece);
    return true;
  }
  // Appends the text form of v: texts as they are, integers in decimal,
  // true / false, a list as "[a b]", a map as "map[k:v ..]".
  bool append_text(const Value& v, std::string* s) {
    std::string_view buf;
    if (const std::string_view* t = text_view(v, &buf)) return put(s, *t);
    if (std::holds_alternative<Nil>(v)) return put(s, "<no value>");
    if (const auto* n = std::get_if<int64_t>(&v)) return put(s, std::to_string(*n));
    if (const auto* b = std::get_if<bool>(&v)) return put(s, *b ? "true" : "false");
    if (const auto* l = std::get_if<List>(&v)) {
      if (!put(s, "[")) return false;
      for (size_t k = 0; k < (*l)->size(); k++)
        if ((k && !put(s, " ")) || !put(s, (**l)[k])) return false;
      return put(s, "]");
    }
    const Map* m = std::get<const Map*>(v);
    if (!put(s, "map[")) return false;
    bool first = true;
    for (const auto& [key, val] : *m) {
      if ((!first && !put(s, " ")) || !put(s, key) || !put(s, ":") || !append_text(from_record(val), s)) return false;
      first = false;
    }
    return put(s, "]");
  }
  // The text s, made: its bytes were counted as they were written, its
  // allocation is counted by the caller (MADE_WORK).
  Value made(std::string&& s) {
    auto own = std::make_shared<const std::string>(std::move(s));
    return Text{*own, own};
  }
  // v as a text: itself when it is one, else its text form, made.
  bool as_text(const Value& v, Value* r) {
    std::string_view buf;
    if (const std::string_view* t = text_view(v, &buf)) {
      *r = Text{*t, std::holds_alternative<Text>(v) ? std::get<Text>(v).own : nullptr};
      return true;
    }
    std::string s;
    if (!spend(MADE_WORK) || !append_text(v, &s)) return false;
    *r = made(std::move(s));
    return true;
  }
  bool emit_value(const Value& v) {
    std::string_view buf;
    if (const std::string_view* t = text_view(v, &buf)) return emit(*t);
    std::string s;
    return spend(MADE_WORK) && append_text(v, &s) && emit(s);
  }
  bool var(int slot, const std::string& n, Value* r) {
    const std::optional<Value>& v = slots[static_cast<size_t>(slot)];
    if (!v) return fail("undefined variable \"" + n + "\"");
    *r = *v;
    return true;
  }
  bool field(Value* v, std::string_view key) {
    const Map* const* m = std::get_if<const Map*>(v);
    if (m == nullptr) return fail("can't evaluate key \"" + shown(key) + "\" of a " + kind_of(*v));
    if (!spend(static_cast<int64_t>(key.size()))) return false;
    auto it = (*m)->find(key);
    if (it == (*m)->end()) return fail("map has no entry for key \"" + shown(key) + "\"");
    *v = from_record(it->second);
    return true;
  }
  bool operand(const Operand& o, const Value& dot, Value* r) {
    if (!spend(OPERAND_WORK)) return false;
    switch (o.kind) {
      case Operand::DOT: *r = dot; break;
      case Operand::VAR:
        if (!var(o.slot, o.text, r)) return false;
        break;
      case Operand::TEXT: *r = Text{o.text, nullptr}; return true;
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
    if (!bind || p.decl.empty()) return true;
    std::optional<Value>& slot = slots[static_cast<size_t>(p.decl[0])];
    if (p.assign && !slot) return fail("undefined variable");
    slot = *r;
    return true;
  }
  bool command(const Command& c, const Value& dot, const Value* piped, Value* r) {
    if (c.args[0].kind != Operand::FUNC) return operand(c.args[0], dot, r);
    const Fn f = c.args[0].fn;
    const size_t n = c.args.size() - 1 + (piped ? 1 : 0);
    // and / or evaluate their arguments only as far as needed.
    auto arg = [&](size_t k, Value* v) -> bool {
      if (k + 1 < c.args.size()) return operand(c.args[k + 1], dot, v);
      *v = *piped;
      return true;
    };
    if (f == Fn::AND || f == Fn::OR) {
      for (size_t k = 0; k < n; k++) {
        if (!arg(k, r)) return false;
        if (truth(*r) != (f == Fn::AND)) return true;
      }
      return true;
    }
    if (!spend(CALL_WORK)) return false;
    std::vector<Value> a(n);
    for (size_t k = 0; k < n; k++)
      if (!arg(k, &a[k])) return false;
    return call(f, c.args[0].text, a, r);
  }

  bool text_arg(const Value& v, const std::string& fn, Value* s) {
    if (std::holds_alternative<List>(v) || std::holds_alternative<const Map*>(v) || std::holds_alternative<Nil>(v))
      return fail(fn + ": a " + kind_of(v) + " where a text is expected");
    return as_text(v, s);
  }
  // -1, 0, 1; false for kinds that do not compare.
  bool compare(const std::string& fn, const Value& a, const Value& b, int* r, bool ordered) {
    auto number = [](const Value& v, int64_t* n) {
      if (const auto* i = std::get_if<int64_t>(&v)) return *n = *i, true;
      if (const auto* c = std::get_if<Coded>(&v)) return *n = (*c)->number, true;
      return false;
    };
    int64_t x = 0, y = 0;
    const bool a_text = std::holds_alternative<Text>(a), b_text = std::holds_alternative<Text>(b);
    if (!a_text && !b_text && number(a, &x) && number(b, &y)) {
      *r = x < y ? -1 : (x > y ? 1 : 0);
      return true;
    }
    std::string_view abuf, bbuf;
    const std::string_view* s = text_view(a, &abuf);
    const std::string_view* t = text_view(b, &bbuf);
    if (s != nullptr && t != nullptr) {
      if (!spend(static_cast<int64_t>(std::min(s->size(), t->size())))) return false;
      const int c = s->compare(*t);
      *r = c < 0 ? -1 : (c > 0 ? 1 : 0);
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
  // fn: the function's name, for messages.
  bool call(Fn f, const std::string& fn, const std::vector<Value>& a, Value* r) {
    if (f == Fn::NOT) {
      *r = !truth(a[0]);
      return true;
    }
    if (f == Fn::JOIN) {
      const auto* l = std::get_if<List>(&a[0]);
      if (l == nullptr) return fail("join: the first argument is a " + kind_of(a[0]) + ", not a list");
      Value sep;
      if (!text_arg(a[1], fn, &sep)) return false;
      const std::string_view sv = std::get<Text>(sep).s;
      const std::vector<std::string>& list = **l;
      // The whole size first: a long separator between many elements is
      // refused before anything is made.
      size_t size = 0;
      for (const auto& e : list) size += e.size();
      const size_t most = static_cast<size_t>(TEMPLATE_MAX_BYTES);
      if (size > most || (!list.empty() && sv.size() > (most - size) / list.size())) return make(most + 1);
      if (!list.empty()) size += sv.size() * (list.size() - 1);
      if (!spend(MADE_WORK) || !make(size)) return false;
      std::string s;
      s.reserve(size);
      for (size_t k = 0; k < list.size(); k++) {
        if (k) s += sv;
        s += list[k];
      }
      *r = made(std::move(s));
      return true;
    }
    if (f == Fn::EQ) {
      for (size_t k = 1; k < a.size(); k++) {
        int c = 0;
        if (!compare(fn, a[0], a[k], &c, false)) return false;
        if (c == 0) return *r = true, true;
      }
      *r = false;
      return true;
    }
    if (f == Fn::NE || f == Fn::LT || f == Fn::LE || f == Fn::GT || f == Fn::GE) {
      int c = 0;
      if (!compare(fn, a[0], a[1], &c, f != Fn::NE)) return false;
      *r = f == Fn::NE ? c != 0 : f == Fn::LT ? c < 0 : f == Fn::LE ? c <= 0 : f == Fn::GT ? c > 0 : c >= 0;
      return true;
    }
    if (f == Fn::LEN) {
      if (const auto* s = std::get_if<Text>(&a[0])) {
        if (!spend(static_cast<int64_t>(s->s.size()))) return false;
        const size_t chars = Utf8_count(s->s);
        *r = static_cast<int64_t>(chars);
        // Characters beyond ASCII are decoded one by one: at most two
        // such bytes for each byte more than characters.
        return spend(CHAR_WORK * 2 * static_cast<int64_t>(s->s.size() - chars));
      }
      if (const auto* l = std::get_if<List>(&a[0])) return *r = static_cast<int64_t>((*l)->size()), true;
      if (const auto* m = std::get_if<const Map*>(&a[0])) return *r = static_cast<int64_t>((*m)->size()), true;
      return fail("len: not a text, list or map: " + kind_of(a[0]));
    }
    if (f == Fn::INDEX) {
      Value v = a[0];
      for (size_t k = 1; k < a.size(); k++) {
        if (const auto* l = std::get_if<List>(&v)) {
          const auto* i = std::get_if<int64_t>(&a[k]);
          if (i == nullptr) return fail("index: a list is indexed by an integer, not a " + kind_of(a[k]));
          if (*i < 0 || static_cast<size_t>(*i) >= (*l)->size())
            return fail("index out of range: " + std::to_string(*i));
          v = Text{(**l)[static_cast<size_t>(*i)], nullptr};
        } else if (std::holds_alternative<const Map*>(v)) {
          const auto* key = std::get_if<Text>(&a[k]);
          if (key == nullptr) return fail("index: a map is indexed by a text, not a " + kind_of(a[k]));
          if (!field(&v, key->s)) return false;
        } else {
          return fail("can't index a " + kind_of(v));
        }
      }
      *r = std::move(v);
      return true;
    }
    if (f == Fn::PRINT || f == Fn::PRINTLN) {
      if (!spend(MADE_WORK)) return false;
      std::string s;
      for (size_t k = 0; k < a.size(); k++) {
        const bool blank = f == Fn::PRINTLN || (!std::holds_alternative<Text>(a[k - (k ? 1 : 0)]) &&
                                               !std::holds_alternative<Text>(a[k]));
        if (k && blank && !put(&s, " ")) return false;
        if (!append_text(a[k], &s)) return false;
      }
      if (f == Fn::PRINTLN && !put(&s, "\n")) return false;
      *r = made(std::move(s));
      return true;
    }
    return format(a, r);
  }
  bool format(const std::vector<Value>& a, Value* r) {
    Value format;
    if (!text_arg(a[0], "printf", &format)) return false;
    // Lists and maps print as their text forms, made (and counted) first.
    std::vector<Value> vals(a.begin() + 1, a.end());
    std::vector<Format_arg> sizes(vals.size());
    size_t copies = 0;
    for (size_t k = 0; k < vals.size(); k++) {
      Value& v = vals[k];
      if (std::holds_alternative<List>(v) || std::holds_alternative<const Map*>(v) || std::holds_alternative<Nil>(v))
        if (!as_text(v, &v)) return false;
      std::string_view buf;
      if (const std::string_view* t = text_view(v, &buf)) {
        sizes[k].text = true;
        sizes[k].bytes = t->size();
        copies += t->size();
      } else if (const auto* i = std::get_if<int64_t>(&v)) {
        sizes[k].is_int = true;
        sizes[k].number = *i;
      }
    }
    // The formatter copies each text argument and builds the result: both
    // must fit before either is made.
    const std::string_view f = std::get<Text>(format).s;
    size_t walked = 0;
    const size_t bound = printf_bound(f, sizes, &walked);
    if (copies > static_cast<size_t>(TEMPLATE_MAX_BYTES) || bound > static_cast<size_t>(TEMPLATE_MAX_BYTES) - copies ||
        bound + copies > static_cast<size_t>(TEMPLATE_MAX_BYTES - built))
      return make(static_cast<size_t>(TEMPLATE_MAX_BYTES) + 1);
    // The format is walked twice, by the bound and by the formatter (flags
    // and digits that make nothing included).
    walked += 2 * f.size();
    if (!spend(MADE_WORK * static_cast<int64_t>(vals.size() + 1) +
               BYTE_MADE_WORK * static_cast<int64_t>(copies + bound) + CHAR_WORK * static_cast<int64_t>(walked)))
      return false;
    std::vector<Arg> args;
    args.reserve(vals.size());
    for (const Value& v : vals) {
      if (const auto* t = std::get_if<Text>(&v))
        args.emplace_back(t->s);
      else if (const auto* i = std::get_if<int64_t>(&v))
        args.emplace_back(*i);
      else if (const auto* b = std::get_if<bool>(&v))
        args.emplace_back(*b);
      else
        args.push_back(Arg::Coded(std::get<Coded>(v)->name, std::get<Coded>(v)->number));
    }
    std::string s = Sprintf_list(f, args);
    built += static_cast<int64_t>(s.size());
    *r = made(std::move(s));
    return true;
  }

  bool run(const Body& body, const Value& dot) {
    for (const auto& n : body) {
      if (!step()) return false;
      line = n->line;
      Value v;
      switch (n->kind) {
        case Node::TEXT:
          if (!emit(n->text)) return false;
          break;
        case Node::PRINT:
          if (!pipeline(n->pipe, dot, &v)) return false;
          if (n->pipe.decl.empty() && !emit_value(v)) return false;
          break;
        case Node::RANGE:
          if (!range(*n, dot)) return false;
          break;
        case Node::WITH:
          if (!pipeline(n->pipe, dot, &v)) return false;
          if (!(truth(v) ? run(n->then_body, v) : run(n->else_body, dot))) return false;
          break;
        case Node::IF: {
          if (!pipeline(n->pipe, dot, &v)) return false;
          const Body* chosen = truth(v) ? &n->then_body : nullptr;
          for (size_t b = 0; chosen == nullptr && b < n->elifs.size(); b++) {
            if (!step()) return false;
            line = n->elifs[b].line;
            if (!pipeline(n->elifs[b].pipe, dot, &v)) return false;
            if (truth(v)) chosen = &n->elifs[b].body;
          }
          if (!run(chosen != nullptr ? *chosen : n->else_body, dot)) return false;
          break;
        }
      }
    }
    return true;
  }
  bool range(const Node& n, const Value& dot) {
    const std::vector<int>& decl = n.pipe.decl;  // bound per element
    Value v;
    if (!pipeline(n.pipe, dot, &v, false)) return false;
    auto each = [&](Value key, Value elem) {
      if (!step()) return false;
      if (decl.size() == 1) slots[static_cast<size_t>(decl[0])] = elem;
      if (decl.size() == 2) {
        slots[static_cast<size_t>(decl[0])] = std::move(key);
        slots[static_cast<size_t>(decl[1])] = elem;
      }
      return run(n.then_body, elem);
    };
    size_t count = 0;
    if (const auto* l = std::get_if<List>(&v)) {
      for (size_t k = 0; k < (*l)->size(); k++, count++)
        if (!each(static_cast<int64_t>(k), Text{(**l)[k], nullptr})) return false;
    } else if (const auto* m = std::get_if<const Map*>(&v)) {
      for (const auto& [key, val] : **m) {
        count++;
        if (!each(Text{key, nullptr}, from_record(val))) return false;
      }
    } else if (const auto* i = std::get_if<int64_t>(&v)) {
      for (int64_t k = 0; k < *i; k++, count++)
        if (!each(k, k)) return false;
    } else if (!std::holds_alternative<Nil>(v)) {
      return fail("range can't iterate over a " + kind_of(v));
    }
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
  t->slots_ = c.slots;
  return {std::move(t), ""};
}

std::pair<std::string, std::string> Text_template::Execute(const Template_record& item,
                                                          Template_budget& listing) const {
  Executor ex;
  ex.name = name_;
  ex.listing = &listing;
  std::string out;
  ex.out = &out;
  // The slots themselves are memory and work of this execution.
  const size_t slot_bytes = static_cast<size_t>(slots_) * sizeof(std::optional<Value>);
  if (!ex.make(slot_bytes)) return {{}, ex.error};
  ex.slots.resize(static_cast<size_t>(slots_));
  ex.slots[0] = Value(&item);
  if (!ex.run(body_, Value(&item))) return {{}, ex.error};
  return {std::move(out), ""};
}

std::pair<std::string, std::string> Text_template::Execute(const Template_record& item) const {
  Template_budget own;
  return Execute(item, own);
}

}  // namespace quarn
