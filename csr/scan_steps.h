// The per-row steps of a scan, inline (internal to the package): the
// condition test, the rows of a table cursor's leaf copy, and the FROM
// cursor's Next.  Included by the cursors and by the grouping pass, whose
// loop for a single group compiles a FROM's rows into itself.
#pragma once

#include <utility>
#include <vector>

#include "csr/csr.h"
#include "data/record.h"
#include "quarn/globals.h"

namespace csr {

// Runs the block (when there is one) and reads its BOOLEAN result: true,
// not true (NULL or false), or the error of the block or of the slot.
// With a prepared form of the block, that form runs instead.
[[gnu::always_inline]] inline std::pair<bool, Err> run_condition(quarn::Context& ctx, Basicblock* bb,
                                                                 const data::BOOLEAN* res,
                                                                 quarn::Prepared_block* prepared = nullptr) {
  if (prepared) {
    if (Err err = prepared->Run(ctx)) return {false, err};
  } else if (bb) {
    auto [rv, err] = quarn::Execute_basicblock(ctx, *bb);
    (void)rv;
    if (err) return {false, err};
  }
  assert_(res != nullptr);
  if (res->data_error) return {false, res->data_error};
  return {res->Is_true(), nullptr};
}

// The other conditions of a table in order: all true, or the first that
// is not, or an error.
inline std::pair<bool, Err> run_conditions(quarn::Context& ctx, const std::vector<Basicblock*>& bbs,
                                           const std::vector<data::BOOLEAN*>& results) {
  assert_(bbs.size() == results.size());
  for (size_t i = 0; i < bbs.size(); i++) {
    auto [ok, err] = run_condition(ctx, bbs[i], results[i]);
    if (err || !ok) return {false, err};
  }
  return {true, nullptr};
}

[[gnu::always_inline]] inline void Cursor_table::read_leaf_row() {
  // The copy was checked to be a leaf when it was made, and nothing
  // writes it until the next copy.
  assert_(leaf_copy_no_ == current_page_no);
  const uint8_t* canvas = leaf_copy_->Pg_canvas.data();
  const std::string_view record = data::Page_view(canvas).Pg_tuple(static_cast<int64_t>(current_record_no));
  // Fields may be read up to the page's end.
  reader_.Read(record, data::PAGE_SIZE - static_cast<size_t>(reinterpret_cast<const uint8_t*>(record.data()) - canvas));
}

[[gnu::always_inline]] inline std::pair<State_t, Err> Cursor_table::next_in_leaf(quarn::Context& ctx) {
  if (state != CURS_RECORD_AVAILABLE || leaf_copy_no_ != current_page_no) [[unlikely]]
    return {CURS_ERROR, nullptr};
  while (current_record_no + 1 < scan_leaf_rows_) {
    current_record_no++;
    read_leaf_row();
    if (Err err = Check_keepalive(ctx)) [[unlikely]]
      return {CURS_ERROR, err};
    if (Index_other_conditions_bb.empty()) return {CURS_RECORD_AVAILABLE, nullptr};
    auto [ok, err] = run_conditions(ctx, Index_other_conditions_bb, Index_other_conditions_result);
    if (err) return {CURS_ERROR, err};
    if (ok) return {CURS_RECORD_AVAILABLE, nullptr};
  }
  return {CURS_ERROR, nullptr};
}

[[gnu::always_inline]] inline std::pair<State_t, Err> Cursor_table::next_direct(quarn::Context& ctx) {
  auto r = next_in_leaf(ctx);
  if (r.first != CURS_ERROR || r.second) [[likely]]
    return r;
  return Next(ctx);
}

[[gnu::always_inline]] inline std::pair<State_t, Err> Cursor_from::Next_row(quarn::Context& ctx,
                                                                           quarn::Prepared_block* where) {
  Cursor_table* table = Root_curs->As_table_cursor();
  for (;;) {
    auto [st, err] = table ? table->next_direct(ctx) : Root_curs->Next(ctx);
    if (err) return {CURS_ERROR, err};
    if (st == CURS_RECORD_RESET) {
      state = CURS_RECORD_RESET;
      return {CURS_RECORD_RESET, nullptr};
    }
    if (Where_result == nullptr) break;
    auto [ok, err2] = run_condition(ctx, Where_basicblock, Where_result, where);
    if (err2) return {CURS_ERROR, err2};
    if (ok) break;
  }
  state = CURS_RECORD_AVAILABLE;
  return {CURS_RECORD_AVAILABLE, nullptr};
}

}  // namespace csr
