// Benchmarks of single expressions: a decorator without catalogue or
// locks, in the session language "english", with the variables a
// benchmark names, and the expression parsed from a text.  Any failure
// aborts: a benchmark measures only what works.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>

#include "ast/constants_sysfunc.h"
#include "data/slots.h"
#include "deco/decorator_base.h"
#include "lang/lang.h"
#include "quarn/init.h"
#include "vm/vm.h"

namespace quarn_bench {

struct Variable {
  std::string name;
  quarn::Datatype_t type;
  uint16_t precision = 0;
  uint16_t scale = 0;
};

inline std::unique_ptr<deco::Decorator> New_expression_decorator(std::initializer_list<Variable> vars) {
  auto d = std::make_unique<deco::Decorator>();
  if (d->Parser::Initialize("en_cs_as", "db", 0, nullptr)) std::abort();
  d->CONSTANTS.Initialize();
  auto [lang, err] = data::New_VARIABLE_SYSLANGUAGE_value("english");
  if (err || d->VARIABLES.Put_owned("_@current_language", std::move(lang))) std::abort();
  for (const Variable& v : vars) {
    auto slot = data::Dataslot_XXX_NULL_new(quarn::KIND_VAR_LEAF, v.type, v.precision, v.scale, false);
    if (d->VARIABLES.Put_owned(v.name, std::move(slot))) std::abort();
  }
  return d;
}

inline ast::Token_primary* Parse_expression(deco::Decorator& d, const std::string& text) {
  if (d.Attach_batch(text)) std::abort();
  auto [t, err] = d.Eat_expression();
  if (err) std::abort();
  return t;
}

// The start-up that parsing, decoration and folding need.
inline void Init_expression_packages() {
  quarn::Init_quarn();
  lang::Init_lang();
  data::Init_data();
  ast::Init_ast();
  vm::Init_vm();
}

}  // namespace quarn_bench
