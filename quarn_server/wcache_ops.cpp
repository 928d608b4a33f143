#include "quarn_server/wcache_ops.h"

#include "cache/journal.h"
#include "cache/wcache.h"
#include "dict/wcache_ops.h"

namespace quarn_server {

namespace {

cache::Wcache& wc(quarn::IWcache& w) { return static_cast<cache::Wcache&>(w); }

// Holds the journal that the write cache writes through; a base class so
// that the journal outlives the write cache and goes back after it.
struct Held_journal {
  cache::Journal_ref journal;
  ~Held_journal() {
    if (journal) cache::WORKERS_JOURNALS.Release_journal(std::move(journal));
  }
};

class Wcache_with_journal : private Held_journal, public cache::Wcache {
 public:
  explicit Wcache_with_journal(cache::Journal_ref j) : Held_journal{std::move(j)}, cache::Wcache(journal.get()) {}
};

}  // namespace

void Install_wcache_ops() {
  auto& ops = dict::WCACHE_OPS;
  ops.Create_info_page_and_first_zone_allocator = [](quarn::IWcache& w, const quarn::Tabledef& td) {
    return wc(w).Create_info_page_and_first_zone_allocator(td);
  };
  ops.Transform_all_DRAFT_elements_to_TRANSITORY = [](quarn::IWcache& w) {
    wc(w).Transform_all_DRAFT_elements_to_TRANSITORY();
  };
  ops.COMMIT = [](quarn::IWcache& w) { wc(w).COMMIT(); };
  ops.wpc_filebag = [](quarn::IWcache& w) -> cache::Filebag* { return &wc(w).Get_filebag(); };
  ops.New_wcache = []() -> std::shared_ptr<quarn::IWcache> {
    return std::make_shared<Wcache_with_journal>(cache::WORKERS_JOURNALS.Get_journal(0));
  };
  ops.Discard_uncommitted = [](quarn::IWcache& w) { wc(w).ROLLBACK(); };
}

}  // namespace quarn_server
