#include "lk/lock_manager.h"

#include <algorithm>
#include <functional>
#include <thread>

#include "quarn/globals.h"
#include "quarn/messages.h"
#include "quarn/panic.h"
#include "quarn/sprintf.h"
#include "quarn/util.h"

namespace lk {

Lock_manager& G_LOCK_MANAGER = *new Lock_manager;

namespace {
inline void assert_(bool cond) { quarn::Assert(cond); }

// Visits every entry of a registration: database entries first, then object
// entries, each list in order.
template <class F>
void for_each_entry(Registration& reg, F&& f) {
  for (auto& e : reg.Reg_dbreslist.items) f(e.lock_requested, e.lock_acquired, e.ptr_lockelem, &e, nullptr);
  for (auto& e : reg.Reg_objreslist.items) f(e.lock_requested, e.lock_acquired, e.ptr_lockelem, nullptr, &e);
}

lock_key key_of(const Dbres_list_elem* d, const Objres_list_elem* o) {
  if (d != nullptr) return lock_key{LOCK_TYPE_DATABASE, d->Db_name, "", ""};
  return lock_key{LOCK_TYPE_OBJECT, o->Db_name, o->Schema_name, o->Object_name};
}
}  // namespace

std::string String(Locking_capability_t c) {
  switch (c) {
    case LOCKING_CAPABILITY_NONE: return "LOCKING_CAPABILITY_NONE";
    case LOCKING_CAPABILITY_RESERVE: return "LOCKING_CAPABILITY_RESERVE";
    case LOCKING_CAPABILITY_ACQUIRE: return "LOCKING_CAPABILITY_ACQUIRE";
  }
  return "unknown Locking_capability_t";
}

size_t lock_key_hash::operator()(const lock_key& k) const {
  uint64_t h = k.lk_lock_type;
  for (const std::string* s : {&k.lk_db_name, &k.lk_schema_name, &k.lk_object_name})
    h = h * 1000003u ^ quarn::Joaat_hash(*s);
  return static_cast<size_t>(h);
}

std::string debug_print_uint64_lock(uint64_t mask) {
  std::string out;
  for (unsigned w = 0; w < 64; ++w) {
    if (mask & (uint64_t{1} << w)) {
      if (!out.empty()) out += ',';
      out += std::to_string(w);
    }
  }
  return out;
}

namespace {
std::string element_line(const lock_element& e, int width) {
  const bool db = e.le_lock_type == LOCK_TYPE_DATABASE;
  const std::string name = db ? e.le_key.lk_db_name
                              : e.le_key.lk_db_name + "." + e.le_key.lk_schema_name + "." + e.le_key.lk_object_name;
  return quarn::Sprintf("%s %-*s  X:%-15s   S:%-15s   resX:%-15s   resS:%-15s    refcount:%d", db ? "db: " : "obj:",
                        width, name, debug_print_uint64_lock(e.le_lock_exclusive),
                        debug_print_uint64_lock(e.le_lock_shared), debug_print_uint64_lock(e.le_lock_reserved_exclusive),
                        debug_print_uint64_lock(e.le_lock_reserved_shared), e.le_refcount);
}
}  // namespace

std::vector<std::string> get_locks_list_for_display(const Lock_table& table) {
  std::vector<std::string> lines;
  lines.reserve(table.size());
  for (const auto& [key, e] : table) lines.push_back(element_line(e, 50));
  std::sort(lines.begin(), lines.end());  // std::string compares bytes as unsigned
  return lines;
}

Lock_manager::~Lock_manager() {
  if (!initialized_) return;
  {
    std::lock_guard lk(ticker_mu_);
    ticker_stop_ = true;
  }
  ticker_cv_.notify_all();
  if (ticker_.joinable()) ticker_.join();
  lmgr_input_.Send(Stop_msg{});
  task_.join();
}

void Lock_manager::Initialize(std::chrono::nanoseconds tick_interval, uint64_t timeout_ticks) {
  assert_(!initialized_);
  initialized_ = true;
  lmgr_hashtable_.reserve(20);
  // One registration per worker: a submission never grows the queue.
  lmgr_waiting_queue_.reserve(MAX_LOCK_WORKERS);
  lmgr_timeout_ticks_count_ = timeout_ticks;
  task_ = std::thread([this] { administer(); });
  if (tick_interval.count() > 0) ticker_ = std::thread([this, tick_interval] { ticker_loop(tick_interval); });
}

void Lock_manager::Answers::assert_room() const { assert_(n_ < 2 * MAX_LOCK_WORKERS); }

void Lock_manager::check_worker_id(uint32_t w) {
  if (w >= MAX_LOCK_WORKERS) [[unlikely]]
    quarn::Panic(quarn::Sprintf("worker id %d has no bit in the lock masks", w));
}

quarn::Err Lock_manager::Acquire(Registration& reg) {
  if (submit(reg)) return nullptr;
  return Wait_acquire(reg);
}

void Lock_manager::Submit_acquire(Registration& reg) {
  if (submit(reg)) reg.reg_answer_chan.Send(ANSWER_REQUESTED_LOCKS_ACQUIRED);
}

bool Lock_manager::submit(Registration& reg) {
  check_worker_id(reg.reg_worker_id);
  assert_(initialized_);
  std::lock_guard lk(lmgr_mu_);
  switch (check_locks(reg)) {
    case LOCKING_CAPABILITY_NONE:
      reg.reg_reserved_at_submit = false;
      reg.reg_timestamp = lmgr_timestamp_;
      lmgr_waiting_queue_.push_back(&reg);
      return false;
    case LOCKING_CAPABILITY_RESERVE:
      reserve_locks(reg);
      reg.reg_reserved_at_submit = true;
      reg.reg_timestamp = lmgr_timestamp_;
      lmgr_waiting_queue_.push_back(&reg);
      return false;
    case LOCKING_CAPABILITY_ACQUIRE:
      acquire_locks(reg);
      reg.reg_timestamp = 0;
      return true;
  }
  return false;
}

quarn::Err Lock_manager::Wait_acquire(Registration& reg) {
  // A queued registration is answered by a holder's release or a tick.
  // Unreserved, it sleeps: others go first.  Reserved, it spins briefly
  // before it sleeps: its grant comes with the release of the holders in
  // front of it (a commit's short section, for one table's writers), and a
  // sleeping session takes tens of microseconds to wake, every one of them
  // added to each hand-over of a busy table's lock.
  bool next_in_line = reg.reg_reserved_at_submit;
  std::optional<answer_t> a;
  for (;;) {
    a = next_in_line ? reg.reg_answer_chan.Receive() : reg.reg_answer_chan.Receive_sleeping();
    assert_(a.has_value());
    if (*a != ANSWER_NEXT_IN_LINE) break;
    next_in_line = true;
  }
  // No releasing session may still be about to tell it it is next in line
  // once the registration goes back to its batch (which may end it).
  while (reg.reg_hints_in_flight.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  if (*a == ANSWER_TIMEOUT)
    return quarn::New_Error(quarn::ERROR_RESOURCE, quarn::ERROR_LOCKING_TIMEOUT, quarn::ERROR_BATCH_ABORT);
  return nullptr;
}

void Lock_manager::Release(Registration& reg) {
  check_worker_id(reg.reg_worker_id);
  assert_(initialized_);
  Answers answers;
  {
    std::lock_guard lk(lmgr_mu_);
    // Only a release that dropped a reference can let a waiter in.
    if (free_locks(reg) && !lmgr_waiting_queue_.empty()) examine_queue(answers);
  }
  send_answers(answers);
}

void Lock_manager::send_answers(const Answers& answers) {
  // A registration decided under the mutex is out of the queue: nothing
  // else answers it, and its session waits for this answer, so it is alive.
  // The grants go first: a hint's session waits for a holder that may be
  // granted here.  A hint's session may be answered meanwhile, but its wait
  // does not end while the hint is in flight (Wait_acquire).  A hint that
  // comes after the answer stays for the session's next wait, where it
  // only makes the wait start spinning; one is never sent beside another.
  for (const Answer& a : answers)
    if (a.answer != ANSWER_NEXT_IN_LINE) a.reg->reg_answer_chan.Send(a.answer);
  for (const Answer& a : answers)
    if (a.answer == ANSWER_NEXT_IN_LINE) {
      (void)a.reg->reg_answer_chan.Try_send_if_empty(a.answer);
      a.reg->reg_hints_in_flight.fetch_sub(1, std::memory_order_release);
    }
}

std::vector<std::string> Lock_manager::Get_locks_list(uint32_t) {
  assert_(initialized_);
  std::lock_guard lk(lmgr_mu_);
  return get_locks_list_for_display(lmgr_hashtable_);
}

void Lock_manager::Tick() {
  assert_(initialized_);
  quarn::Channel<bool> taken(1);
  lmgr_input_.Send(Tick_msg{&taken});
  (void)taken.Receive();
}

void Lock_manager::ticker_loop(std::chrono::nanoseconds interval) {
  std::unique_lock lk(ticker_mu_);
  auto next = std::chrono::steady_clock::now() + interval;
  for (;;) {
    if (ticker_cv_.wait_until(lk, next, [&] { return ticker_stop_; })) return;
    next += interval;
    // Drop the tick when the last one has not been taken yet.
    if (!tick_pending_.exchange(true)) lmgr_input_.Send(Tick_msg{});
  }
}

void Lock_manager::administer() {
  for (;;) {
    auto m = lmgr_input_.Receive_sleeping();  // ticks are far apart
    if (!m || std::holds_alternative<Stop_msg>(*m)) return;
    const Tick_msg& t = std::get<Tick_msg>(*m);
    if (t.taken == nullptr) tick_pending_.store(false);
    Answers answers;
    {
      std::lock_guard lk(lmgr_mu_);
      on_tick(answers);
    }
    send_answers(answers);
    if (t.taken != nullptr) t.taken->Send(true);
  }
}

void Lock_manager::on_tick(Answers& answers) {
  const uint64_t t = ++lmgr_timestamp_;
  bool reserved_timed_out = false;
  for (auto& slot : lmgr_waiting_queue_) {
    Registration* r = slot;
    if (r == nullptr || t - r->reg_timestamp <= lmgr_timeout_ticks_count_) continue;
    if (r->reg_requested_locks_are_reserved_flag) {
      unreserve_locks(*r);
      reserved_timed_out = true;
    }
    slot = nullptr;
    r->reg_timestamp = 0;
    answers.push_back({r, ANSWER_TIMEOUT});
  }
  std::erase(lmgr_waiting_queue_, nullptr);
  if (reserved_timed_out) examine_queue(answers);
}

void Lock_manager::examine_queue(Answers& answers) {
  bool granted = false;
  for (auto& slot : lmgr_waiting_queue_) {
    Registration* r = slot;
    switch (check_locks(*r)) {
      case LOCKING_CAPABILITY_NONE: break;
      case LOCKING_CAPABILITY_RESERVE:
        if (!r->reg_requested_locks_are_reserved_flag) {
          reserve_locks(*r);
          r->reg_hints_in_flight.fetch_add(1, std::memory_order_relaxed);
          answers.push_back({r, ANSWER_NEXT_IN_LINE});
        }
        break;
      case LOCKING_CAPABILITY_ACQUIRE:
        acquire_locks(*r);
        slot = nullptr;
        r->reg_timestamp = 0;
        answers.push_back({r, ANSWER_REQUESTED_LOCKS_ACQUIRED});
        granted = true;
        break;
    }
  }
  if (granted) std::erase(lmgr_waiting_queue_, nullptr);
}

lock_element* Lock_manager::attach(const lock_key& key) {
  auto [it, made] = lmgr_hashtable_.try_emplace(key);
  lock_element& e = it->second;
  if (made) {
    e.le_lock_type = key.lk_lock_type;
    e.le_key = key;
  }
  ++e.le_refcount;
  return &e;
}

void Lock_manager::drop_reference(lock_element*& ptr) {
  assert_(ptr->le_refcount > 0);
  if (--ptr->le_refcount == 0) {
    assert_(ptr->le_lock_exclusive == 0 && ptr->le_lock_shared == 0 && ptr->le_lock_reserved_exclusive == 0 &&
            ptr->le_lock_reserved_shared == 0);
    // Found first, then erased by position: no copy of the key (a release
    // allocates nothing), and the node goes with the erase.
    lmgr_hashtable_.erase(lmgr_hashtable_.find(ptr->le_key));
  }
  ptr = nullptr;
}

Locking_capability_t Lock_manager::check_locks(Registration& reg) {
  const uint64_t mine = uint64_t{1} << reg.reg_worker_id;
  const uint64_t others = ~mine;
  const bool reserved = reg.reg_requested_locks_are_reserved_flag;
  Locking_capability_t result = LOCKING_CAPABILITY_ACQUIRE;
  bool stop = false;
  for_each_entry(reg, [&](Lock_t requested, Lock_t, lock_element*& ptr, const Dbres_list_elem* d,
                          const Objres_list_elem* o) {
    if (stop || requested == LOCK_NONE) return;
    if (ptr == nullptr) ptr = attach(key_of(d, o));
    const uint64_t X = ptr->le_lock_exclusive, S = ptr->le_lock_shared;
    const uint64_t RX = ptr->le_lock_reserved_exclusive, RS = ptr->le_lock_reserved_shared;
    if (!reserved) {
      if (requested == LOCK_SHARED) {
        if (RX & others) {
          result = LOCKING_CAPABILITY_NONE;
          stop = true;
        } else if (result == LOCKING_CAPABILITY_ACQUIRE && (X & others)) {
          result = LOCKING_CAPABILITY_RESERVE;
        }
      } else {
        if ((RX | RS) & others) {
          result = LOCKING_CAPABILITY_NONE;
          stop = true;
        } else if (result == LOCKING_CAPABILITY_ACQUIRE && ((X | S) & others)) {
          result = LOCKING_CAPABILITY_RESERVE;
        }
      }
    } else {
      // Others' reservations are not looked at once reserved.
      const uint64_t conflict = requested == LOCK_SHARED ? X : (X | S);
      if (conflict & others) {
        result = LOCKING_CAPABILITY_RESERVE;
        stop = true;
      }
    }
  });
  return result;
}

void Lock_manager::reserve_locks(Registration& reg) {
  if (reg.reg_requested_locks_are_reserved_flag) return;
  const uint64_t mine = uint64_t{1} << reg.reg_worker_id;
  for_each_entry(reg, [&](Lock_t requested, Lock_t, lock_element*& ptr, auto, auto) {
    if (requested == LOCK_NONE) return;
    assert_(ptr != nullptr);
    if (requested == LOCK_SHARED) {
      assert_(ptr->le_lock_reserved_exclusive == 0);
      ptr->le_lock_reserved_shared |= mine;
    } else {
      assert_(((ptr->le_lock_reserved_exclusive | ptr->le_lock_reserved_shared) & ~mine) == 0);
      ptr->le_lock_reserved_exclusive |= mine;
    }
  });
  reg.reg_requested_locks_are_reserved_flag = true;
}

void Lock_manager::acquire_locks(Registration& reg) {
  const uint64_t mine = uint64_t{1} << reg.reg_worker_id;
  auto grant = [&](Lock_t& requested, Lock_t& acquired, lock_element* ptr) {
    if (requested == LOCK_NONE) return;
    assert_(ptr != nullptr);
    lock_element& e = *ptr;
    if (requested == LOCK_SHARED) {
      assert_(e.le_lock_exclusive == 0 && e.le_lock_reserved_exclusive == 0);
      e.le_lock_shared |= mine;
      e.le_lock_reserved_shared &= ~mine;
    } else {
      assert_(((e.le_lock_exclusive | e.le_lock_shared | e.le_lock_reserved_exclusive | e.le_lock_reserved_shared) &
               ~mine) == 0);
      e.le_lock_exclusive |= mine;
      e.le_lock_shared &= ~mine;  // an upgrade gives up the shared hold
      e.le_lock_reserved_exclusive &= ~mine;
      e.le_lock_reserved_shared &= ~mine;
    }
    acquired = requested;
    requested = LOCK_NONE;
  };
  for (auto& e : reg.Reg_dbreslist.items) grant(e.lock_requested, e.lock_acquired, e.ptr_lockelem);
  for (auto& e : reg.Reg_objreslist.items) grant(e.lock_requested, e.lock_acquired, e.ptr_lockelem);
  reg.reg_requested_locks_are_reserved_flag = false;
  if (quarn::G_DEBUG_FLAG) {
    quarn::Write_stdout("Acquired\n");
    Debug_print();
  }
}

void Lock_manager::unreserve_locks(Registration& reg) {
  assert_(reg.reg_requested_locks_are_reserved_flag);
  const uint64_t mine = uint64_t{1} << reg.reg_worker_id;
  for_each_entry(reg, [&](Lock_t, Lock_t acquired, lock_element*& ptr, auto, auto) {
    if (ptr == nullptr) return;
    ptr->le_lock_reserved_exclusive &= ~mine;
    ptr->le_lock_reserved_shared &= ~mine;
    if (acquired == LOCK_NONE) {
      assert_(((ptr->le_lock_exclusive | ptr->le_lock_shared | ptr->le_lock_reserved_exclusive |
                ptr->le_lock_reserved_shared) &
               mine) == 0);
      drop_reference(ptr);
    }
  });
  reg.reg_requested_locks_are_reserved_flag = false;
}

bool Lock_manager::free_locks(Registration& reg) {
  assert_(!reg.reg_requested_locks_are_reserved_flag);
  const uint64_t mine = uint64_t{1} << reg.reg_worker_id;
  bool dropped = false;
  for_each_entry(reg, [&](Lock_t, Lock_t, lock_element*& ptr, auto, auto) {
    if (ptr == nullptr) return;
    ptr->le_lock_exclusive &= ~mine;
    ptr->le_lock_shared &= ~mine;
    assert_(((ptr->le_lock_reserved_exclusive | ptr->le_lock_reserved_shared) & mine) == 0);
    drop_reference(ptr);
    dropped = true;
  });
  reg.Reg_dbreslist.items.clear();
  reg.Reg_objreslist.items.clear();
  if (quarn::G_DEBUG_FLAG) {
    quarn::Write_stdout("Release\n");
    Debug_print();
  }
  return dropped;
}

void Lock_manager::Debug_print() const {
  std::string out = "--- Lock manager content ---\n";
  for (const auto& [key, e] : lmgr_hashtable_) out += element_line(e, 30) + "\n";
  out += "\n";
  quarn::Write_stdout(out);
}

}  // namespace lk
