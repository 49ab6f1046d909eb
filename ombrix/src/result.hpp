// A value or an error, for every fallible operation of the GPU layer.
//
//   Result<int, DriverError> r = device::get_count();
//   if (!r) return Err(r.error());          // or: int n = OMBRIX_TRY(device::get_count());
//   int n = *r;                              // r.value() faults if r holds an error
//
// A Result converts implicitly from a value and from Err(e), so a function returns either
// with a plain `return`. `Result<void, E>` carries only the error. Asking an error result for
// its value (or a value result for its error) is a must-succeed fault: a Panic whose text is
// the fixed message, a colon, a blank and the error's own text.
#pragma once

#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "ombrix/lib.hpp"

namespace ombrix {

// The error side of a Result under construction: `return Err(e);`.
template <class E>
struct Err {
  E error;
};
template <class E>
Err(E) -> Err<E>;

namespace detail {
template <class E>
std::string describe_error(const E& e) {
  if constexpr (requires { e.to_string(); }) {
    return std::string(e.to_string());
  } else if constexpr (requires { std::string(e); }) {
    return std::string(e);
  } else {
    return "an error value";
  }
}
inline constexpr const char* kValueOfError = "called value() on a result that holds an error";
inline constexpr const char* kErrorOfValue = "called error() on a result that holds a value";
inline constexpr const char* kEmptied = "the result was emptied by a fault";

template <class E>
[[noreturn]] void fault_with(const char* what, const E& e) {
  panic(std::string(what) + ": " + describe_error(e));
}
}  // namespace detail

template <class T, class E>
class [[nodiscard]] Result {
  static constexpr bool kNothrowDestroy =
      std::is_nothrow_destructible_v<T> && std::is_nothrow_destructible_v<E>;
  static constexpr bool kNothrowMove =
      std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_constructible_v<E>;

 public:
  using value_type = T;
  using error_type = E;

  template <class U = T, std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::remove_cvref_t<U>, Result>,
                                          int> = 0>
  Result(U&& v) : state_(State::Value) {
    ::new (static_cast<void*>(&value_)) T(std::forward<U>(v));
  }
  template <class F, std::enable_if_t<std::is_constructible_v<E, F&&>, int> = 0>
  Result(Err<F> e) : state_(State::Error) {
    ::new (static_cast<void*>(&error_)) E(std::move(e.error));
  }

  Result(const Result& o)
    requires(std::is_copy_constructible_v<T> && std::is_copy_constructible_v<E>)
  {
    construct_from(o);
  }
  Result(Result&& o) noexcept(kNothrowMove)
    requires(std::is_move_constructible_v<T> && std::is_move_constructible_v<E>)
  {
    construct_from(std::move(o));
  }
  Result& operator=(const Result& o)
    requires(std::is_copy_constructible_v<T> && std::is_copy_constructible_v<E>)
  {
    if (this != &o) {
      destroy();
      construct_from(o);
    }
    return *this;
  }
  Result& operator=(Result&& o) noexcept(kNothrowMove && kNothrowDestroy)
    requires(std::is_move_constructible_v<T> && std::is_move_constructible_v<E>)
  {
    if (this != &o) {
      destroy();
      construct_from(std::move(o));
    }
    return *this;
  }

  // Lets a fault from the held object's own release (a handle whose destroy call failed)
  // unwind to whoever can catch it, instead of ending the process inside a destructor that
  // promised not to throw. Results of plain values keep a non-throwing destructor.
  ~Result() noexcept(kNothrowDestroy) { destroy(); }

  bool ok() const noexcept { return state_ == State::Value; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & {
    if (!ok()) fault_no_value();
    return value_;
  }
  const T& value() const& {
    if (!ok()) fault_no_value();
    return value_;
  }
  T&& value() && {
    if (!ok()) fault_no_value();
    return std::move(value_);
  }
  // The value, or a fault with `message` followed by the error's text.
  T&& expect(const char* message) && {
    if (!ok()) {
      if (state_ == State::Error) detail::fault_with(message, error_);
      panic(std::string(message) + ": " + detail::kEmptied);
    }
    return std::move(value_);
  }
  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? value_ : static_cast<T>(std::forward<U>(fallback));
  }

  const E& error() const& {
    if (state_ != State::Error) fault_no_error();
    return error_;
  }
  E&& error() && {
    if (state_ != State::Error) fault_no_error();
    return std::move(error_);
  }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  // Empty only after a fault left an assignment half-way (the old content's release
  // faulted): nothing is held then, and nothing is released again.
  enum class State : unsigned char { Value, Error, Empty };

  [[noreturn]] void fault_no_value() const {
    if (state_ == State::Error) detail::fault_with(detail::kValueOfError, error_);
    panic(std::string(detail::kValueOfError) + ": " + detail::kEmptied);
  }
  [[noreturn]] void fault_no_error() const {
    panic(state_ == State::Value ? detail::kErrorOfValue
                                 : std::string(detail::kErrorOfValue) + ": " + detail::kEmptied);
  }

  template <class R>
  void construct_from(R&& o) {
    state_ = State::Empty;
    if (o.state_ == State::Value) {
      ::new (static_cast<void*>(&value_)) T(std::forward<R>(o).value_);
      state_ = State::Value;
    } else if (o.state_ == State::Error) {
      ::new (static_cast<void*>(&error_)) E(std::forward<R>(o).error_);
      state_ = State::Error;
    }
  }
  // Marked empty first, so that a release that faults is not run a second time.
  void destroy() noexcept(kNothrowDestroy) {
    const State was = std::exchange(state_, State::Empty);
    if (was == State::Value) {
      value_.~T();
    } else if (was == State::Error) {
      error_.~E();
    }
  }

  union {
    T value_;
    E error_;
  };
  State state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() noexcept = default;
  template <class F, std::enable_if_t<std::is_constructible_v<E, F&&>, int> = 0>
  Result(Err<F> e) : error_(std::move(e.error)) {}

  bool ok() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }

  void value() const {
    if (!ok()) detail::fault_with(detail::kValueOfError, *error_);
  }
  void expect(const char* message) const {
    if (!ok()) detail::fault_with(message, *error_);
  }
  const E& error() const& {
    if (ok()) panic(detail::kErrorOfValue);
    return *error_;
  }
  E&& error() && {
    if (ok()) panic(detail::kErrorOfValue);
    return std::move(*error_);
  }

 private:
  std::optional<E> error_;
};

// A successful Result<void, E>.
struct Ok {
  template <class E>
  operator Result<void, E>() const noexcept {
    return {};
  }
};

}  // namespace ombrix

// Evaluates `expr` (a Result); on error returns that error from the enclosing function
// (whose Result must accept it), otherwise yields the value (nothing for Result<void, E>).
// A statement expression, so it can stand inside a larger expression.
#define OMBRIX_TRY(expr)                                                          \
  ({                                                                              \
    auto&& ombrix_try_result_ = (expr);                                           \
    if (!ombrix_try_result_) return ::ombrix::Err{std::move(ombrix_try_result_).error()}; \
    std::move(ombrix_try_result_).value();                                        \
  })
