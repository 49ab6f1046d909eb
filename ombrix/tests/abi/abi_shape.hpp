// Compares two C function types at the ABI level: the same number of parameters, and for
// the result and each parameter the same size, alignment and kind (integer, floating,
// pointer, record). Used to check our declarations against NVIDIA's published headers.
#pragma once

#include <array>
#include <cstddef>
#include <type_traits>

namespace abi_shape {

enum class Kind { Void, Integer, Floating, Pointer, Record };

struct Shape {
  std::size_t size;
  std::size_t align;
  Kind kind;
  constexpr bool operator==(const Shape&) const = default;
};

template <class T>
constexpr Shape shape_of() {
  if constexpr (std::is_void_v<T>) {
    return {0, 0, Kind::Void};
  } else {
    constexpr Kind k = std::is_pointer_v<T>                              ? Kind::Pointer
                       : std::is_floating_point_v<T>                     ? Kind::Floating
                       : (std::is_integral_v<T> || std::is_enum_v<T>)    ? Kind::Integer
                                                                         : Kind::Record;
    return {sizeof(T), alignof(T), k};
  }
}

template <class F>
struct FnShape;

template <class R, class... A>
struct FnShape<R(A...)> {
  static constexpr std::size_t arity = sizeof...(A);
  static constexpr Shape result = shape_of<R>();
  static constexpr std::array<Shape, sizeof...(A)> params{shape_of<A>()...};
};

// Index of the first differing position: -1 when the types agree, 0 for the result,
// i+1 for parameter i, and -2 when the parameter counts differ.
template <class Ours, class Theirs>
constexpr int first_mismatch() {
  using O = FnShape<Ours>;
  using T = FnShape<Theirs>;
  if constexpr (O::arity != T::arity) {
    return -2;
  } else {
    if (!(O::result == T::result)) return 0;
    for (std::size_t i = 0; i < O::arity; ++i)
      if (!(O::params[i] == T::params[i])) return static_cast<int>(i) + 1;
    return -1;
  }
}

}  // namespace abi_shape

// Skip-list idiom: for a function N that must not be compared (its declaration in the
// installed headers differs from the one we bind, or is absent), define
//   #define ABI_SKIP_N ~, 1
// before expanding the list; ABI_IS_SKIPPED(ABI_SKIP_##N) then yields 1, otherwise 0.
#define ABI_SECOND_(a, b, ...) b
#define ABI_SECOND(...) ABI_SECOND_(__VA_ARGS__, 0, 0)
#define ABI_IS_SKIPPED(probe) ABI_SECOND(probe, 0)
