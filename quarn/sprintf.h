// The formatter behind every message text, log line and listing.
//
// Sprintf(format, args...) applies a printf-style format to a list of
// values.  Verbs: %s %d %c %x %X %q %g %e %f %v %t %p %b %%, with the flags
// '-', '+', ' ', '0' and '#', a width and a precision (a number or '*').
// Widths count characters (code points), not bytes.  %g is the shortest
// form that reads back to the same double, in exponent form when the decimal
// exponent is below -4 or at least 6; with a precision it is C's %g.
// A verb without an argument prints "%!v(MISSING)", a surplus argument
// "%!(EXTRA kind=value)", a verb that does not fit its argument
// "%!v(kind=value)": formatting never reads past the list and always
// finishes the text.  Data never becomes a format: pass it as a %s argument.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quarn {

class Error;
using Err = std::shared_ptr<Error>;

namespace detail {
template <class T>
concept Has_string_fn = requires(const T& t) {
  { String(t) } -> std::convertible_to<std::string>;
};
template <class T>
concept Has_string_member = requires(const T& t) {
  { t.String() } -> std::convertible_to<std::string>;
};
// A code type whose String stops the process for values outside its table
// may offer Name_or_number (found by lookup): the name, or the value's
// number in decimal, never a stop.  Formatting uses it instead of String.
template <class T>
concept Has_name_or_number = requires(const T& t) {
  { Name_or_number(t) } -> std::convertible_to<std::string>;
};
// The name of a code-type value, asked only when a verb prints it.
template <class T>
std::string Coded_name(int64_t number) {
  const T v = static_cast<T>(number);
  if constexpr (Has_name_or_number<T>) {
    return Name_or_number(v);
  } else {
    return String(v);
  }
}
}  // namespace detail

// One formatting argument: a text (or byte string), an integer, a float, a
// truth value, a coded value with a name (a code type: %s prints its name,
// %d its number), an error record, a pointer or nothing.
class Arg {
 public:
  enum class Kind : uint8_t { Text, Int, Uint, Float, Bool, Coded, Error, Pointer, Nil };

  Arg(const char* s) : kind_(Kind::Text), text_(s ? s : "") {}
  Arg(std::string_view s) : kind_(Kind::Text), text_(s) {}
  Arg(const std::string& s) : kind_(Kind::Text), text_(s) {}
  Arg(std::string&& s) : kind_(Kind::Text), text_(std::move(s)) {}
  Arg(bool b) : kind_(Kind::Bool) { u_.i = b; }
  Arg(char c) : kind_(Kind::Int) { u_.i = static_cast<unsigned char>(c); }
  template <std::signed_integral T>
    requires(!std::same_as<T, char> && !std::same_as<T, bool>)
  Arg(T v) : kind_(Kind::Int) { u_.i = v; }
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Arg(T v) : kind_(Kind::Uint) { u_.u = v; }
  template <std::floating_point T>
  Arg(T v) : kind_(Kind::Float) { u_.f = static_cast<double>(v); }
  Arg(std::nullptr_t) : kind_(Kind::Nil) {}
  Arg(Err e) : kind_(Kind::Error), err_(std::move(e)) {}
  template <class T>
    requires std::is_pointer_v<T> && (!std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char>)
  Arg(T p) : kind_(Kind::Pointer) { u_.u = reinterpret_cast<uintptr_t>(p); }
  // A code type or record with a String operation (found by lookup).  A
  // code type keeps its number and names itself only when %s, %v or %q
  // prints it (so %d of a value outside its table prints the number, and
  // making an error never looks the name up); a record is turned into its
  // text at once, since the argument cannot keep a reference to it.
  template <class T>
    requires(detail::Has_string_fn<T> || detail::Has_string_member<T>) &&
            (!std::is_convertible_v<T, std::string_view>) && (!std::is_arithmetic_v<T>)
  Arg(const T& v) : kind_(Kind::Coded) {
    if constexpr (std::is_enum_v<T> && !detail::Has_string_member<T>) {
      has_num_ = true;
      u_.i = static_cast<int64_t>(static_cast<std::underlying_type_t<T>>(v));
      name_fn_ = &detail::Coded_name<T>;
    } else if constexpr (detail::Has_string_member<T>) {
      text_ = v.String();
    } else {
      text_ = String(v);
    }
  }
  // An enumeration without a String operation prints as its number.
  template <class T>
    requires std::is_enum_v<T> && (!detail::Has_string_fn<T>)
  Arg(T v) : kind_(Kind::Int) { u_.i = static_cast<int64_t>(static_cast<std::underlying_type_t<T>>(v)); }

  // A coded value given by hand.
  static Arg Coded(std::string name, int64_t number);

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }  // Text, and Coded records
  std::string& text() { return text_; }
  // The printed name of a Coded value (a code type's name is looked up now).
  std::string coded_name() const { return name_fn_ ? name_fn_(u_.i) : text_; }
  int64_t i() const { return u_.i; }
  uint64_t u() const { return u_.u; }
  double f() const { return u_.f; }
  const Err& err() const { return err_; }
  bool has_number() const { return has_num_; }  // Coded with a number

 private:
  Arg() = default;
  Kind kind_ = Kind::Nil;
  bool has_num_ = false;
  union {
    int64_t i;
    uint64_t u;
    double f;
  } u_{0};
  std::string text_;
  Err err_;
  std::string (*name_fn_)(int64_t) = nullptr;  // Coded code types
};

using Args = std::vector<Arg>;

// Formats with an argument list.
std::string Sprintf_list(std::string_view format, std::span<const Arg> args);
// Appends the formatted text to out.
void Append_sprintf_list(std::string& out, std::string_view format, std::span<const Arg> args);

template <class... A>
std::string Sprintf(std::string_view format, A&&... args) {
  if constexpr (sizeof...(A) == 0) {
    return Sprintf_list(format, {});
  } else {
    const Arg list[] = {Arg(std::forward<A>(args))...};
    return Sprintf_list(format, list);
  }
}

// A text in double quotes with backslash escapes (\" \\ \a \b \f \n \r \t
// \v, \xHH for an invalid byte or an ASCII control, \uHHHH or \UHHHHHHHH
// for another character that is not printable).
std::string Quote_text(std::string_view s);

// A text from outside (a file name) as a log line shows it: unchanged when
// it holds no control character (no byte below 0x20, no DEL, no C1
// control), else Quote_text of it, so that it can neither start a line of
// its own nor move a terminal's cursor.
std::string Log_safe_text(std::string_view s);

// The shortest text of a double that reads back to it, with an exponent
// when the decimal exponent is below -4 or at least 6 ("1e-05",
// "1.234567e+06", "255.9"); "+Inf", "-Inf", "NaN" for the special values.
std::string Format_float_shortest(double v);

// Writes to standard output; returns the bytes written (and -1 on failure).
template <class... A>
long Printf(std::string_view format, A&&... args);
long Println_list(std::span<const Arg> args);
long Write_stdout(std::string_view text);

template <class... A>
long Printf(std::string_view format, A&&... args) {
  return Write_stdout(Sprintf(format, std::forward<A>(args)...));
}

// Writes the values separated by blanks and ends the line.
template <class... A>
long Println(A&&... args) {
  if constexpr (sizeof...(A) == 0) {
    return Println_list({});
  } else {
    const Arg list[] = {Arg(std::forward<A>(args))...};
    return Println_list(list);
  }
}

}  // namespace quarn
