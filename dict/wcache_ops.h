// The write-cache operations the catalogue needs for table and index files,
// as function variables over the session's write cache.
//
// The catalogue creates and removes table files itself, but formats their
// first pages and commits them through the session's private write cache,
// like any other change.  The write cache lives in package cache and is
// held by the context through the root interface quarn::IWcache; these
// variables are the only way dict reaches it.  The server program sets
// them at start-up (to the real write cache); tests set them to a stand-in
// that writes page images straight into the files.  Calling one that is not
// set is an internal fault.
#pragma once

#include <functional>
#include <memory>

#include "quarn/context.h"
#include "quarn/error.h"
#include "quarn/tabledef.h"

namespace cache {
class Filebag;
}

namespace dict {

struct Wcache_ops {
  // Formats a new, empty B-tree file of `td` in the write cache: its
  // table-info page and first zone-allocator page as DRAFT versions.  The
  // error the write cache recorded (such as 1458, its element limit), or
  // null.
  std::function<quarn::Err(quarn::IWcache&, const quarn::Tabledef&)>
      Create_info_page_and_first_zone_allocator;
  // Ends a statement inside the write cache: DRAFT versions become
  // TRANSITORY.
  std::function<void(quarn::IWcache&)> Transform_all_DRAFT_elements_to_TRANSITORY;
  // Makes every TRANSITORY page of permanent tables durable in the table
  // files through the session's journal; a failure stops the process.
  std::function<void(quarn::IWcache&)> COMMIT;
  // The session's file bag, or null when the cache never opened a file.
  std::function<cache::Filebag*(quarn::IWcache&)> wpc_filebag;
  // A new, empty write cache (start-up clean-up, installation).
  std::function<std::shared_ptr<quarn::IWcache>()> New_wcache;
  // Optional: drops every uncommitted page version, so that the DRAFT pages
  // of a file that a failed CREATE removed can never reach a disk.  The
  // session must in any case end a failed batch without committing.
  std::function<void(quarn::IWcache&)> Discard_uncommitted;
};

// The process's write-cache operations.
extern Wcache_ops WCACHE_OPS;

// Closes the file of `td` in the cache's file bag (syncing it when it was
// written); nothing when the bag does not hold it.
void Close_file(quarn::IWcache& wc, const quarn::Tabledef& td);

}  // namespace dict
