/*
 * Builds up the locks and permissions a session wants in two lists, one for databases and one for
 * objects. The Register methods canonicalise the names and hand them to the lists' put methods,
 * which scan for an equal entry and either merge into it or append a new one. Since put compares
 * strings exactly, canonicalising must come first. No mutex is taken here.
 */
#include "lk/registration.h"

#include <unicode/uchar.h>

#include "mstr/mstr.h"
#include "quarn/panic.h"
#include "quarn/sprintf.h"

namespace lk {

std::string String(Lock_t l) {
  switch (l) {
    case LOCK_SHARED: return "LOCK_SHARED";
    case LOCK_EXCLUSIVE: return "LOCK_EXCLUSIVE";
    default: return "---";
  }
}

std::string String(answer_t a) {
  switch (a) {
    case ANSWER_TIMEOUT: return "ANSWER_TIMEOUT";
    case ANSWER_REQUESTED_LOCKS_ACQUIRED: return "ANSWER_REQUESTED_LOCKS_ACQUIRED";
    case _ANSWER_LOCKS_FREED: return "_ANSWER_LOCKS_FREED";
    case _ANSWER_LIST_LOCKS_DONE: return "_ANSWER_LIST_LOCKS_DONE";
    case ANSWER_NEXT_IN_LINE: return "ANSWER_NEXT_IN_LINE";
  }
  // Values outside the enumerators, such as a cast 9, end up here.
  return "unknown answer_t";
}

namespace {
int32_t to_lower(int32_t c) { return u_tolower(c); }
}  // namespace

std::string Default_lock_name_canonical_form(std::string_view name) {
  std::string lower;
  // Composing after lower-casing makes both encodings meet: E plus U+0301 becomes e plus U+0301,
  // then the single code point U+00E9, just as the precomposed capital does.
  mstr::Map(lower, name, to_lower);
  std::string nfc;
  mstr::Append_nfc(nfc, lower);
  return nfc;
}

// Read at every registration, so changing it while entries exist could file one name under two
// spellings.
Name_canonicalizer Lock_name_canonical_form = Default_lock_name_canonical_form;

namespace {
// Raises a merged entry's request to `lock` unless it already holds or
// requests at least that much.
template <class E>
void merge(E& e, Lock_t lock, quarn::Permission_t perm) {
  // Must precede the early return: a repeated request may need no stronger lock yet still bring a
  // new permission.
  e.Permissions_required |= perm;
  // Relies on the numeric order of Lock_t. With shared (1) held, asking for exclusive (2) sets
  // lock_requested to 2 and leaves lock_acquired at 1; asking for shared again changes nothing.
  if (e.lock_acquired >= lock || e.lock_requested >= lock) return;
  e.lock_requested = lock;
}
}  // namespace

void Dbres_list::put(const std::string& db, Lock_t lock, quarn::Permission_t perm) {
  for (auto& e : items) {
    if (e.Db_name == db) {
      merge(e, lock, perm);
      return;
    }
  }
  Dbres_list_elem e;
  e.Db_name = db;
  e.lock_requested = lock;
  e.Permissions_required = perm;
  items.push_back(std::move(e));
}

void Objres_list::put(const std::string& db, const std::string& schema, const std::string& object, Lock_t lock,
                      quarn::Permission_t perm) {
  for (auto& e : items) {
    if (e.Object_name == object && e.Schema_name == schema && e.Db_name == db) {
      merge(e, lock, perm);
      return;
    }
  }
  Objres_list_elem e;
  e.Db_name = db;
  e.Schema_name = schema;
  e.Object_name = object;
  e.lock_requested = lock;
  e.Permissions_required = perm;
  items.push_back(std::move(e));
}

// The reserved sizes are no limit. Growth beyond them moves the entries, so a reference to one may
// not outlive a later put.
Registration::Registration(uint32_t worker_id) : reg_worker_id(worker_id) {
  Reg_dbreslist.items.reserve(6);
  Reg_objreslist.items.reserve(10);
}

void Registration::Reset() {
  // Clearing the lists drops every ptr_lockelem, so reservations must be gone by then.
  quarn::Assert(!reg_requested_locks_are_reserved_flag);
  Reg_dbreslist.items.clear();
  Reg_objreslist.items.clear();
  reg_timestamp = 0;
}

// Entries already granted at a sufficient mode don't count, so a batch that only reuses held locks
// yields false.
bool Registration::Has_requests() const {
  for (const Dbres_list_elem& e : Reg_dbreslist.items)
    if (e.lock_requested != LOCK_NONE) return true;
  for (const Objres_list_elem& e : Reg_objreslist.items)
    if (e.lock_requested != LOCK_NONE) return true;
  return false;
}

void Registration::Register_db(std::string_view db, Lock_t lock, quarn::Permission_t perm) {
  Reg_dbreslist.put(Lock_name_canonical_form(db), lock, perm);
}

void Registration::Register_object(std::string_view db, std::string_view schema, std::string_view object,
                                   Lock_t lock, quarn::Permission_t perm) {
  const std::string cdb = Lock_name_canonical_form(db);
  // Shared even for an exclusive object lock, so writers of different tables can hold one database
  // together, while an exclusive database lock conflicts with them all.
  Reg_dbreslist.put(cdb, LOCK_SHARED, perm);
  Reg_objreslist.put(cdb, Lock_name_canonical_form(schema), Lock_name_canonical_form(object), lock, perm);
}

void Registration::Register_object_qname(const quarn::Object_qname_t& name, Lock_t lock, quarn::Permission_t perm) {
  Register_object(name.Database_name, name.Schema_name, name.Object_name, lock, perm);
}

// Reads the lock fields without synchronisation, so call it only while the lock manager isn't
// working on this registration.
std::string Registration::Debug_text() const {
  std::string out = quarn::Sprintf("--- Registration content for worker id %d ---\n", reg_worker_id);
  for (const auto& e : Reg_dbreslist.items)
    out += quarn::Sprintf("db:  %-30s  req:%-15s   acq:%-15s   perm:%-30s   %p\n", e.Db_name,
                          String(e.lock_requested), String(e.lock_acquired), String(e.Permissions_required),
                          static_cast<const void*>(e.ptr_lockelem));
  for (const auto& e : Reg_objreslist.items)
    out += quarn::Sprintf("obj: %-30s  req:%-15s   acq:%-15s   perm:%-30s   %p\n",
                          e.Db_name + "." + e.Schema_name + "." + e.Object_name, String(e.lock_requested),
                          String(e.lock_acquired), String(e.Permissions_required),
                          static_cast<const void*>(e.ptr_lockelem));
  out += "\n";
  return out;
}

void Registration::Debug_print() const { quarn::Write_stdout(Debug_text()); }

}  // namespace lk
