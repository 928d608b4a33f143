// The groups of a grouping pass in memory.
#include "csr/group_memory.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "btree/btree.h"
#include "data/record.h"
#include "mstr/mstr.h"
#include "platform/pages.h"
#include "quad/quad.h"
#include "quarn/messages.h"
#include "quarn/panic.h"

namespace csr {

// Called by store for the columns in others_ that are not texts or byte strings, so TIME and BOOL
// arrive here while integers, FLOAT and decimals go through the Copy lists. TIME fills two words,
// w[0] and w[1], so Bind must have set both aside.
void Group_memory::put(Form form, const void* val, uint64_t* w) {
  switch (form) {
    case Form::I64: w[0] = static_cast<uint64_t>(*static_cast<const int64_t*>(val)); return;
    case Form::F64: w[0] = std::bit_cast<uint64_t>(*static_cast<const double*>(val)); return;
    case Form::QUAD: quarn::Assert(false); return;  // quad_put
    case Form::TIME: {
      const auto& t = *static_cast<const mdat::MyDatetime*>(val);
      w[0] = static_cast<uint64_t>(t.seconds);
      w[1] = static_cast<uint64_t>(t.nanoseconds);
      return;
    }
    case Form::BOOL: w[0] = *static_cast<const bool*>(val) ? 1 : 0; return;
    case Form::TEXT:
    case Form::BYTES: quarn::Assert(false); return;  // bytes_put
  }
}

namespace {
// The result is a view into the caller's bytes, shortened from the end; a text of blanks alone
// gives an empty view.
std::string_view Without_trailing_blanks(std::string_view t) {
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return t;
}
}  // namespace

// The view points into the slot's own string, so it must be used before that slot changes. Just
// fixed-length texts lose their blanks here; Load pads them back.
std::string_view Group_memory::stored_bytes(const Column& c, const void* val) {
  const std::string_view v = *static_cast<const std::string*>(val);
  return c.fixlen ? Without_trailing_blanks(v) : v;
}

// Tests the bytes as they would be stored, so a fixed-length text of FF followed by blanks is
// refused like a lone FF. A NULL slot passes whatever value it still holds.
quarn::Err Group_memory::refused(const Column& c, const data::Header* head, const void* val) {
  if (c.form != Form::TEXT || head->data_NULL_flag) return nullptr;
  const std::string_view v = stored_bytes(c, val);
  if (v.size() == 1 && static_cast<uint8_t>(v[0]) == 0xFF) [[unlikely]]
    return quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_VARCHAR_INVALID_UTF8, quarn::ERROR_BATCH_ABORT,
                            std::string_view("\xFF"));
  return nullptr;
}

// Packs place and length into one word: 3 bytes at place 5 give 5 << 24 | 3 = 83886083. With old
// set, *w is read first, so it must hold a valid word; a new record or a column that was NULL must
// pass false.
void Group_memory::bytes_put(const Column& c, const void* val, uint64_t* w, bool old) {
  const std::string_view v = stored_bytes(c, val);
  if (old) {
    const uint64_t at = *w >> kLengthBits;
    // The room is judged by the current length, not by the longest value ever held there. "pear"
    // replaced by "fig" stays in place with length 3; a following "plum" needs 4 bytes and goes to
    // the arena's end, leaving the old bytes unused until the arena is cleared.
    if (v.size() <= bytes_at(*w).size()) {
      // An empty view may have a null data pointer, which memcpy must not be given.
      if (!v.empty()) std::memcpy(arena_.data() + at, v.data(), v.size());
      *w = bytes_word(at, v.size());
      return;
    }
  }
  const uint64_t at = arena_.size();
  arena_.insert(arena_.end(), v.begin(), v.end());
  *w = bytes_word(at, v.size());
}

// A TEXT column needs its collator, which Bind sets for key columns alone, so this must not be
// called for other texts. Byte strings compare as unsigned bytes, a prefix before the longer
// string, and the result is brought to -1, 0 or 1.
int Group_memory::compare_bytes(const Column& c, std::string_view a, std::string_view b) {
  if (c.form == Form::TEXT) return mstr::Compare(a, b, *c.collator);
  const int r = a.compare(b);
  return (r > 0) - (r < 0);
}

void Group_memory::quad_get_side(uint64_t w, void* out) const { std::memcpy(out, &side_[w & kQuadLowMask], 16); }

// Takes the decimals that quad_fits turns away. The word then holds the escape bits over an index
// into side_, not a pointer, so side_ may move as it grows.
void Group_memory::quad_put_side(const void* val, uint64_t* w, bool reuse) {
  size_t at;
  // The test of reuse comes first because the word of a new record holds undefined content, which
  // could look like an escaped place.
  if (reuse && quad_escaped(*w)) {
    at = *w & kQuadLowMask;
  } else {
    at = side_.size();
    side_.emplace_back();
  }
  std::memcpy(&side_[at], val, 16);
  *w = (kQuadEscapeTop << kQuadLowBits) | at;
}

// Sets *val to the slot's own data_val, whose C++ type follows from the form: int64_t for all five
// integer types, std::string for both TEXT and BYTES. The casts in put, store, Load and the key
// methods rely on that pairing. An unlisted datatype returns false with both outputs untouched.
bool Group_memory::form_of(quarn::IDataslot* s, Form* form, void** val) {
  switch (s->Datatype()) {
    case quarn::BIT: *form = Form::I64; *val = &static_cast<data::BIT*>(s)->data_val; return true;
    case quarn::TINYINT: *form = Form::I64; *val = &static_cast<data::TINYINT*>(s)->data_val; return true;
    case quarn::SMALLINT: *form = Form::I64; *val = &static_cast<data::SMALLINT*>(s)->data_val; return true;
    case quarn::INT: *form = Form::I64; *val = &static_cast<data::INT*>(s)->data_val; return true;
    case quarn::BIGINT: *form = Form::I64; *val = &static_cast<data::BIGINT*>(s)->data_val; return true;
    case quarn::FLOAT: *form = Form::F64; *val = &static_cast<data::FLOAT*>(s)->data_val; return true;
    case quarn::MONEY: *form = Form::QUAD; *val = &static_cast<data::MONEY*>(s)->data_val; return true;
    case quarn::NUMERIC: *form = Form::QUAD; *val = &static_cast<data::NUMERIC*>(s)->data_val; return true;
    case quarn::DATE: *form = Form::TIME; *val = &static_cast<data::DATE*>(s)->data_val; return true;
    case quarn::TIME: *form = Form::TIME; *val = &static_cast<data::TIME*>(s)->data_val; return true;
    case quarn::DATETIME: *form = Form::TIME; *val = &static_cast<data::DATETIME*>(s)->data_val; return true;
    case quarn::BOOLEAN: *form = Form::BOOL; *val = &static_cast<data::BOOLEAN*>(s)->data_val; return true;
    case quarn::VARCHAR: *form = Form::TEXT; *val = &static_cast<data::VARCHAR*>(s)->data_val; return true;
    case quarn::VARBINARY: *form = Form::BYTES; *val = &static_cast<data::VARBINARY*>(s)->data_val; return true;
    default: return false;
  }
}

// Keeps pointers into the slots of both rows, so the rows' slots must stay alive and in place as
// long as the store is used. Key_hash, Find and Add then read the insertion row, while Load writes
// the upsert row and Save reads it, with no row passed in.
bool Group_memory::Bind(const quarn::Tabledef& td, const quarn::Row& insertion_row, const quarn::Row& upsert_row) {
  Clear();
  cols_.clear();
  ins_copies_.clear();
  ups_copies_.clear();
  others_.clear();
  texts_.clear();
  key_.clear();
  collators_.clear();
  one_int_key_ = false;
  width_ = 0;
  quads_ = 0;
  const size_t n = upsert_row.size();
  // Column i has its NULL flag in bit i of word 0, so the columns must fit one 64-bit word.
  if (n == 0 || n > 63 || insertion_row.size() != n || td.Td_coldefs.size() != n) return false;
  size_t word = 1;  // word 0: the NULL flags
  for (size_t i = 0; i < n; i++) {
    quarn::IDataslot* in = insertion_row[i];
    quarn::IDataslot* up = upsert_row[i];
    if (in == nullptr || up == nullptr || in->Datatype() != up->Datatype()) return false;
    Column c{};
    void* iv = nullptr;
    void* uv = nullptr;
    if (!form_of(in, &c.form, &iv) || !form_of(up, &c.form, &uv)) return false;
    // Places are dealt out in column order after the flag word. An INT, a DATETIME and a VARCHAR
    // get word 1, words 2 and 3, and word 4, which makes the record 5 words wide.
    c.word = static_cast<uint16_t>(word);
    c.ins_head = &data::Head(*in);
    c.ins_val = iv;
    c.ups_head = &data::Head(*up);
    c.ups_val = uv;
    if (c.form == Form::TEXT) {
      const auto* t = static_cast<const data::VARCHAR*>(up);
      const auto* ti = static_cast<const data::VARCHAR*>(in);
      // One Column describes both rows, so a text must be declared alike in them: Add strips
      // blanks by this flag, and Load pads by this flag and precision.
      if (t->Data_fixlen_flag != ti->Data_fixlen_flag || t->Data_precision != ti->Data_precision) return false;
      c.fixlen = t->Data_fixlen_flag;
      c.precision = t->Data_precision;
    } else if (c.form == Form::BYTES) {
      c.precision = static_cast<const data::VARBINARY*>(up)->Data_precision;
    }
    if (c.form == Form::TEXT || c.form == Form::BYTES) texts_.push_back(static_cast<uint16_t>(i));
    const uint8_t words = c.form == Form::TIME ? 2 : 1;
    // These forms are listed apart so that store and Load can copy them in a short loop without a
    // switch. TIME, BOOL, texts and byte strings go to others_ and are handled by form.
    if (c.form == Form::I64 || c.form == Form::F64 || c.form == Form::QUAD) {
      const bool quad = c.form == Form::QUAD;
      quads_ += quad;
      ins_copies_.push_back({c.ins_head, c.ins_val, c.word, static_cast<uint8_t>(i), quad});
      ups_copies_.push_back({c.ups_head, c.ups_val, c.word, static_cast<uint8_t>(i), quad});
    } else {
      others_.push_back(static_cast<uint16_t>(i));
    }
    word += words;
    cols_.push_back(c);
  }
  for (const auto& cd : td.Td_nk) {
    if (cd->Cd_base_seqno >= n) return false;
    key_.push_back(cd->Cd_base_seqno);
  }
  // No row and no key may outgrow what the table stores (their declared
  // lengths tell, a character taking at most 4 bytes): a length error
  // stays where the table raises it.  A text key takes its column's
  // collation, as the table's B-tree does.
  auto most_bytes = [&](size_t i) -> size_t {
    const Column& c = cols_[i];
    if (c.form == Form::TEXT) return 4 * size_t{c.precision} + 1;
    if (c.form == Form::BYTES) return size_t{c.precision} + 1;
    return 17;
  };
  // Both sums are upper bounds. For an INT and a VARCHAR of precision 100, the row comes to 2 * 3
  // + 17 + 401 = 424 bytes; a key of the INT alone comes to 2 * 3 + 8 + 17 = 31.
  size_t row_bytes = 2 * (n + 1), key_bytes = 2 * (key_.size() + 2) + 8;
  for (size_t i = 0; i < n; i++) {
    // With a precision of 0, most_bytes would come to 1 byte, too little to go by, so the binding
    // is refused.
    if ((cols_[i].form == Form::TEXT || cols_[i].form == Form::BYTES) && cols_[i].precision == 0) return false;
    row_bytes += most_bytes(i);
  }
  for (uint16_t k : key_) {
    key_bytes += most_bytes(k);
    Column& c = cols_[k];
    if (c.form != Form::TEXT) continue;
    auto [coll, err] = quarn::Get_collator(td.Td_coldefs[k]->Cd_collation);
    if (err || !coll) return false;
    // The column keeps bare pointers; the reference moved into collators_ below keeps the collator
    // alive until the next Bind.
    c.collator = coll.get();
    c.shortcut = &quarn::Shortcut_of(*coll);
    collators_.push_back(std::move(coll));
  }
  if (row_bytes > data::RECORD_MAX_BYTES || key_bytes > btree::NODE_ENTRY_MAX_LENGTH) return false;
  // With a single integer key, Key_hash and Key_equals skip the loop over key_ and read the slot
  // and the record word directly. Comparing as unsigned words is enough, since equality does not
  // depend on the sign.
  if (key_.size() == 1 && cols_[key_[0]].form == Form::I64) {
    const Column& k = cols_[key_[0]];
    one_int_key_ = true;
    ins_key_head_ = k.ins_head;
    ins_key_val_ = static_cast<const uint64_t*>(k.ins_val);
    one_int_key_bit_ = key_[0];
    one_int_key_word_ = k.word;
  }
  // Set last, so a Bind that returned false leaves width_ at 0 and the assertion in Add stops any
  // use of the half-built binding.
  width_ = word;
  return true;
}

// The records in use count, not the room the block keeps for more (at
// most as much again, and untouched until groups fill it).
uint64_t Group_memory::Bytes() const {
  return (static_cast<uint64_t>(count_) * width_ + index_.Size()) * sizeof(uint64_t) +
         spilled_.capacity() * sizeof(uint32_t) + filter_.size() * sizeof(uint64_t) +
         side_.capacity() * sizeof(quad::MyQuad) + arena_.size();
}

// An estimate for the insertion row as it stands, so the row must be filled in before the call.
// Nothing is allocated here.
uint64_t Group_memory::Bytes_with_one_more() const {
  // What the next group adds: its record, the index's doubling, and the
  // side array's when its decimals need the side (the array grows only
  // by a group's own decimals: each keeps its place there once taken).
  uint64_t bytes = Bytes() + width_ * sizeof(uint64_t);
  for (uint16_t i : texts_) {
    const Column& c = cols_[i];
    // A NULL text takes no room, because store skips its bytes.
    if (!c.ins_head->data_NULL_flag) bytes += stored_bytes(c, c.ins_val).size();
  }
  // The same test as in Add, made one group ahead. With 8 groups in an index of 16, the ninth
  // gives 18 > 16, and doubling adds another 16 words, or 128 bytes.
  if (static_cast<size_t>(count_ + 1) * 2 > index_.Size())
    bytes += (index_.Size() == 0 ? 16 : index_.Size()) * sizeof(uint64_t);
  if (quads_ > 0 && side_.size() + quads_ > side_.capacity())
    bytes += std::max(side_.capacity(), quads_) * sizeof(quad::MyQuad);
  return bytes;
}

// Blocks below 2 MB come from the C allocator.  Larger ones are page memory
// of huge pages, and when a pass ends they wait in a process-wide pool
// for the next pass, their pages given back to the system only if it
// runs short (Free_pages_lazily): a pass of a million groups touches some
// 100 MB, and fresh pages cost a page fault and the zeroing of each.  The
// records block, once in page memory, is mapped at once for the budget
// (untouched address space costs nothing), so that it never moves.
namespace {
// 2 MB is 262,144 words; Reserve and Assign_zeroed switch from the C allocator to page memory at
// this size.
constexpr size_t kPageWords = (size_t{2} << 20) / sizeof(uint64_t);
// The largest records block mapped ahead for a budget.
constexpr size_t kAheadWords = (size_t{256} << 20) / sizeof(uint64_t);

// A page block of at least `words` words (content undefined); *got: its
// size in words.
uint64_t* Take_pages(size_t words, size_t* got) {
  size_t bytes = 0;
  void* p = platform::Take_pooled_pages(words * sizeof(uint64_t), &bytes);
  *got = bytes / sizeof(uint64_t);
  return static_cast<uint64_t*>(p);
}

void Give_pages(uint64_t* p, size_t words) { platform::Give_pooled_pages(p, words * sizeof(uint64_t)); }
}  // namespace

// May move the block, so a pointer from record() does not survive it. Sizes double from 1024
// words: a need of 1500 words gives 2048.
void Group_memory::Words::Reserve(size_t n, size_t ahead) {
  if (n <= size_) return;
  size_t words = size_ == 0 ? size_t{1024} : size_;
  while (words < n) words *= 2;
  if (words < kPageWords) {
    // The block here still comes from the C allocator: a page block has at least kPageWords words,
    // so growing one goes to the other branch. If realloc fails, p_ still owns the old block.
    void* q = std::realloc(p_, words * sizeof(uint64_t));
    if (q == nullptr) throw std::bad_alloc();
    p_ = static_cast<uint64_t*>(q);
    size_ = words;
  } else {
    size_t got = 0;
    // A budget of 64 MB gives an ahead of 8,388,608 words, so the step that first reaches 262,144
    // words takes the whole budget at once. Past that size growth goes on by doubling.
    auto* q = Take_pages(std::max(words, std::min(ahead, kAheadWords)), &got);
    if (size_ > 0) std::memcpy(q, p_, size_ * sizeof(uint64_t));
    // The old words must be copied before this, and p_ set after it, since Release frees the old
    // block and clears the members.
    Release();
    p_ = q;
    size_ = got;
    mapped_ = got;
  }
}

void Group_memory::Words::Assign_zeroed(size_t n) {
  // Released first, so that a failed allocation leaves an empty array rather than a pointer to
  // freed memory.
  Release();
  if (n < kPageWords) {
    p_ = static_cast<uint64_t*>(std::calloc(n, sizeof(uint64_t)));
    if (p_ == nullptr) throw std::bad_alloc();
  } else {
    p_ = Take_pages(n, &mapped_);
    // A pooled block may hold what an earlier pass left in it, whereas calloc gives zeroes.
    std::memset(p_, 0, n * sizeof(uint64_t));
  }
  // The size is n even when the page block is larger, because the index derives its mask from
  // Size() and needs a power of two; mapped_ keeps the real size for giving the block back.
  size_ = n;
}

void Group_memory::Words::Release() {
  if (mapped_ == 0)
    std::free(p_);
  else
    Give_pages(p_, mapped_);
  p_ = nullptr;
  size_ = 0;
  mapped_ = 0;
}

// Must agree with key_equals_any: two keys it calls equal have to hash alike, or Find would miss
// the group. Different keys may share a hash, which Find settles by comparing.
uint32_t Group_memory::key_hash_any() const {
  uint64_t h = kSeed;
  for (uint16_t k : key_) {
    const Column& c = cols_[k];
    if (c.ins_head->data_NULL_flag) {
      h = mix(h, kNullKeyWord);
      continue;
    }
    switch (c.form) {
      case Form::I64: h = mix(h, static_cast<uint64_t>(*static_cast<const int64_t*>(c.ins_val))); break;
      case Form::F64: {
        const double d = *static_cast<const double*>(c.ins_val);
        // -0 and +0 compare equal but differ in their bits, so both hash as 0.
        h = mix(h, d == 0 ? 0 : std::bit_cast<uint64_t>(d));
        break;
      }
      case Form::QUAD: {
        // Equal decimals of different scales have different encodings:
        // the hash goes by the value.
        const quad::MyQuad& q = *static_cast<const quad::MyQuad*>(c.ins_val);
        const double d = quad::Is_zero(q) ? 0.0 : quad::To_float64(q).first;
        h = mix(h, d == 0 ? 0 : std::bit_cast<uint64_t>(d));
        break;
      }
      case Form::TIME: {
        const auto& t = *static_cast<const mdat::MyDatetime*>(c.ins_val);
        h = mix(mix(h, static_cast<uint64_t>(t.seconds)), static_cast<uint64_t>(t.nanoseconds));
        break;
      }
      case Form::BOOL: h = mix(h, *static_cast<const bool*>(c.ins_val) ? 1 : 0); break;
      case Form::TEXT:
        // The blanks come off variable-length texts too, though their records keep them, since
        // texts differing just in trailing blanks are the same key.
        h = mix(h, quarn::Collation_hash(*c.shortcut, Without_trailing_blanks(*static_cast<const std::string*>(c.ins_val))));
        break;
      case Form::BYTES: h = mix(h, std::hash<std::string_view>{}(*static_cast<const std::string*>(c.ins_val))); break;
    }
  }
  return finish(h);
}

bool Group_memory::key_equals_any(int64_t g) const {
  const uint64_t* r = record(g);
  for (uint16_t k : key_) {
    const Column& c = cols_[k];
    const bool rec_null = (r[0] >> k) & 1;
    if (c.ins_head->data_NULL_flag != rec_null) return false;
    if (rec_null) continue;
    const uint64_t* w = r + c.word;
    switch (c.form) {
      case Form::I64:
        if (static_cast<uint64_t>(*static_cast<const int64_t*>(c.ins_val)) != w[0]) return false;
        break;
      case Form::F64:
        // Compared as doubles, not as bits, so that -0 finds the group of +0.
        if (*static_cast<const double*>(c.ins_val) != std::bit_cast<double>(w[0])) return false;
        break;
      case Form::QUAD: {
        quad::MyQuad q;
        quad_get(w[0], &q);
        if (quad::Compare(*static_cast<const quad::MyQuad*>(c.ins_val), q) != 0) return false;
        break;
      }
      case Form::TIME: {
        const auto& t = *static_cast<const mdat::MyDatetime*>(c.ins_val);
        if (static_cast<uint64_t>(t.seconds) != w[0] || static_cast<uint64_t>(t.nanoseconds) != w[1]) return false;
        break;
      }
      case Form::BOOL:
        if ((*static_cast<const bool*>(c.ins_val) ? 1u : 0u) != w[0]) return false;
        break;
      case Form::TEXT:
      case Form::BYTES: {
        // The same bytes are the same text under any collation.
        const std::string_view a = stored_bytes(c, c.ins_val), b = bytes_at(w[0]);
        if (a != b && (c.form == Form::BYTES || compare_bytes(c, a, b) != 0)) return false;
        break;
      }
    }
  }
  return true;
}

// Expects the hash of the insertion row's current key. Probes entry by entry and wraps at the end:
// in an index of 16, hash 47 starts at entry 15 and goes on at 0. A free entry ends the search,
// which holds because entries are not removed singly, just wiped all together. Add keeps at least
// half of the entries free, so the loop ends.
int64_t Group_memory::Find(uint32_t hash) const {
  if (index_.Size() == 0) return -1;
  const uint64_t* index = index_.Data();
  const size_t mask = index_.Size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint64_t e = index[i];
    if (e == 0) return -1;
    // The full hash is compared before the record is touched; the low half is the group number
    // plus 1.
    if (static_cast<uint32_t>(e >> 32) == hash) {
      const int64_t g = static_cast<int64_t>(static_cast<uint32_t>(e)) - 1;
      if (Key_equals(g)) return g;
    }
  }
}

// Does not look for duplicates and needs a free entry, so the index must have been grown
// beforehand.
void Group_memory::place(uint64_t entry) {
  uint64_t* index = index_.Data();
  const size_t mask = index_.Size() - 1;
  size_t i = static_cast<uint32_t>(entry >> 32) & mask;
  while (index[i] != 0) i = (i + 1) & mask;
  index[i] = entry;
}

// Entries carry their whole hash, so they are placed anew under the wider mask without reading the
// records or hashing any key again.
void Group_memory::grow_index() {
  Words old;
  old.Swap(index_);
  index_.Assign_zeroed(old.Size() == 0 ? 16 : old.Size() * 2);
  for (size_t i = 0; i < old.Size(); i++)
    if (old.Data()[i] != 0) place(old.Data()[i]);
}

// Does not check whether the key is already there: the caller must have had -1 from Find for the
// same hash and row.
std::pair<int64_t, quarn::Err> Group_memory::Add(uint32_t hash) {
  quarn::Assert(width_ > 0 && count_ < INT32_MAX);
  // Every text is checked before anything changes, so a refusal leaves the count, the records and
  // the index as they were.
  for (uint16_t i : texts_)
    if (quarn::Err e = refused(cols_[i], cols_[i].ins_head, cols_[i].ins_val)) return {-1, e};
  const int64_t g = count_++;
  records_.Reserve(static_cast<size_t>(count_) * width_, ahead_words_);
  // record(g) is taken after Reserve, which may have moved the block. Its words are undefined at
  // this point, hence no reuse.
  store(ins_copies_, &Column::ins_head, &Column::ins_val, record(g), false);
  // Keeps the index at most half full: the first group creates 16 entries, the ninth makes it 32.
  // The new group is placed after the growth, which carries over just the earlier ones.
  if (static_cast<size_t>(count_) * 2 > index_.Size()) grow_index();
  place((static_cast<uint64_t>(hash) << 32) | static_cast<uint64_t>(g + 1));
  return {g, nullptr};
}

// A radix sort from the lowest byte up. Each pass keeps the order of pairs with equal bytes, so
// the work of the earlier passes survives. Few pairs go to std::sort, which spares the counting
// tables. The result may lie in either array, so callers must use the returned pointer.
Group_memory::Key_group* Group_memory::sort_by_key(Key_group* pairs, Key_group* other, size_t n) {
  if (n < 256) {
    std::sort(pairs, pairs + n, [](const Key_group& a, const Key_group& b) { return a.key < b.key; });
    return pairs;
  }
  std::vector<std::array<uint32_t, 256>> counts(8);
  // One reading counts all eight bytes, as moving the pairs about does not change how often a byte
  // value occurs.
  for (size_t i = 0; i < n; i++)
    for (unsigned d = 0; d < 8; d++) counts[d][(pairs[i].key >> (8 * d)) & 0xFF]++;
  for (unsigned d = 0; d < 8; d++) {
    std::array<uint32_t, 256>& c = counts[d];
    // Keys from 1 to 300 differ in their two lowest bytes, so six of the eight passes fall away.
    if (c[(pairs[0].key >> (8 * d)) & 0xFF] == n) continue;  // the same byte everywhere
    uint32_t at = 0;
    // Turns the counts into starting places: counts 3, 0, 2 become 0, 3, 3.
    for (uint32_t& x : c) {
      const uint32_t here = x;
      x = at;
      at += here;
    }
    for (size_t i = 0; i < n; i++) other[c[(pairs[i].key >> (8 * d)) & 0xFF]++] = pairs[i];
    std::swap(pairs, other);
  }
  return pairs;
}

std::span<const uint32_t> Group_memory::In_key_order() {
  const size_t n = static_cast<size_t>(count_);
  // The arrays of the sort are kept for the pass, in page memory when
  // large (their pages are not faulted in again at each spill and pass).
  order_.Reserve(n / 2 + 1);
  auto* order = reinterpret_cast<uint32_t*>(order_.Data());
  if (key_.size() == 1 && cols_[key_[0]].form == Form::I64) {
    // One integer key: the groups of NULL first, then the others sorted by
    // their values (all different) in a radix sort of (value, group)
    // pairs, one pass per byte in which the values differ.
    const unsigned k = key_[0];
    const uint16_t word = cols_[k].word;
    static_assert(sizeof(Key_group) == 2 * sizeof(uint64_t));
    sort_a_.Reserve(2 * n + 2);
    sort_b_.Reserve(2 * n + 2);
    auto* pairs = reinterpret_cast<Key_group*>(sort_a_.Data());
    size_t nulls = 0, m = 0;
    for (int64_t g = 0; g < count_; g++) {
      const uint64_t* r = record(g);
      if ((r[0] >> k) & 1)
        order[nulls++] = static_cast<uint32_t>(g);
      else
        pairs[m++] = {r[word] ^ (uint64_t{1} << 63), static_cast<uint32_t>(g)};  // signed order as unsigned
    }
    const Key_group* sorted = sort_by_key(pairs, reinterpret_cast<Key_group*>(sort_b_.Data()), m);
    // The number of NULL groups is known just now, so the sorted values are held apart until they
    // can follow them.
    for (size_t i = 0; i < m; i++) order[nulls + i] = sorted[i].group;
    return {order, n};
  }
  for (size_t g = 0; g < n; g++) order[g] = static_cast<uint32_t>(g);
  auto less = [&](uint32_t x, uint32_t y) {
    const uint64_t* a = record(x);
    const uint64_t* b = record(y);
    for (uint16_t k : key_) {
      const Column& c = cols_[k];
      const bool an = (a[0] >> k) & 1, bn = (b[0] >> k) & 1;
      if (an || bn) {
        // The differing flag decides at once; when both are NULL, the next key column does.
        if (an != bn) return an;  // NULL first
        continue;
      }
      const uint64_t* wa = a + c.word;
      const uint64_t* wb = b + c.word;
      int cmp = 0;
      switch (c.form) {
        case Form::I64: {
          const auto va = static_cast<int64_t>(wa[0]), vb = static_cast<int64_t>(wb[0]);
          cmp = va < vb ? -1 : va > vb;
          break;
        }
        case Form::F64: {
          const double va = std::bit_cast<double>(wa[0]), vb = std::bit_cast<double>(wb[0]);
          cmp = va < vb ? -1 : va > vb;
          break;
        }
        case Form::QUAD: {
          quad::MyQuad qa, qb;
          quad_get(wa[0], &qa);
          quad_get(wb[0], &qb);
          cmp = quad::Compare(qa, qb);
          break;
        }
        case Form::TIME: {
          const auto sa = static_cast<int64_t>(wa[0]), sb = static_cast<int64_t>(wb[0]);
          cmp = sa < sb ? -1 : sa > sb ? 1 : wa[1] < wb[1] ? -1 : wa[1] > wb[1];
          break;
        }
        case Form::BOOL: cmp = wa[0] < wb[0] ? -1 : wa[0] > wb[0]; break;
        case Form::TEXT:
        case Form::BYTES: cmp = compare_bytes(c, bytes_at(wa[0]), bytes_at(wb[0])); break;
      }
      if (cmp != 0) return cmp < 0;
    }
    return false;
  };
  std::sort(order, order + n, less);
  return {order, n};
}

// head and val choose the insertion or upsert side for others_, and must name the same side as
// copies, whose entries carry their own pointers. With reuse, r must hold a complete older record
// of the group.
void Group_memory::store(const std::vector<Copy>& copies, data::Header* Column::*head, void* Column::*val,
                         uint64_t* r, bool reuse) {
  uint64_t nulls = 0;
  for (const Copy& c : copies) {
    nulls |= static_cast<uint64_t>(c.head->data_NULL_flag) << c.bit;
    // Decimals are only 4-byte aligned in their slots.
    if (c.quad)
      quad_put(c.val, r + c.word, reuse);
    else
      std::memcpy(r + c.word, c.val, 8);
  }
  // A NULL column here leaves its words as they were, possibly undefined; readers must test the
  // flag first. For the same reason a text's old place is taken again just when the old flag says
  // it was not NULL.
  for (uint16_t i : others_) {
    const Column& c = cols_[i];
    if ((c.*head)->data_NULL_flag)
      nulls |= uint64_t{1} << i;
    else if (c.form == Form::TEXT || c.form == Form::BYTES)
      bytes_put(c, c.*val, r + c.word, reuse && !((r[0] >> i) & 1));
    else
      put(c.form, c.*val, r + c.word);
  }
  // Written last, because the loop above still needs the old flags in r[0].
  r[0] = nulls;
}

// Overwrites the upsert row's slots, so the running values of another group must have been saved
// before. A decimal, integer or FLOAT is copied back even when NULL; other NULL slots keep their
// old value under the flag.
void Group_memory::Load(int64_t g) const {
  const uint64_t* r = record(g);
  for (const Copy& c : ups_copies_) {
    data::Header& h = *c.head;
    if (h.data_error) [[unlikely]]
      h.data_error.reset();
    h.data_NULL_flag = (r[0] >> c.bit) & 1;
    if (c.quad)
      quad_get(r[c.word], c.val);
    else
      std::memcpy(c.val, r + c.word, 8);
  }
  for (uint16_t i : others_) {
    const Column& c = cols_[i];
    data::Header& h = *c.ups_head;
    if (h.data_error) [[unlikely]]
      h.data_error.reset();
    h.data_NULL_flag = (r[0] >> i) & 1;
    if (h.data_NULL_flag) continue;
    const uint64_t* w = r + c.word;
    switch (c.form) {
      case Form::TIME: {
        auto& t = *static_cast<mdat::MyDatetime*>(c.ups_val);
        t.seconds = static_cast<int64_t>(w[0]);
        t.nanoseconds = static_cast<int32_t>(w[1]);
        break;
      }
      case Form::BOOL: *static_cast<bool*>(c.ups_val) = w[0] != 0; break;
      case Form::TEXT:
      case Form::BYTES: {
        auto& v = *static_cast<std::string*>(c.ups_val);
        const std::string_view b = bytes_at(w[0]);
        // Copies the bytes out, so the slot does not depend on the arena, which may move when it
        // grows.
        v.assign(b.data(), b.size());
        // Undoes stored_bytes: with precision 5, "ab" followed by three blanks is kept as 2 bytes
        // and comes back as 5.
        if (c.fixlen) mstr::Pad_or_truncate_to_precision(v, c.precision);
        break;
      }
      default: quarn::Assert(false);
    }
  }
}

quarn::Err Group_memory::Save(int64_t g) {
  // Checked before store, so a refused save leaves the group's record in its former state.
  for (uint16_t i : texts_)
    if (quarn::Err e = refused(cols_[i], cols_[i].ups_head, cols_[i].ups_val)) return e;
  store(ups_copies_, &Column::ups_head, &Column::ups_val, record(g), true);
  return nullptr;
}

// The two bit positions must be computed exactly as in Spilled_may_hold, or a moved group could be
// missed. The mask needs a filter that is not empty and has a power of two of bits. A position of
// 200 means word 3, bit 8.
void Group_memory::filter_add(uint32_t hash) {
  const uint64_t mask = filter_.size() * 64 - 1;
  const uint64_t a = hash & mask, b = (static_cast<uint64_t>(hash) * 0x9E3779B97F4A7C15ULL >> 40) & mask;
  filter_[a >> 6] |= uint64_t{1} << (a & 63);
  filter_[b >> 6] |= uint64_t{1} << (b & 63);
}

// To be called once the groups are in the table, as their records are given up here. The hashes
// come from the index, so they must be gathered before it is wiped.
void Group_memory::Spilled() {
  const size_t before = spilled_.size();
  for (size_t i = 0; i < index_.Size(); i++)
    if (const uint64_t e = index_.Data()[i]; e != 0) spilled_.push_back(static_cast<uint32_t>(e >> 32));
  // 100 hashes in a first spill give a filter of 4096 bits, which serves until more than 256
  // hashes are held. A rebuild needs all of spilled_, since set bits do not tell which hashes made
  // them.
  if (spilled_.size() * 16 > filter_.size() * 64) {
    // Too few bits for the hashes: a filter of the next power of two of
    // at least 32 bits per hash, so that it is rebuilt seldom.
    size_t bits = 1024;
    while (bits < spilled_.size() * 32) bits *= 2;
    filter_.assign(bits / 64, 0);
    for (uint32_t h : spilled_) filter_add(h);
  } else {
    for (size_t i = before; i < spilled_.size(); i++) filter_add(spilled_[i]);
  }
  // The blocks stay for the groups of the next run, which would grow them
  // to the same size again (a fresh block costs a page fault per page).
  count_ = 0;
  side_.clear();
  arena_.clear();
  // Wiped at its present size, so that Find meets free entries and no stale group numbers.
  if (index_.Size() > 0) std::memset(index_.Data(), 0, index_.Size() * sizeof(uint64_t));
}

// Meant for after Spilled, which brings the count to 0. The hashes and the filter remain, so
// Spilled_may_hold still answers for the moved groups; a later Add allocates blocks anew.
void Group_memory::Release_blocks() {
  quarn::Assert(count_ == 0);
  forget_groups();
}

void Group_memory::forget_groups() {
  count_ = 0;
  side_.clear();
  side_.shrink_to_fit();
  arena_.clear();
  arena_.shrink_to_fit();
  records_.Release();
  index_.Release();
  order_.Release();
  sort_a_.Release();
  sort_b_.Release();
}

// Leaves the binding and the planned budget in place, so the store can take groups again without
// another Bind.
void Group_memory::Clear() {
  forget_groups();
  spilled_.clear();
  spilled_.shrink_to_fit();
  filter_.clear();
  filter_.shrink_to_fit();
}

}  // namespace csr
