// The catalogue's write-cache operations wired to the real write cache.
#pragma once

namespace quarn_server {

// Sets dict::WCACHE_OPS to cache::Wcache.  The write cache that
// New_wcache makes (for the start-up clean-up, before any session exists)
// runs on worker 0's journal, which it holds until it is dropped.
void Install_wcache_ops();

}  // namespace quarn_server
