// What the files of package lang share among themselves: the builders that
// Init_lang runs, in this order.  Not for other packages.
#pragma once

namespace lang::detail {

void Build_alias_map();     // language.cpp
void Build_langinfo_map();  // langinfo.cpp
void Build_listing();       // language.cpp, needs both maps

}  // namespace lang::detail
