// The handler framework of the block executor (internal to the package).
//
// A handler is made from a plain function, H<&fn>; fn's parameter list says
// what it needs and H<&fn> does the rest:
//   - leading (Exec&, const Instr3ac&): the run's state and the instruction;
//   - then one parameter per operand, Arg0 upwards; each parameter type
//     names an operand kind (Operand_traits below), which is checked
//     exactly before anything is read, on the instruction's first run
//     (Operands_checked below).  A mismatch is a fault of the code
//     generator and stops the process.
// The return type says what the instruction is:
//   - void: a value instruction.  Arg0 is its result slot; an error left
//     there without a batch position gets the instruction's (codes below
//     711 only: the @@ functions are above and are not stamped).
//   - Err: a statement instruction; the statement epilogue handles it.
//   - Flow: a control instruction, which ends the run or falls through.
// H<&fn>::Signature is the operand signature derived from the parameters,
// compared with the instruction table's by a test.
//
// The runner of a handler makes one direct call to fn (inlined where fn is
// defined here) and allocates nothing, except for a typed list of more than
// LIST_STACK_SLOTS elements, whose pointers are gathered on the heap once
// per list and thread (Checked_long_list).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "data/in_case.h"
#include "data/slots.h"
#include "platform/thread_exit.h"
#include "quarn/context.h"
#include "quarn/instr.h"
#include "vm/cursor.h"
#include "vm/opsig.h"

// The operand checks of a handler are a few loads each: keep them in it.
#define VM_INLINE [[gnu::always_inline]] inline

namespace vm {

using quarn::Err;
using quarn::Instr3ac;
using quarn::Operand;

// Codes below this are value instructions whose result error gets the
// instruction's position; the @@ functions above it are not stamped.
inline constexpr int STAMPED_CODE_LIMIT = 711;

// The state of one run of a block: nothing of it outlives the call, so
// nested runs on the same thread keep apart.
struct Exec {
  quarn::Context& ctx;
  quarn::Basicblock& bb;
  int64_t ret = 0;  // the run's value when it stops
  Err err;          // the run's error when it stops
};

enum class Flow : uint8_t { NEXT, STOP };

using Runner = bool (*)(Exec&, const Instr3ac&);  // true: the run stops

[[noreturn]] void Operand_mismatch(const Instr3ac& in, int arg, const char* expected);

// Gives an error without a batch position the instruction's.
inline void Stamp_if_unplaced(const Err& e, const Instr3ac& in) {
  if (e && e->Batch_line_no == 0) [[unlikely]] {
    e->Batch_line_no = in.Batch_line_no;
    e->Batch_line_pos = in.Batch_line_pos;
  }
}
// Gives the error the instruction's position, replacing any earlier one.
inline void Stamp(const Err& e, const Instr3ac& in) {
  e->Batch_line_no = in.Batch_line_no;
  e->Batch_line_pos = in.Batch_line_pos;
}

// The statement epilogue: a warning (severity 90) is sent and the run goes
// on; any other error stops it.  Returns true when the run stops.
bool Statement_epilogue(Exec& ex, const Instr3ac& in, Err e);

// ---- Slot classes and their datatypes ----

template <class T>
struct Slot_datatype;
#define VM_SLOT_DATATYPE(T) \
  template <>               \
  struct Slot_datatype<data::T> { static constexpr quarn::Datatype_t value = quarn::T; };
VM_SLOT_DATATYPE(VOID)
VM_SLOT_DATATYPE(SYSCOLLATOR)
VM_SLOT_DATATYPE(SYSLANGUAGE)
VM_SLOT_DATATYPE(BOOLEAN)
VM_SLOT_DATATYPE(VARBINARY)
VM_SLOT_DATATYPE(VARCHAR)
VM_SLOT_DATATYPE(REGEXPLIKE)
VM_SLOT_DATATYPE(BIT)
VM_SLOT_DATATYPE(TINYINT)
VM_SLOT_DATATYPE(SMALLINT)
VM_SLOT_DATATYPE(INT)
VM_SLOT_DATATYPE(BIGINT)
VM_SLOT_DATATYPE(MONEY)
VM_SLOT_DATATYPE(NUMERIC)
VM_SLOT_DATATYPE(FLOAT)
VM_SLOT_DATATYPE(DATE)
VM_SLOT_DATATYPE(TIME)
VM_SLOT_DATATYPE(DATETIME)
#undef VM_SLOT_DATATYPE

// The exact slot class of a slot.  Every slot class is final, so a slot is
// of class T exactly when its vtable is T's: the first check found a
// slot's vtable by its type record, later checks compare one pointer.  The
// cache only ever holds T's vtable (a fact of the program, not of a run).
template <class T>
inline std::atomic<const void*> G_known_vtable{nullptr};

inline const void* Vtable_of(const quarn::IDataslot* s) {
  const void* vp;
  std::memcpy(&vp, static_cast<const void*>(s), sizeof vp);
  return vp;
}

template <class T>
[[gnu::noinline]] T* As_slot_by_type_record(quarn::IDataslot* s) {
  if (typeid(*s) != typeid(T)) return nullptr;
  G_known_vtable<T>.store(Vtable_of(s), std::memory_order_relaxed);
  return static_cast<T*>(s);
}

template <class T>
VM_INLINE T* As_slot(quarn::IDataslot* s) {
  if (s == nullptr) [[unlikely]]
    return nullptr;
  if (Vtable_of(s) == G_known_vtable<T>.load(std::memory_order_relaxed)) [[likely]]
    return static_cast<T*>(s);
  return As_slot_by_type_record<T>(s);
}

template <class T>
VM_INLINE const T& Payload(const Operand& op, const Instr3ac& in, int arg, const char* what) {
  auto* p = std::get_if<quarn::Shared_value<T>>(&op);
  if (p == nullptr || *p == nullptr) [[unlikely]]
    Operand_mismatch(in, arg, what);
  return **p;
}

// Where an operand comes from: the holders below are built in place from
// it (never moved: a list holder points into itself).
struct Src {
  const Operand& op;
  const Instr3ac& in;
  int arg;
  bool checked;  // this instruction's operands passed their check before
};

// A slot operand that passed its check on an earlier run of the same
// instruction: a non-null slot of the kind checked then, taken as it is.
VM_INLINE quarn::IDataslot* Checked_slot(const Operand& op) {
  auto* s = std::get_if<quarn::IDataslot*>(&op);
  if (s == nullptr || *s == nullptr) __builtin_unreachable();
  return *s;
}
#define VM_SRC_NAMES(s)       \
  const Operand& op = (s).op; \
  const Instr3ac& in = (s).in; \
  const int arg = (s).arg;    \
  (void)in;                   \
  (void)arg

// ---- Operand kinds ----
//
// Operand_traits<P>: kind (the signature entry) and a holder, built from
// the operand, whose get() is the argument passed to the handler.

template <class P>
struct Operand_traits;

// A value slot of one datatype.
template <class T>
struct Operand_traits<T*> {
  static constexpr Opkind kind{OP_SLOT, Slot_datatype<std::remove_const_t<T>>::value};
  struct Holder {
    T* p;
    VM_INLINE Holder(const Src& src) {
      if (src.checked) [[likely]] {
        p = static_cast<T*>(Checked_slot(src.op));
        return;
      }
      VM_SRC_NAMES(src);
      auto* s = std::get_if<quarn::IDataslot*>(&op);
      p = s ? As_slot<std::remove_const_t<T>>(*s) : nullptr;
      if (p == nullptr) [[unlikely]]
        Operand_mismatch(in, arg, "value slot of the instruction's datatype");
    }
    VM_INLINE T* get() const { return p; }
  };
};

// Any value slot.
template <>
struct Operand_traits<const quarn::IDataslot*> {
  static constexpr Opkind kind{OP_ANYSLOT, {}};
  struct Holder {
    const quarn::IDataslot* p;
    VM_INLINE Holder(const Src& src) {
      if (src.checked) [[likely]] {
        p = Checked_slot(src.op);
        return;
      }
      VM_SRC_NAMES(src);
      auto* s = std::get_if<quarn::IDataslot*>(&op);
      if (s == nullptr || *s == nullptr) [[unlikely]]
        Operand_mismatch(in, arg, "value slot");
      p = *s;
    }
    VM_INLINE const quarn::IDataslot* get() const { return p; }
  };
};

inline constexpr size_t LIST_STACK_SLOTS = 32;

// Longer typed lists (IN, CHOOSE, COALESCE over many values) are checked
// and gathered once: each thread remembers a few of them with the slots
// they held then, and a list that still holds the same slots (one compare
// of the pointer arrays) is taken as checked.  A handler has at most one
// list operand, so the entry it reads stays put while it runs.
template <class T>
struct Checked_lists {
  struct Entry {
    const quarn::Row* row = nullptr;
    quarn::Row seen;              // the slots the list held when checked
    std::vector<const T*> typed;  // the same, as T
  };
  static constexpr size_t ENTRIES = 16;
  Entry entries[ENTRIES];
};
// Made on a thread's first long list of T (platform/thread_exit.h).
template <class T>
inline constinit thread_local Checked_lists<T>* G_checked_lists = nullptr;

template <class T>
[[gnu::noinline]] std::span<const T* const> Checked_long_list(const quarn::Row& row, const Instr3ac& in, int arg) {
  Checked_lists<T>& lists = platform::Thread_own(G_checked_lists<T>);
  auto& e = lists.entries[(reinterpret_cast<uintptr_t>(&row) >> 4) % Checked_lists<T>::ENTRIES];
  if (e.row != &row || e.seen != row) {
    e.row = nullptr;
    e.typed.resize(row.size());
    for (size_t i = 0; i < row.size(); i++) {
      e.typed[i] = As_slot<T>(row[i]);
      if (e.typed[i] == nullptr) [[unlikely]]
        Operand_mismatch(in, arg, "typed list of slots of the instruction's datatype");
    }
    e.seen = row;
    e.row = &row;
  }
  return std::span<const T* const>(e.typed.data(), e.typed.size());
}

// A typed list: every element checked, the pointers gathered in place.
template <class T>
struct Operand_traits<std::span<const T* const>> {
  static constexpr Opkind kind{OP_LIST, Slot_datatype<T>::value};
  struct Holder {
    const T* small[LIST_STACK_SLOTS];
    std::span<const T* const> s;
    VM_INLINE Holder(const Src& src) {
      VM_SRC_NAMES(src);
      const quarn::Row& row = Payload<quarn::Row>(op, in, arg, "typed list of slots");
      if (row.size() > LIST_STACK_SLOTS) [[unlikely]] {
        s = Checked_long_list<T>(row, in, arg);
        return;
      }
      if (src.checked) [[likely]] {
        // The list is immutable and its slots passed on the first run.
        for (size_t i = 0; i < row.size(); i++) small[i] = static_cast<const T*>(row[i]);
        s = std::span<const T* const>(small, row.size());
        return;
      }
      for (size_t i = 0; i < row.size(); i++) {
        small[i] = As_slot<T>(row[i]);
        if (small[i] == nullptr) [[unlikely]]
          Operand_mismatch(in, arg, "typed list of slots of the instruction's datatype");
      }
      s = std::span<const T* const>(small, row.size());
    }
    VM_INLINE std::span<const T* const> get() const { return s; }
  };
};

// A CASE list; its values are checked against the result's type (the
// datatype given by the handler's first operand).
template <>
struct Operand_traits<std::span<const data::Case_element_t>> {
  static constexpr Opkind kind{OP_CASE, {}};
  struct Holder {
    std::span<const data::Case_element_t> s;
    VM_INLINE Holder(const Src& src) {
      VM_SRC_NAMES(src);
      const quarn::Case_list& l = Payload<quarn::Case_list>(op, in, arg, "CASE list");
      s = std::span<const data::Case_element_t>(l.data(), l.size());
      // The list is immutable, and the result slot and the list's values
      // passed on the first run.
      if (src.checked) [[likely]]
        return;
      auto* r = std::get_if<quarn::IDataslot*>(&in.Arg0);
      if (r == nullptr || *r == nullptr) [[unlikely]]
        Operand_mismatch(in, 0, "value slot");
      const std::type_info& want = typeid(**r);
      for (const data::Case_element_t& e : s)
        if (e.Cond == nullptr || e.Val == nullptr || typeid(*e.Val) != want) [[unlikely]]
          Operand_mismatch(in, arg, "CASE list of the result's datatype");
    }
    VM_INLINE std::span<const data::Case_element_t> get() const { return s; }
  };
};

// A plain alternative of the operand variant, passed by value.
template <class V, Opclass_t C>
struct Plain_operand {
  static constexpr Opkind kind{C, {}};
  struct Holder {
    V v;
    VM_INLINE Holder(const Src& src) {
      VM_SRC_NAMES(src);
      auto* p = std::get_if<V>(&op);
      if (p == nullptr) [[unlikely]]
        Operand_mismatch(in, arg, "operand of the instruction table's kind");
      v = *p;
    }
    VM_INLINE V get() const { return v; }
  };

};

// A plain pointer alternative that must not be null.
template <class V, Opclass_t C>
struct Pointer_operand {
  static constexpr Opkind kind{C, {}};
  struct Holder {
    V* v;
    VM_INLINE Holder(const Src& src) {
      VM_SRC_NAMES(src);
      auto* p = std::get_if<V*>(&op);
      if (p == nullptr || *p == nullptr) [[unlikely]]
        Operand_mismatch(in, arg, "operand of the instruction table's kind");
      v = *p;
    }
    VM_INLINE V* get() const { return v; }
  };
};

// An immutable payload (text, list, record), passed by reference.
template <class V, Opclass_t C>
struct Payload_operand {
  static constexpr Opkind kind{C, {}};
  struct Holder {
    const V* v;
    VM_INLINE Holder(const Src& src) : v(&Payload<V>(src.op, src.in, src.arg, "operand of the instruction table's kind")) {}
    VM_INLINE const V& get() const { return *v; }
  };
};

template <> struct Operand_traits<bool> : Plain_operand<bool, OP_BOOL> {};
template <> struct Operand_traits<int64_t> : Plain_operand<int64_t, OP_INT64> {};
template <> struct Operand_traits<double> : Plain_operand<double, OP_FLOAT64> {};
template <> struct Operand_traits<quarn::Permission_t> : Plain_operand<quarn::Permission_t, OP_PERMISSION> {};
template <>
struct Operand_traits<dict::Server_parameter_t> : Plain_operand<dict::Server_parameter_t, OP_SERVER_PARAMETER> {};
template <> struct Operand_traits<quarn::Basicblock*> : Pointer_operand<quarn::Basicblock, OP_BLOCK> {};
template <> struct Operand_traits<csr::Cursor*> : Pointer_operand<csr::Cursor, OP_CURSOR> {};
template <> struct Operand_traits<csr::Cursor_table*> : Pointer_operand<csr::Cursor_table, OP_CURSOR_TABLE> {};
template <>
struct Operand_traits<quarn::Select_params*> : Pointer_operand<quarn::Select_params, OP_SELECT_PARAMS> {};

// The sort table of SELECT: a table cursor, or none.
struct Optional_cursor_table {
  csr::Cursor_table* p;
};
template <>
struct Operand_traits<Optional_cursor_table> {
  static constexpr Opkind kind{OP_CURSOR_TABLE_OR_NONE, {}};
  struct Holder {
    csr::Cursor_table* p = nullptr;
    VM_INLINE Holder(const Src& src) {
      VM_SRC_NAMES(src);
      if (std::holds_alternative<std::monostate>(op)) return;
      auto* c = std::get_if<csr::Cursor_table*>(&op);
      if (c == nullptr) [[unlikely]]
        Operand_mismatch(in, arg, "Cursor_table or none");
      p = *c;
    }
    VM_INLINE Optional_cursor_table get() const { return {p}; }
  };
};

template <>
struct Operand_traits<const quarn::GTabledef_ref&> {
  static constexpr Opkind kind{OP_GTABLEDEF, {}};
  struct Holder {
    const quarn::GTabledef_ref* v;
    VM_INLINE Holder(const Src& src) {
      VM_SRC_NAMES(src);
      v = std::get_if<quarn::GTabledef_ref>(&op);
      if (v == nullptr || *v == nullptr) [[unlikely]]
        Operand_mismatch(in, arg, "GTabledef");
    }
    VM_INLINE const quarn::GTabledef_ref& get() const { return *v; }
  };
};

#define VM_PAYLOAD(T, C) \
  template <>            \
  struct Operand_traits<const T&> : Payload_operand<T, C> {};
VM_PAYLOAD(std::string, OP_TEXT)
VM_PAYLOAD(quarn::Text_list, OP_TEXTLIST)
VM_PAYLOAD(quarn::Row, OP_SLOTROW)
VM_PAYLOAD(std::vector<quarn::Row>, OP_ROWLIST)
VM_PAYLOAD(quarn::Object_qname_t, OP_QNAME)
VM_PAYLOAD(quarn::Update_params, OP_UPDATE_PARAMS)
VM_PAYLOAD(quarn::Insert_select_params, OP_INSERT_SELECT_PARAMS)
VM_PAYLOAD(quarn::Bulk_insert_params, OP_BULK_INSERT_PARAMS)
VM_PAYLOAD(quarn::Bulk_export_params, OP_BULK_EXPORT_PARAMS)
VM_PAYLOAD(quarn::Dump_params, OP_DUMP_PARAMS)
VM_PAYLOAD(quarn::Backup_params, OP_BACKUP_PARAMS)
VM_PAYLOAD(quarn::Restore_params, OP_RESTORE_PARAMS)
VM_PAYLOAD(quarn::Show_params, OP_SHOW_PARAMS)
VM_PAYLOAD(quarn::Show_info_params, OP_SHOW_INFO_PARAMS)
VM_PAYLOAD(dict::Login_params, OP_LOGIN_PARAMS)
VM_PAYLOAD(dict::Database_params, OP_DATABASE_PARAMS)
VM_PAYLOAD(dict::Table_params, OP_TABLE_PARAMS)
VM_PAYLOAD(dict::Index_params, OP_INDEX_PARAMS)
#undef VM_PAYLOAD

// ---- H<&fn> ----

// The holders of a handler's operands, built in operand order (Arg0 first,
// so the first wrong operand is the one reported), each in place.
template <int N, class... P>
struct Holders {
  Holders(const Instr3ac&, bool) {}
};
template <int N>
VM_INLINE const Operand& Arg_at(const Instr3ac& in) {
  if constexpr (N == 0) return in.Arg0;
  else if constexpr (N == 1) return in.Arg1;
  else if constexpr (N == 2) return in.Arg2;
  else if constexpr (N == 3) return in.Arg3;
  else {
    static_assert(N == 4, "at most five operands");
    return in.Arg4;
  }
}

template <int N, class P0, class... P>
struct Holders<N, P0, P...> {
  typename Operand_traits<P0>::Holder h;
  Holders<N + 1, P...> rest;
  VM_INLINE Holders(const Instr3ac& in, bool checked) : h(Src{Arg_at<N>(in), in, N, checked}), rest(in, checked) {}
  template <size_t I>
  VM_INLINE decltype(auto) get() const {
    if constexpr (I == 0) return h.get();
    else return rest.template get<I - 1>();
  }
};

// Slots, typed lists of up to LIST_STACK_SLOTS slots and CASE lists are
// checked on the first run of an instruction only: a slot keeps its class
// for its life, lists are immutable and a made instruction keeps its
// operands, so later runs take them as checked (the other kinds are checked
// on every run).  The mark is the code checked for, set once every operand
// passed (a mismatch has stopped the process before).
VM_INLINE bool Operands_checked(const Instr3ac& in) {
  return std::atomic_ref<quarn::Instrcode_t>(in.Checked_code).load(std::memory_order_relaxed) == in.Code;
}
template <class... P>
[[gnu::noinline, gnu::cold]] void Check_operands(const Instr3ac& in) {
  [[maybe_unused]] Holders<0, P...> h(in, false);
  std::atomic_ref<quarn::Instrcode_t>(in.Checked_code).store(in.Code, std::memory_order_relaxed);
}

template <class... P>
constexpr Opsig Signature_of() {
  Opsig s = Make_opsig({Operand_traits<P>::kind...});
  // A CASE list's values have the result's datatype.
  for (int i = 0; i < s.count; i++)
    if (s.k[i].cls == OP_CASE) s.k[i].type = s.k[0].type;
  return s;
}

template <class R, class... P>
struct Handler_base {
  static constexpr Opsig Signature = Signature_of<P...>();

};

template <auto F>
struct H;

template <class... P>
inline constexpr bool Takes_exec = false;
template <class... P>
inline constexpr bool Takes_exec<Exec&, P...> = true;

// Plain functions of the operands.
template <class R, class... P, R (*F)(P...)>
  requires(!Takes_exec<P...>)
struct H<F> : Handler_base<R, P...> {
  // STAMP: a value instruction (below 711), whose result slot's error
  // gets the instruction's position when it has none.
  template <bool STAMP>
  static bool Run(Exec& ex, const Instr3ac& in) {
    auto call = [&]<size_t... I>(std::index_sequence<I...>) -> R {
      if (!Operands_checked(in)) [[unlikely]]
        Check_operands<P...>(in);
      Holders<0, P...> h(in, true);
      if constexpr (std::is_void_v<R>) {
        F(h.template get<I>()...);
        if constexpr (STAMP) Stamp_if_unplaced(h.template get<0>()->data_error, in);
      } else {
        return F(h.template get<I>()...);
      }
    };
    if constexpr (std::is_void_v<R>) {
      static_assert(sizeof...(P) > 0, "a value instruction has a result slot");
      call(std::index_sequence_for<P...>{});
      return false;
    } else if constexpr (std::is_same_v<R, Err>) {
      return Statement_epilogue(ex, in, call(std::index_sequence_for<P...>{}));
    } else {
      static_assert(std::is_same_v<R, Flow>);
      return call(std::index_sequence_for<P...>{}) == Flow::STOP;
    }
  }
};

// Functions that take the run and the instruction first.
template <class R, class... P, R (*F)(Exec&, const Instr3ac&, P...)>
struct H<F> : Handler_base<R, P...> {
  template <bool STAMP>
  static bool Run(Exec& ex, const Instr3ac& in) {
    auto call = [&]<size_t... I>(std::index_sequence<I...>) -> R {
      if (!Operands_checked(in)) [[unlikely]]
        Check_operands<P...>(in);
      Holders<0, P...> h(in, true);
      if constexpr (std::is_void_v<R>) {
        F(ex, in, h.template get<I>()...);
        if constexpr (STAMP) Stamp_if_unplaced(h.template get<0>()->data_error, in);
      } else {
        return F(ex, in, h.template get<I>()...);
      }
    };
    if constexpr (std::is_void_v<R>) {
      static_assert(sizeof...(P) > 0, "a value instruction has a result slot");
      call(std::index_sequence_for<P...>{});
      return false;
    } else if constexpr (std::is_same_v<R, Err>) {
      return Statement_epilogue(ex, in, call(std::index_sequence_for<P...>{}));
    } else {
      static_assert(std::is_same_v<R, Flow>);
      return call(std::index_sequence_for<P...>{}) == Flow::STOP;
    }
  }
};

// A data member overload, taken with its exact signature.
#define OV(fn, params) static_cast<void(*) params>(&fn)

}  // namespace vm
