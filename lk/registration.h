// Lock registration: the databases and objects one batch (or one open
// transaction) needs, with a lock mode and the permissions it will need.
//
// The parser fills a Registration; the session submits it to the lock
// manager (lock_manager.h) and, when it must wait, waits for the answer; the
// catalogue reads it afterwards for its status and permission checks.
// Between submission and answer only the lock manager touches the lock
// fields, under its mutex.
//
// Invariants:
//  1. One entry per database name and one per (database, schema, object),
//     names compared in their canonical form (Lock_name_canonical_form), so
//     two spellings of one table take one lock.
//  2. An entry's lock_requested is 0 or above its lock_acquired: a lock is
//     never lowered, only upgraded.
//  3. Every object entry has a database entry, shared at least, with the
//     same permissions.
// Entry life: registered (requested, no element) -> checked (element
// attached) -> granted (requested 0, acquired the mode) -> possibly
// requested again for an upgrade in a later batch of the transaction ->
// released (the lock manager empties both lists).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/channel.h"
#include "quarn/records.h"

namespace lk {

enum Lock_t : int8_t {
  LOCK_NONE = 0,
  LOCK_SHARED = 1,
  LOCK_EXCLUSIVE = 2,
};
// "LOCK_SHARED", "LOCK_EXCLUSIVE", "---" for anything else.
std::string String(Lock_t l);

enum answer_t : uint8_t {
  ANSWER_TIMEOUT = 1,
  ANSWER_REQUESTED_LOCKS_ACQUIRED = 2,
  _ANSWER_LOCKS_FREED = 3,
  _ANSWER_LIST_LOCKS_DONE = 4,
  // Not an answer: the queued registration is now reserved, next in line
  // behind the holders, so its answer is near (it stops sleeping).
  ANSWER_NEXT_IN_LINE = 5,
};
std::string String(answer_t a);

struct lock_element;

// The canonical form in which lock names are compared: simple lower-casing
// of every code point, then NFC.  The catalogue may point this at its own
// name normaliser at start-up (before any session), so that both agree.
using Name_canonicalizer = std::string (*)(std::string_view);
std::string Default_lock_name_canonical_form(std::string_view name);
extern Name_canonicalizer Lock_name_canonical_form;

struct Dbres_list_elem {
  std::string Db_name;
  Lock_t lock_requested = LOCK_NONE;
  Lock_t lock_acquired = LOCK_NONE;
  lock_element* ptr_lockelem = nullptr;
  quarn::Permission_t Permissions_required{};
};

struct Objres_list_elem {
  std::string Db_name;
  std::string Schema_name;
  std::string Object_name;
  Lock_t lock_requested = LOCK_NONE;
  Lock_t lock_acquired = LOCK_NONE;
  lock_element* ptr_lockelem = nullptr;
  quarn::Permission_t Permissions_required{};
};

struct Dbres_list {
  std::vector<Dbres_list_elem> items;
  // Merges one registration of a database (names already canonical).
  void put(const std::string& db, Lock_t lock, quarn::Permission_t perm);
};

struct Objres_list {
  std::vector<Objres_list_elem> items;
  void put(const std::string& db, const std::string& schema, const std::string& object, Lock_t lock,
           quarn::Permission_t perm);
};

class Registration {
 public:
  // A registration of the session on worker `worker_id` (below 64): empty
  // lists, not reserved, tick 0, its own answer channel.
  explicit Registration(uint32_t worker_id);
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  // Empty again, as made, for another batch of the same session (the lists
  // keep their room).  Only once its locks are released: no lock held,
  // reserved or waited for, no answer waiting.
  void Reset();

  // Whether an entry requests a lock it does not hold yet (a lock not
  // asked for, or an upgrade).
  bool Has_requests() const;

  void Register_db(std::string_view db, Lock_t lock, quarn::Permission_t perm);
  // Registers the database shared with the same permissions, then the object.
  void Register_object(std::string_view db, std::string_view schema, std::string_view object, Lock_t lock,
                       quarn::Permission_t perm);
  void Register_object_qname(const quarn::Object_qname_t& name, Lock_t lock, quarn::Permission_t perm);
  // The listing of the entries, to standard output.
  void Debug_print() const;
  std::string Debug_text() const;

  Dbres_list Reg_dbreslist;
  Objres_list Reg_objreslist;
  uint32_t reg_worker_id;
  bool reg_requested_locks_are_reserved_flag = false;
  // Set by the session's own submit: it was reserved at once and waits
  // only for the holders (its wait spins before it sleeps).
  bool reg_reserved_at_submit = false;
  uint64_t reg_timestamp = 0;
  // At most one ANSWER_NEXT_IN_LINE (sent only into an empty channel) and
  // one answer are in it at once: an answer never waits for room.
  quarn::Channel<answer_t> reg_answer_chan{2};
  // ANSWER_NEXT_IN_LINE decided under the lock manager's mutex and not yet
  // sent (Lock_manager::send_answers).
  std::atomic<int> reg_hints_in_flight{0};
};

}  // namespace lk
