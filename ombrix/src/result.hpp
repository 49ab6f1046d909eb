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

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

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

template <class E>
[[noreturn]] void fault_with(const char* what, const E& e) {
  panic(std::string(what) + ": " + describe_error(e));
}
}  // namespace detail

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  template <class U = T, std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, Result>,
                                          int> = 0>
  Result(U&& v) : state_(std::in_place_index<0>, std::forward<U>(v)) {}
  template <class F, std::enable_if_t<std::is_constructible_v<E, F&&>, int> = 0>
  Result(Err<F> e) : state_(std::in_place_index<1>, std::move(e.error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & {
    if (!ok()) detail::fault_with(detail::kValueOfError, std::get<1>(state_));
    return std::get<0>(state_);
  }
  const T& value() const& {
    if (!ok()) detail::fault_with(detail::kValueOfError, std::get<1>(state_));
    return std::get<0>(state_);
  }
  T&& value() && {
    if (!ok()) detail::fault_with(detail::kValueOfError, std::get<1>(state_));
    return std::get<0>(std::move(state_));
  }
  // The value, or a fault with `message` followed by the error's text.
  T&& expect(const char* message) && {
    if (!ok()) detail::fault_with(message, std::get<1>(state_));
    return std::get<0>(std::move(state_));
  }
  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? std::get<0>(state_) : static_cast<T>(std::forward<U>(fallback));
  }

  const E& error() const& {
    if (ok()) panic(detail::kErrorOfValue);
    return std::get<1>(state_);
  }
  E&& error() && {
    if (ok()) panic(detail::kErrorOfValue);
    return std::get<1>(std::move(state_));
  }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, E> state_;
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
