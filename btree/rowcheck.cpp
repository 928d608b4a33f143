// Row checks and numbering before a row enters a base table, and the
// insertion of a row into the table and its indexes.
//
// The counters (next rowid, next identity) live in the base table's
// table-info page, so they advance in the statement's DRAFT copy and are
// committed or dropped with the table's pages.
#include "btree/btree.h"
#include "data/slot_services.h"
#include "quad/quad.h"
#include "quarn/datatype.h"
#include "quarn/messages.h"
#include "quarn/sprintf.h"
#include "quarn/tuple.h"
#include "quarn/utf8.h"

namespace btree {

namespace {

// The identity that follows x by inc; exhausted when it would leave the
// range or fall on one of the two reserved smallest values.
int64_t next_identity_after(int64_t x, int64_t inc) {
  // The callers step the counter by inc for each row, so a zero step would hand out one identity
  // again and again.
  if (inc == 0) quarn::Panic("increment cannot be 0");
  int64_t r;
  // With inc 1, x = INT64_MAX overflows and gives the exhausted mark instead of wrapping to a
  // negative number.
  if (__builtin_add_overflow(x, inc, &r)) return cache::NEXT_IDENTITY_EXHAUSTED;
  if (inc < 0 && r <= cache::NEXT_IDENTITY_NONE_YET) return cache::NEXT_IDENTITY_EXHAUSTED;
  return r;
}

// Holds the pin of one page until the scope ends, so each early error return in the functions
// below gives it back.
struct Pin_guard {
  Wcache& wc;
  Page_cache_element* e = nullptr;
  ~Pin_guard() {
    if (e) wc.Unpin(e);
  }
};

}  // namespace

// Works in two passes: the loop only inspects the row, and the counters move after it, so a row
// refused for an error or a NULL uses up no number. The rowid is taken before the identity, so an
// identity overflow is returned with the rowid counter already advanced in the DRAFT page.
Err Check_dataslot_error_and_NOT_NULL_and_update_ROWID_and_IDENTITY_columns(Wcache& wc, const quarn::GTabledef& gtd,
                                                                          quarn::Row& row, bool identity_given,
                                                                          Row_owner_t owner) {
  const quarn::Tabledef& td = *gtd.Base;
  auto [e, ferr] = wc.Require_DRAFT_page_info_and_pin_it(td);
  if (ferr) return ferr;
  Pin_guard g{wc, e};
  assert_(row.size() == td.Td_coldefs.size());
  int identity_pos = -1;
  for (size_t i = 0; i < td.Td_coldefs.size(); i++) {
    const quarn::Coldef& cd = *td.Td_coldefs[i];
    quarn::IDataslot* s = row[i];
    assert_(s != nullptr);
    // An error carried by the slot is returned before its NULL flag is looked at, so the first bad
    // column in table order decides the message.
    if (s->Error()) return s->Error();
    if (cd.Cd_autonum == quarn::AUTONUM_IDENTITY) {
      if (identity_pos != -1) quarn::Panic("impossible: another column with IDENTITY property");
      // A generated identity may arrive as NULL because it is filled in below, but a value
      // announced as given must be there to be read.
      if (identity_given && s->NULL_flag())
        return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_TABLE_COLUMN_DOESNT_ALLOW_NULL,
                                quarn::ERROR_BATCH_ABORT, cd.Cd_colname);
      identity_pos = static_cast<int>(i);
    }
    // Numbered columns are left out: the rowid slot may still be NULL here, and the identity has
    // its own test above.
    if (cd.Cd_NOT_NULL_flag && cd.Cd_autonum == quarn::AUTONUM_NONE && s->NULL_flag())
      return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_TABLE_COLUMN_DOESNT_ALLOW_NULL,
                              quarn::ERROR_BATCH_ABORT, cd.Cd_colname);
  }
  assert_(td.Td_coldefs[0]->Cd_autonum == quarn::AUTONUM_ROWID && td.Td_coldefs[0]->Cd_base_seqno == 0);

  cache::Page* ip = wc.Ppage_DRAFT_for_write(e);
  const int64_t r = ip->Pinf_next_rowid();
  // The counter holds the next free number, and r + 1 must still fit. The largest rowid given out
  // is therefore INT64_MAX - 1.
  if (r == INT64_MAX)
    return quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_ROWID_COLUMN_OVERFLOW, quarn::ERROR_BATCH_ABORT);
  if (row[0]->Datatype() != quarn::BIGINT) quarn::Panic("impossible");
  auto* rowid = static_cast<data::BIGINT*>(row[0]);
  rowid->Set_value_state();
  rowid->data_val = r;
  ip->Set_pinf_next_rowid(r + 1);

  // What @@IDENTITY reports, for a row of the user's.
  auto report_identity = [&wc, owner](bool exists, int64_t v) {
    // Rows inserted for another owner leave both fields alone, so they do not disturb the identity
    // last reported to the user.
    if (owner != Row_owner_t::USER) return;
    wc.Wpc_last_identity_exists = exists;
    wc.Wpc_last_identity = v;
  };
  // Cleared first, so a table without an identity column, or an identity that overflows below,
  // leaves no older value standing.
  report_identity(false, 0);
  if (identity_pos >= 0) {
    const int64_t inc = gtd.Identity_increment;
    int64_t d = ip->Pinf_next_identity();
    // The seed comes into play only while no number has been stored. With seed 10 and increment 5,
    // the first generated row gets 10 and the counter becomes 15.
    if (d == cache::NEXT_IDENTITY_NONE_YET) d = gtd.Identity_seed;
    quarn::IDataslot& s = *row[static_cast<size_t>(identity_pos)];
    if (identity_given) {
      // The slot cannot be NULL here, since the loop has already refused a NULL for a given
      // identity.
      const int64_t v = data::Get_value_from_xxxINT(s);
      report_identity(true, v);
      // Tested here as well as in next_identity_after, because with inc 0 both comparisons below
      // are false and that function would not be reached.
      if (inc == 0) quarn::Panic("increment cannot be 0");
      if ((inc > 0 && v > d) || (inc < 0 && v < d)) ip->Set_pinf_next_identity(next_identity_after(v, inc));
    } else {
      auto overflow = [] {
        return quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_IDENTITY_xxxINT_COLUMN_OVERFLOW,
                                quarn::ERROR_BATCH_ABORT);
      };
      // The exhausted mark is a reserved number and must be caught before it could be stored as a
      // value.
      if (d == cache::NEXT_IDENTITY_EXHAUSTED) return overflow();
      // Fails when d does not fit the column's own type, as 256 in a TINYINT. The counter then
      // stays where it is, so the next generated row meets the same error.
      if (data::Set_value_to_xxxINT(s, d)) return overflow();
      report_identity(true, d);
      // The row that takes the last possible value still succeeds; this leaves the exhausted mark,
      // and the next generated row fails on it.
      ip->Set_pinf_next_identity(next_identity_after(d, inc));
    }
  }
  return nullptr;
}

// Takes n consecutive rowids in one step and returns the first: with the counter at 10 and n = 3
// it returns 10, leaves 13, and the rows are 10, 11 and 12. A result of -1 without an error means
// that nothing was reserved and the counter was not touched.
std::pair<int64_t, Err> Reserve_rowids(Wcache& wc, const quarn::GTabledef& gtd, int64_t n) {
  const quarn::Tabledef& td = *gtd.Base;
  if (n <= 0) return {-1, nullptr};
  // Only the rowid counter is moved here, while an identity column needs a number of its own for
  // each row, so such a table gets no reservation.
  for (const auto& cd : td.Td_coldefs)
    if (cd->Cd_autonum == quarn::AUTONUM_IDENTITY) return {-1, nullptr};
  auto [e, ferr] = wc.Require_DRAFT_page_info_and_pin_it(td);
  if (ferr) return {-1, ferr};
  Pin_guard g{wc, e};
  cache::Page* ip = wc.Ppage_DRAFT_for_write(e);
  const int64_t r = ip->Pinf_next_rowid();
  // The row that would meet the end of the counter reports it as before.
  if (r > INT64_MAX - n) return {-1, nullptr};
  // Cannot overflow after the test above; at most the counter lands on INT64_MAX, which the next
  // single row reports as the end.
  ip->Set_pinf_next_rowid(r + n);
  return {r, nullptr};
}

// Collects the address of each slot's header once, so that checking many rows needs no call per
// slot. The values may change between checks, but the slots themselves must stay in place as long
// as this object is used.
Numbered_row_check::Numbered_row_check(const quarn::GTabledef& gtd, quarn::Row& row) : td_(*gtd.Base), row_(row) {
  assert_(row.size() == td_.Td_coldefs.size());
  assert_(td_.Td_coldefs[0]->Cd_autonum == quarn::AUTONUM_ROWID && row[0]->Datatype() == quarn::BIGINT);
  for (quarn::IDataslot* s : row) heads_.push_back(&data::Head(*s));
}

// Applies the same error and NOT NULL tests as the page-based check, but touches no page: the
// caller supplies the number. It is written only when all columns have passed, and identity
// columns are neither tested for NULL nor filled.
Err Numbered_row_check::Check_and_set_ROWID(int64_t rowid) const {
  for (size_t i = 0; i < heads_.size(); i++) {
    const data::Header& h = *heads_[i];
    if (h.data_error) return h.data_error;
    const quarn::Coldef& cd = *td_.Td_coldefs[i];
    if (cd.Cd_NOT_NULL_flag && cd.Cd_autonum == quarn::AUTONUM_NONE && h.data_NULL_flag)
      return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_TABLE_COLUMN_DOESNT_ALLOW_NULL,
                              quarn::ERROR_BATCH_ABORT, cd.Cd_colname);
  }
  auto* id = static_cast<data::BIGINT*>(row_[0]);
  id->Set_value_state();
  id->data_val = rowid;
  return nullptr;
}

// Checks a stored record against the column definitions and describes the first fault found; an
// empty string means none was found.
std::string Row_constraint_fault(const quarn::Tabledef& td, std::string_view record) {
  for (size_t i = 0; i < td.Td_coldefs.size(); i++) {
    const quarn::Coldef& cd = *td.Td_coldefs[i];
    const std::string_view f = quarn::Tuple_field_part(record, static_cast<int>(i));
    auto type = [&cd] {
      return quarn::Datatype_shortdef(cd.Cd_datatype, cd.Cd_precision, cd.Cd_scale, cd.Cd_fixlen_flag);
    };
    // A field of no bytes is NULL. An empty text still has its marker byte, so it goes on to the
    // length check.
    if (f.empty()) {
      // The row id and an identity are given a value whenever a row is
      // stored.
      if (cd.Cd_NOT_NULL_flag || cd.Cd_autonum != quarn::AUTONUM_NONE)
        return quarn::Sprintf("column \"%s\" holds NULL, which it does not allow", cd.Cd_colname);
      continue;
    }
    switch (cd.Cd_datatype) {
      case quarn::VARCHAR: {
        // The empty text is the single byte 0xFF; a CHAR is stored
        // without its trailing blanks.
        const size_t chars = f == "\xFF" ? 0 : quarn::Utf8_count(f);
        if (chars > cd.Cd_precision)
          return quarn::Sprintf("column \"%s\" holds %d characters, more than its type %s allows", cd.Cd_colname,
                                chars, type());
        break;
      }
      case quarn::VARBINARY:
        // The marker byte, then the value.
        if (f.size() - 1 > cd.Cd_precision)
          return quarn::Sprintf("column \"%s\" holds %d bytes, more than its type %s allows", cd.Cd_colname,
                                f.size() - 1, type());
        break;
      case quarn::NUMERIC:
      case quarn::MONEY: {
        const bool money = cd.Cd_datatype == quarn::MONEY;
        const uint16_t p = money ? data::MONEY_PRECISION : cd.Cd_precision;
        const uint16_t sc = money ? data::MONEY_SCALE : cd.Cd_scale;
        // Within the type when it rescales to it unchanged: no digit
        // beyond the precision, none lost to the scale, a finite number.
        const quad::MyQuad v = quad::Uncompress_bytes(f);
        quad::MyQuad fitted;
        // For NUMERIC(5,2), 1234.56 needs six digits and does not fit, while 1.234 loses a digit
        // to the scale and no longer compares equal.
        if (quad::Copy(fitted, p, sc, v) || quad::Compare(fitted, v) != 0)
          return quarn::Sprintf("column \"%s\" holds %s, which its type %s does not allow", cd.Cd_colname,
                                v.String(), type());
        break;
      }
      default: break;
    }
  }
  return {};
}

// The row is checked and numbered first, because the table and the indexes store the rowid and
// identity from these same slots. An error part way is returned as it is, with no undoing of the
// inserts already made.
Err Insert_row_into_base_table_and_indexes(Wcache& wc, Inspad_bag& bag, const quarn::GTabledef& gtd,
                                           quarn::Row& row, const Index_map* indexes, bool identity_given) {
  if (Err err = Check_dataslot_error_and_NOT_NULL_and_update_ROWID_and_IDENTITY_columns(wc, gtd, row, identity_given))
    return err;
  auto [bp, err] = bag.Get_inspad(*gtd.Base);
  if (err) return err;
  if (Err e2 = bp->Insert_row_into_table(wc, *gtd.Base, row)) return e2;
  // A map passed by the caller replaces the table's own; null means the indexes of the table
  // definition.
  const Index_map& map = indexes ? *indexes : gtd.Indexmap;
  for (const auto& [name, itd] : map) {
    auto [ip, e3] = bag.Get_inspad(*itd);
    if (e3) return e3;
    // Borrows the slots of row instead of copying them, so the numbers just set are seen here, and
    // row must outlive irow.
    Pooled_index_row irow(*itd, row);
    if (Err e4 = ip->Insert_row_into_table(wc, *itd, *irow)) return e4;
  }
  return nullptr;
}

Err Insert_series_of_rows(Wcache& wc, Inspad_bag& bag, const quarn::GTabledef& gtd, std::vector<quarn::Row>& rows,
                          bool identity_given) {
  // Stops at the first failing row; the rows before it have already been inserted.
  for (auto& row : rows)
    if (Err err = Insert_row_into_base_table_and_indexes(wc, bag, gtd, row, nullptr, identity_given)) return err;
  return nullptr;
}

}  // namespace btree
