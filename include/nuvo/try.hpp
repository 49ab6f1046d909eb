// Passing errors up in one token.
//
//   nuvo::Error solve(...) {
//     CudaSlice<float> d = NUVO_TRY(stream->alloc_zeros<float>(n));       // DriverError
//     NUVO_TRY(nuvo::fill(d, 1.0f));                                       // nuvo::Error
//     auto blas = NUVO_TRY_CONTEXT(CudaBlas::create(stream), "making the cuBLAS handle");
//     ...
//   }
//
// NUVO_TRY(expr) evaluates expr, which is a Result of the GPU layer (whatever its error:
// DriverError, CublasError, CurandError, NvrtcError, RuntimeError), a nuvo::Result<T> or a
// nuvo::Error. On failure the enclosing function returns the failure as a nuvo::Error (its
// message is the library error's text); it may return nuvo::Error, nuvo::Result<T> or the
// result word. Otherwise the expression yields the value (nothing for a void result or an
// empty Error). NUVO_TRY_CONTEXT(expr, "what was being done") returns a new error with that
// message whose cause is the failure. Both are statement expressions (a clang and GCC
// extension), so they stand inside larger expressions too.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "nuvo/error.hpp"
#include "nuvo/plugin.h"
#include "nuvo_challenges/vector_search/error.hpp"

namespace nuvo {

// A value or a nuvo::Error (the challenge's operations return these too).
template <class T>
using Result = nuvo_challenges::vector_search::Result<T>;

// The error value for any library error: its display text.
template <class E>
  requires requires(const E& e) { e.to_string(); }
Error to_error(const E& e) {
  return Error::make(std::string_view(e.to_string()));
}
inline Error to_error(Error e) noexcept { return e; }

namespace detail {
// What a failed NUVO_TRY returns: converts to whatever the enclosing function returns.
struct Failure {
  Error error;
  template <class R>
    requires std::is_constructible_v<R, Error>
  operator R() && {
    return R(std::move(error));
  }
  operator nuvo_result() && noexcept { return std::move(error).into_result(); }
};

template <class R>
bool failed(const R& r) {
  if constexpr (std::is_same_v<std::remove_cvref_t<R>, Error>) {
    return static_cast<bool>(r);
  } else {
    return !r.ok();
  }
}
template <class R>
Error take_error(R&& r) {
  using Plain = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<Plain, Error>) {
    return std::move(r);
  } else if constexpr (requires { std::move(r).take_error(); }) {
    return std::move(r).take_error();
  } else {
    return to_error(r.error());
  }
}
template <class R>
auto take_value(R&& r) {
  using Plain = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<Plain, Error>) {
    return;
  } else if constexpr (std::is_void_v<decltype(std::move(r).value())>) {
    return;
  } else {
    // By value: the result object ends with the statement expression.
    return std::remove_cvref_t<decltype(std::move(r).value())>(std::move(r).value());
  }
}
}  // namespace detail
}  // namespace nuvo

#define NUVO_TRY(expr)                                                                    \
  ({                                                                                      \
    auto&& nuvo_try_r_ = (expr);                                                          \
    if (::nuvo::detail::failed(nuvo_try_r_))                                              \
      return ::nuvo::detail::Failure{::nuvo::detail::take_error(std::move(nuvo_try_r_))}; \
    ::nuvo::detail::take_value(std::move(nuvo_try_r_));                                   \
  })

#define NUVO_TRY_CONTEXT(expr, message)                                                   \
  ({                                                                                      \
    auto&& nuvo_try_r_ = (expr);                                                          \
    if (::nuvo::detail::failed(nuvo_try_r_))                                              \
      return ::nuvo::detail::Failure{::nuvo::Error::make(                                 \
          (message), ::nuvo::detail::take_error(std::move(nuvo_try_r_)))};                \
    ::nuvo::detail::take_value(std::move(nuvo_try_r_));                                   \
  })
