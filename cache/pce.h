// Cache elements, their codes, chunked-array positions and list links:
// shared by the read cache and the sessions' write caches.
//
// Positions (bpos_t) name slots of chunked arrays instead of pointers: the
// chunk index in the high 32 bits, the index inside the chunk plus one in
// the low 32 bits; 0 is "none".  Links between elements are positions, so
// the element and page arrays hold no pointers at all.
//
// Links: a link record has Prev and Next.  An anchor's Next is the head and
// its Prev the tail; the head's Prev and the tail's Next are 0.  An element
// that is not on a list has both links of that list at NOT_LINKED (all
// ones).  A hash bucket is a bare Hlist with the same meaning.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "cache/page.h"

namespace cache {

using bpos_t = uint64_t;
using Logpage_no_t = int64_t;

inline constexpr bpos_t NOT_LINKED = UINT64_MAX;

constexpr bpos_t Make_bpos(uint32_t chunk, uint32_t index) {
  return (static_cast<uint64_t>(chunk) << 32) + index + 1;
}
constexpr uint32_t Bpos_chunk(bpos_t p) { return static_cast<uint32_t>((p - 1) >> 32); }
constexpr uint32_t Bpos_index(bpos_t p) { return static_cast<uint32_t>((p - 1) & 0xFFFFFFFFu); }

struct Hlist {
  bpos_t Prev = NOT_LINKED;
  bpos_t Next = NOT_LINKED;
};
struct Dlist {
  bpos_t Prev = NOT_LINKED;
  bpos_t Next = NOT_LINKED;
};
struct Rlist {
  bpos_t Prev = NOT_LINKED;
  bpos_t Next = NOT_LINKED;
};
struct Tlist {
  bpos_t Prev = NOT_LINKED;
  bpos_t Next = NOT_LINKED;
};

struct Dlist_anchor {
  bpos_t Prev = 0;
  bpos_t Next = 0;
  uint64_t Count = 0;
  bool Is_empty() const {
    if (Count == 0) quarn::Assert(Prev == 0 && Next == 0);
    return Count == 0;
  }
};
struct Rlist_anchor {
  bpos_t Prev = 0;
  bpos_t Next = 0;
  uint64_t Count = 0;
};
struct Tlist_anchor {
  bpos_t Prev = 0;
  bpos_t Next = 0;
  uint64_t Count = 0;
};

enum Version_t : uint8_t {
  PCE_FREED = 0,
  PCE_PUBLIC = 1,
  PCE_TRANSITORY = 2,
  PCE_DRAFT = 4,
};

enum Dlist_type_t : uint8_t {
  PCE_ILLEGAL_LIST = 1,
  PCE_PIN_LIST = 2,
  PCE_LRU_LIST = 4,
  PCE_SLIM_LIST = 8,
  PCE_FREE_LIST = 16,
};

// The codes' names; any other value is "impossible".
std::string String(Version_t v);
std::string String(Dlist_type_t t);

struct Page_cache_element {
  bpos_t pce_bpos = 0;
  uint64_t pce_hashval = 0;
  Tblid_t pce_tblid = 0;
  Page_no_t pce_page_no = 0;
  uint32_t pce_ref_count = 0;
  Version_t pce_version = PCE_FREED;
  bool pce_dirty = false;
  Dlist_type_t pce_listinfo = PCE_ILLEGAL_LIST;
  Hlist pce_chain;
  Dlist pce_enlistment;
  Rlist pce_draft;
  Tlist pce_same_tblid;
  bpos_t pce_ppage_bpos = 0;
  Logpage_no_t pce_logpage_no = -1;

  bool Is_DRAFT_for_write() const {
    return pce_listinfo == PCE_PIN_LIST && pce_version == PCE_DRAFT && pce_dirty;
  }
  Page_no_t Pce_page_no() const { return pce_page_no; }
  Version_t Pce_version() const { return pce_version; }
};

// The one-at-a-time hash of a page key, over two 64-bit words, with
// wrap-around and logical shifts.
constexpr uint64_t page_hashval(Tblid_t tblid, Page_no_t page_no) {
  uint64_t h = 0;
  for (uint64_t w : {static_cast<uint64_t>(tblid), page_no}) {
    h += w;
    h += h << 10;
    h ^= h >> 6;
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}

}  // namespace cache
