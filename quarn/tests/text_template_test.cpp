// The template language: one table of texts and what they give over one
// object, one of texts that do not compile, one of run-time failures, and
// the limits.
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
}

}  // namespace
