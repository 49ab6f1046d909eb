// Binding of cuBLAS: the function table, its one-time cell and one metered forwarding
// function per entry point, all expanded from the library's function list.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "ombrix/cublas/sys/charges.hpp"
#include "ombrix/loader.hpp"
#include "ombrix/rtsigfuel.hpp"
#include "ombrix/cublas/sys/types.hpp"

namespace ombrix::cublas::sys::loaded {

// File base names searched, in order.
inline constexpr std::string_view kBaseNames[] = {"cublas"};

namespace charging {
// The one entry point charged by its problem size rather than a fixed amount.
inline constexpr std::string_view kSgemmName = "cublasSgemm_v2";

// cublasSgemm_v2(handle, transa, transb, m, n, k, ...): charged by its problem size.
template <class H, class TA, class TB, class... Rest>
constexpr std::uint64_t sgemm_call_charge(H, TA, TB, int m, int n, int k, Rest...) noexcept {
  return sgemm_charge(m, n, k);
}

// The fuel charge of one call of the entry point `Sgemm` tells apart, from its arguments.
template <bool Sgemm, class... A>
constexpr std::uint64_t call_charge(A... a) noexcept {
  if constexpr (Sgemm) {
    return sgemm_call_charge(a...);
  } else {
    return static_cast<std::uint64_t>(fuel_charge_fixed);
  }
}

template <std::uint64_t C>
inline constexpr std::uint64_t kConstant = C;
}  // namespace charging

// Every call is metered before anything else, whatever its outcome and even before the
// library is loaded: its fuel charge goes into __ombrix_fuel_used and its own signature
// constant is XORed into __ombrix_runtime_signature.
#define OMBRIX_BINDING_PRELUDE(name, args, index)                                      \
  ::ombrix::detail::charge_fuel(                                                       \
      charging::call_charge<std::string_view(#name) == charging::kSgemmName> args);    \
  ::ombrix::detail::mix_signature(charging::kConstant<signature_constant(#name)>);

#define OMBRIX_BINDING_LIST "ombrix_lists/cublas/functions.inc"
#define OMBRIX_BINDING_COUNT OMBRIX_CUBLAS_FUNCTION_COUNT
#include "ombrix/binding.inc"
#undef OMBRIX_BINDING_COUNT
#undef OMBRIX_BINDING_LIST

static_assert(std::find(std::begin(kFunctionNames), std::end(kFunctionNames),
                        charging::kSgemmName) != std::end(kFunctionNames),
              "cublasSgemm_v2 must be in the list");

}  // namespace ombrix::cublas::sys::loaded
