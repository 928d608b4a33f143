// The template language: one table of texts and what they give over one
// object, one of texts that do not compile, one of run-time failures, the
// limits, and one table of hostile templates, each refused at compile time
// or stopped by its budget, never a crash.
#include <gtest/gtest.h>

#include <string>

#include "quarn/text_template.h"

namespace {

using quarn::Compile_text_template;
using quarn::Template_record;

Template_record object() {
  return {{"name", std::string("orders")},
          {"db", std::string("sales")},
          {"cols", std::vector<std::string>{"id", "qty", "note"}},
          {"none", std::vector<std::string>{}},
          {"n", int64_t{3}},
          {"zero", int64_t{0}},
          {"on", true},
          {"off", false},
          {"empty", std::string()},
          {"pct", std::string("50%d %s")},
          {"pid", quarn::Template_coded{"server_workers_max", 2}},
          {"wide", std::string("Ém")}};
}

TEST(Text_template, Constructs) {
  struct Case {
    const char* text;
    const char* out;
  } cases[] = {
      {"plain", "plain"},
      {"{{.name}}", "orders"},
      {"a {{- \" b \" -}} c", "a b c"},
      {"x  \n {{- .name}}", "xorders"},
      {"{{.name -}}\n\t y", "ordersy"},
      {"a{{/* a comment */}}b", "ab"},
      {"a {{- /* trimmed */ -}} b", "ab"},
      {"{{.n}} {{.on}} {{.off}} {{.pid}} {{.cols}}", "3 true false server_workers_max [id qty note]"},
      {"{{printf \"%d\" .pid}}", "2"},
      {"{{printf \"%s=%d\" .pid .pid}}", "server_workers_max=2"},
      {"{{printf \"[%-8s|%5d|%q]\" .name .n .db}}", "[orders  |    3|\"sales\"]"},
      {"{{printf \"%-4s|\" .wide}}", "Ém  |"},
      {"{{printf \"%v %v\" .cols .on}}", "[id qty note] true"},
      {"{{.pct}}", "50%d %s"},
      {"{{print .name \"%d\"}}", "orders%d"},
      {"{{print 1 2 \"a\" 3}}", "1 2a3"},
      {"{{println .name .n}}", "orders 3\n"},
      {"{{join .cols \", \"}}", "id, qty, note"},
      {"{{.cols | len}}", "3"},
      {"{{len .wide}}", "2"},
      {"{{index .cols 1}}", "qty"},
      {"{{index . \"db\"}}", "sales"},
      {"{{if .on}}y{{else}}n{{end}}", "y"},
      {"{{if .empty}}a{{else if .zero}}b{{else if .none}}c{{else}}d{{end}}", "d"},
      {"{{if .off}}a{{else if .n}}b{{end}}", "b"},
      {"{{if and .on .n}}y{{end}}{{if or .off .zero}}n{{end}}", "y"},
      {"{{and .on .name}}|{{or .empty .db}}|{{and .off .nosuchkey}}", "orders|sales|false"},
      {"{{if not .off}}y{{end}}", "y"},
      {"{{if eq .name \"x\" \"orders\"}}y{{end}}{{if ne .n 3}}n{{end}}", "y"},
      {"{{if lt .n 4}}a{{end}}{{if le .n 3}}b{{end}}{{if gt .n 3}}c{{end}}{{if ge .n 3}}d{{end}}", "abd"},
      {"{{if lt \"a\" \"b\"}}y{{end}}{{if eq .pid 2}}2{{end}}{{if eq .pid \"server_workers_max\"}}s{{end}}",
       "y2s"},
      {"{{range .cols}}[{{.}}]{{end}}", "[id][qty][note]"},
      {"{{range $i, $c := .cols}}{{if $i}}, {{end}}{{$i}}={{$c}}{{end}}", "0=id, 1=qty, 2=note"},
      {"{{range $c := .cols}}{{$c}}@{{$.db}} {{end}}", "id@sales qty@sales note@sales "},
      {"{{range .none}}x{{else}}no columns{{end}}", "no columns"},
      {"{{range .n}}{{.}}{{end}}", "012"},
      {"{{with .db}}in {{.}}{{end}}{{with .empty}}x{{else}}-{{end}}", "in sales-"},
      {"{{$x := .name}}{{$x}}{{$x = \"t\"}}{{if .on}}{{$x = \"u\"}}{{end}}{{$x}}", "ordersu"},
      {"{{(printf \"%s.%s\" .db .name) | printf \"[%s]\"}}", "[sales.orders]"},
      {"{{.name | printf \"%s!\"}}", "orders!"},
      {"{{if (eq (len .cols) 3)}}three{{end}}", "three"},
      {"{{`raw \\n`}}", "raw \\n"},
      {"{{\"a\\tb\"}}", "a\tb"},
      {"{{\"}}\"}}", "}}"},
      {"{{-1}}", "-1"},
      // The variable of an {{if}} or a {{with}} is seen in every branch.
      {"{{if $v := .zero}}a{{else if $w := .n}}{{$v}}{{$w}}{{else}}{{$v}}{{end}}", "03"},
      {"{{with $v := .empty}}x{{else}}[{{$v}}]{{end}}", "[]"},
      // A variable of an ended scope does not hide the outer one.
      {"{{$x := 1}}{{range 2}}{{$x := 2}}{{$x}}{{end}}{{$x}}{{range 1}}{{$y := 5}}{{$x}}{{end}}", "2211"},
  };
  const Template_record item = object();
  for (const Case& c : cases) {
    auto [t, msg] = Compile_text_template("t", c.text);
    ASSERT_NE(t, nullptr) << c.text << ": " << msg;
    auto [out, err] = t->Execute(item);
    EXPECT_EQ(err, "") << c.text;
    EXPECT_EQ(out, c.out) << c.text;
  }
}

TEST(Text_template, Compile_errors_name_the_line) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"{{.name", "template: t:1: unclosed action"},
      {"a\n{{if .on}}", "template: t:2: unexpected EOF"},
      {"{{end}}", "template: t:1: unexpected {{end}}"},
      {"{{else}}", "template: t:1: unexpected {{else}}"},
      {"{{upper .name}}", "template: t:1: function \"upper\" not defined"},
      {"{{eq .n}}", "template: t:1: wrong number of args for eq: want 2 or more got 1"},
      {"{{not}}", "template: t:1: wrong number of args for not: want 1 got 0"},
      {"{{.a .b}}", "template: t:1: can't give argument to non-function"},
      {"{{.a | .b}}", "template: t:1: can't give argument to non-function"},
      {"{{$y}}", "template: t:1: undefined variable \"$y\""},
      {"{{if .on}}{{$v := 1}}{{end}}{{$v}}", "template: t:1: undefined variable \"$v\""},
      {"{{$y = 1}}", "template: t:1: undefined variable \"$y\""},
      {"{{(.name}}", "template: t:1: unclosed left paren"},
      {"{{printf \"%d\" len .cols}}", "template: t:1: function \"len\" as an argument needs parentheses"},
      {"{{\"x}}", "template: t:1: unclosed action"},
      {"{{/* open }}", "template: t:1: unclosed action"},
      {"{{range .cols}}{{else if .on}}{{end}}", "template: t:1: unexpected {{else if}} in {{range}}"},
      {"{{#}}", "template: t:1: unexpected \"#\" in action"},
      {"{{}}", "template: t:1: missing value for command"},
      // A range's variables are not bound in its {{else}}.
      {"{{range $e := 0}}{{else}}{{$e = 1}}{{end}}x", "template: t:1: undefined variable \"$e\""},
      {"{{range $i, $e := .none}}{{else}}{{$i}}{{end}}", "template: t:1: undefined variable \"$i\""},
      {"{{range $e := .cols}}{{$e}}{{end}}{{$e}}", "template: t:1: undefined variable \"$e\""},
      {"{{range $i, $e, $f := 3}}{{end}}", "template: t:1: range: at most two variables"},
      {"{{$a, $b := 1}}", "template: t:1: only range declares two variables"},
      {"{{range $i, $e = .cols}}{{end}}", "template: t:1: range variables need \":=\""},
      // A character that cannot start anything is quoted whole.
      {"{{\u00e9}}", "template: t:1: unexpected \"\u00e9\" in action"},
      {"{{.name \xff}}", "template: t:1: unexpected \"\\xFF\" in action"},
  };
  for (const Case& c : cases) {
    auto [t, msg] = Compile_text_template("t", c.text);
    EXPECT_EQ(t, nullptr) << c.text;
    EXPECT_EQ(msg, c.message) << c.text;
  }
}

TEST(Text_template, Run_errors) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"ok\n{{.nosuchkey}}", "template: t:2: map has no entry for key \"nosuchkey\""},
      {"{{range .cols}}{{.x}}{{end}}", "template: t:1: can't evaluate key \"x\" of a text"},
      {"{{join .name \",\"}}", "template: t:1: join: the first argument is a text, not a list"},
      {"{{eq .n \"3\"}}", "template: t:1: eq: incompatible kinds for comparison: integer and text"},
      {"{{lt .on .off}}", "template: t:1: lt: incompatible kinds for comparison: boolean and boolean"},
      {"{{index .cols 3}}", "template: t:1: index out of range: 3"},
      {"{{range .name}}{{end}}", "template: t:1: range can't iterate over a text"},
      {"{{len .n}}", "template: t:1: len: not a text, list or map: integer"},
  };
  const Template_record item = object();
  for (const Case& c : cases) {
    auto [t, msg] = Compile_text_template("t", c.text);
    ASSERT_NE(t, nullptr) << c.text << ": " << msg;
    auto [out, err] = t->Execute(item);
    EXPECT_EQ(out, "") << c.text;
    EXPECT_EQ(err, c.message) << c.text;
  }
}

TEST(Text_template, Limits) {
  std::string deep, ok;
  for (int i = 0; i < 51; i++) deep = "{{range .cols}}" + deep + "{{end}}";
  EXPECT_EQ(Compile_text_template("t", deep).second, "template: t:1: {{range}} nested too deeply");
  std::string parens = "{{";
  for (int i = 0; i < 51; i++) parens += "(";
  EXPECT_EQ(Compile_text_template("t", parens + ".n}}").second, "template: t:1: parentheses nested too deeply");

  const Template_record item = object();
  // Five nested ranges over 100 elements would take 10^10 steps.
  std::string slow = "{{range 100}}{{range 100}}{{range 100}}{{range 100}}{{range 100}}{{end}}{{end}}{{end}}"
                     "{{end}}{{end}}";
  auto [t1, m1] = Compile_text_template("t", slow);
  ASSERT_NE(t1, nullptr) << m1;
  EXPECT_EQ(t1->Execute(item).second, "template: t:1: the template runs too long (more than 1000000 steps)");
  auto [t2, m2] = Compile_text_template("t", "{{range 1000}}{{printf \"%2000s\" \"x\"}}{{end}}");
  ASSERT_NE(t2, nullptr) << m2;
  EXPECT_EQ(t2->Execute(item).second, "template: t:1: the output of one object exceeds 1048576 bytes");

  // A chain of {{else if}} is one level, however long, and picks its branch.
  for (int n : {49, 50, 2000}) {
    std::string chain = "{{if eq .n 0}}0";
    for (int i = 1; i < n; i++) chain += "{{else if eq .n " + std::to_string(i) + "}}" + std::to_string(i);
    chain += "{{else}}none{{end}}";
    auto [t, m] = Compile_text_template("t", chain);
    ASSERT_NE(t, nullptr) << n << ": " << m;
    EXPECT_EQ(t->Execute(item).first, "3") << n;
  }
}

// Each hostile template ends in its error, compiling or running, after at
// most the work its budget allows (and one operation more): the work
// spent from the listing's budget shows it.
TEST(Text_template, Hostile_templates_stop_at_their_budgets) {
  const std::string work =
      "work budget exceeded: one object may take " + std::to_string(quarn::TEMPLATE_MAX_WORK) + " units";
  const std::string bytes = "byte budget exceeded: one object may build " +
                            std::to_string(quarn::TEMPLATE_MAX_BYTES) + " bytes";
  std::string printf500 = "{{printf \"";
  for (int i = 0; i < 500; i++) printf500 += "%9999999s";
  printf500 += "\"";
  for (int i = 0; i < 500; i++) printf500 += " \"\"";
  printf500 += "}}";
  std::string print_many = "{{$x := printf \"%9999999s\" \"\"}}{{print";
  for (int i = 0; i < 3; i++) print_many += " $x";
  print_many += "}}";
  struct Case {
    std::string text;
    bool compiles;
    std::string message;  // after "template: t:1: "
  } cases[] = {
      // Used to stop the server: an assignment to a range's variable in
      // its {{else}}, where nothing binds it.
      {"{{range $e := 0}}{{else}}{{$e = 1}}{{end}}x", false, "undefined variable \"$e\""},
      {"{{range $e := .member_of}}{{else}}{{$e = 1}}{{end}}", false, "undefined variable \"$e\""},
      // A value doubled until memory runs out.
      {"{{$x := \"0123456789abcdef\"}}{{range 40}}{{$x = printf \"%s%s\" $x $x}}{{end}}", true, bytes},
      // 500 widths of ten million blanks in one call: refused before
      // anything is made.
      {printf500, true, bytes},
      {"{{printf \"%9999999s%9999999s\" \"\" \"\"}}", true, bytes},
      {"{{printf \"%.9999999d%.9999999d\" 1 2}}", true, bytes},
      {"{{printf \"%*s%*s%*s%*s%*s%*s%*s%*s%*s%*s%*s%*s%*s%*s%*s%*s%*s\" "
       "1000000 \"\" 1000000 \"\" 1000000 \"\" 1000000 \"\" 1000000 \"\" 1000000 \"\" 1000000 \"\" "
       "1000000 \"\" 1000000 \"\" 1000000 \"\" 1000000 \"\" 1000000 \"\" 1000000 \"\" 1000000 \"\" "
       "1000000 \"\" 1000000 \"\" 1000000 \"\"}}",
       true, bytes},
      {"{{$x := printf \"%5000000s\" \"\"}}{{printf \"%q\" $x}}", true, bytes},
      {"{{$x := printf \"%9999999s\" \"\"}}{{join .cols $x}}", true, bytes},
      {print_many, true, bytes},
      // A 10 MB value scanned in a loop, compared in a loop, the loop
      // nested.
      {"{{$x := printf \"%9999999s\" \"\"}}{{range 5000}}{{$y := len $x}}{{end}}done", true, work},
      {"{{$x := printf \"%9999999s\" \"\"}}{{range 333000}}{{if eq $x $x}}{{end}}{{end}}", true, work},
      {"{{$x := printf \"%100000s\" \"\"}}{{range 100}}{{range 100}}{{range 100}}{{$y := len $x}}{{end}}{{end}}"
       "{{end}}",
       true, work},
      // Many operands in one step.
      {"{{range 100000}}{{$y := and 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1"
       " 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1"
       " 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1"
       " 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1}}{{end}}",
       true, work},
      // Nested ranges of small actions: the step limit.
      {"{{range 1000}}{{range 1000}}{{range 1000}}{{end}}{{end}}{{end}}", true,
       "the template runs too long (more than 1000000 steps)"},
      // A format of a million flags that prints one byte, walked twice a
      // call: its length is work, not only what it makes.
      {"{{$f := printf \"%%%999999s%%\" \"\"}}{{range 2000}}{{$y := printf $f}}{{end}}done", true, work},
      // Characters beyond ASCII are counted one by one: 50 counts of a
      // 2 MB text of them are past the budget (of ASCII they are not).
      {"{{$x := \"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\"}}{{range 17}}{{$x = printf \"%s%s\" $x $x}}{{end}}"
       "{{range 50}}{{$y := len $x}}{{end}}done",
       true, work},
      // A 10 MB key looked up: the error quotes its first 64 bytes.
      {"{{$x := printf \"%9999999s\" \"k\"}}{{index $ $x}}", true,
       "map has no entry for key \"" + std::string(64, ' ') + "...\""},
  };
  Template_record item = object();
  item.emplace("member_of", std::vector<std::string>{});
  for (const Case& c : cases) {
    auto [t, msg] = Compile_text_template("t", c.text);
    if (!c.compiles) {
      EXPECT_EQ(t, nullptr) << c.text.substr(0, 100);
      EXPECT_EQ(msg, "template: t:1: " + c.message) << c.text.substr(0, 100);
      continue;
    }
    ASSERT_NE(t, nullptr) << c.text.substr(0, 100) << ": " << msg;
    quarn::Template_budget listing;
    auto [out, err] = t->Execute(item, listing);
    EXPECT_EQ(out, "") << c.text.substr(0, 100);
    EXPECT_EQ(err, "template: t:1: " + c.message) << c.text.substr(0, 100);
    const int64_t spent = quarn::TEMPLATE_MAX_LISTING_WORK - listing.Work_left();
    EXPECT_LE(spent, quarn::TEMPLATE_MAX_WORK + quarn::TEMPLATE_MAX_BYTES) << c.text.substr(0, 100);
  }
}

// The executions of one listing share its budget: heavy objects one after
// the other end in the listing's error, and every later object fails at
// once.
TEST(Text_template, A_listing_shares_one_work_budget) {
  auto [t, msg] = Compile_text_template("t", "{{$x := printf \"%1000000s\" \"\"}}{{range 200}}{{$y := len $x}}{{end}}ok");
  ASSERT_NE(t, nullptr) << msg;
  const Template_record item = object();
  quarn::Template_budget listing;
  int ok = 0;
  std::string err;
  for (int i = 0; i < 20 && err.empty(); i++) {
    auto r = t->Execute(item, listing);
    if (r.second.empty()) ok++;
    err = r.second;
  }
  EXPECT_GE(ok, 3);
  EXPECT_LE(ok, 6);
  EXPECT_EQ(err.rfind("template: t:1: listing work budget exceeded: ", 0), 0u) << err;
  EXPECT_EQ(t->Execute(item, listing).second, err);
  // A fresh budget serves again.
  EXPECT_EQ(t->Execute(item).first, "ok");
}

}  // namespace
