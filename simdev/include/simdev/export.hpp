// Building blocks for a stand-in library's generated exports.
//
// A stand-in expands its library's function list (OMBRIX_FN lines) into one extern "C" wrapper
// per function. The wrapper records the call, returns an injected status if a fault rule fires
// and otherwise calls `<impl namespace>::<name>(args...)`.
//
// Which functions have an implementation is decided at compile time by overload resolution:
// next to the hand-written implementations, the expansion declares for every name a catch-all
// template `template <class... A> NotImplemented name(A&&...)` in the same namespace. A
// non-template implementation with the list's exact parameter types wins the tie against the
// template; when there is none, the call resolves to the template, whose return type marks the
// function as a stub that returns the library's "not supported" status. The expansion also
// publishes the per-function "implemented" flags (simdev_implemented) so tests can check that a
// function meant to be implemented was not silently turned into a stub by a signature typo.
//
// Usage in a stand-in (see simdev/driver/exports.cpp):
//   SIMDEV_DECLARE_FALLBACKS(namespace)   -- inside the impl namespace, per OMBRIX_FN
//   SIMDEV_EXPORT_WRAPPER(...)            -- per OMBRIX_FN
#pragma once

#include <cstdint>
#include <type_traits>

#include "simdev/control.h"

namespace simdev {

// Marker return type of the catch-all fallbacks.
struct NotImplemented {};

template <class R, class... A>
R result_of(R (*)(A...));

// Turns an int status into a function's return type; functions returning nothing ignore it,
// pointer-returning functions give null.
template <class R>
inline R status_as(int status) {
  if constexpr (std::is_void_v<R>) {
    (void)status;
    return;
  } else if constexpr (std::is_pointer_v<R>) {
    (void)status;
    return nullptr;
  } else if constexpr (std::is_class_v<R>) {
    // Record-returning functions (cudaCreateChannelDesc) give a zeroed record.
    (void)status;
    return R{};
  } else {
    return static_cast<R>(status);
  }
}

#define SIMDEV_EXPORT_ATTR extern "C" __attribute__((visibility("default")))

// Declares the catch-all fallback for one function (expand inside the impl namespace).
#define SIMDEV_FALLBACK(name) \
  template <class... A>       \
  ::simdev::NotImplemented name(A&&...);

// Declares `simdev_has_<name>`: true when impl_ns::name accepts the list's parameters with a
// real implementation.
#define SIMDEV_HAS_IMPL(impl_ns, ret, name, params, args)                   \
  auto simdev_probe_##name params -> decltype(impl_ns::name args);          \
  inline constexpr bool simdev_has_##name = !std::is_same_v<                \
      decltype(::simdev::result_of(&simdev_probe_##name)), ::simdev::NotImplemented>;

// Calls the implementation when there is one, else gives the "not supported" status. The
// call goes through a generic lambda so that the stub case never instantiates it.
template <class R, bool Has, class F>
struct InvokeOr {
  int not_supported;
  F f;
  template <class... A>
  R operator()(A&&... a) const {
    if constexpr (Has)
      return f(a...);
    else
      return status_as<R>(not_supported);
  }
};
template <class R, bool Has, class F>
InvokeOr<R, Has, F> invoke_or(int not_supported, F f) {
  return {not_supported, f};
}

}  // namespace simdev

// The exported wrapper. `base` is the id of the library's first function (an lvalue read at
// call time), `not_supported` the status for stubs.
#define SIMDEV_WRAPPER(impl_ns, base, not_supported, ret, name, params, args, index)        \
  SIMDEV_EXPORT_ATTR ret name params {                                                     \
    int simdev_status_ = 0;                                                                \
    if (simdev_enter((base) + (index), &simdev_status_))                                   \
      return ::simdev::status_as<ret>(simdev_status_);                                     \
    return ::simdev::invoke_or<ret, simdev_has_##name>(                                    \
        not_supported, [](auto&&... xs) -> ret { return impl_ns::name(xs...); }) args;     \
  }
