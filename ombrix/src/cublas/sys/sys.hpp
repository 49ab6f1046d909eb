// Binding of cuBLAS: the function table, its one-time cell and one metered forwarding
// function per entry point, all expanded from the library's function list.
#pragma once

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

// The entry-point names in table order (byte order).
inline constexpr std::string_view kFunctionNames[] = {
#define OMBRIX_FN(ret, name, params, args, index) #name,
#include "ombrix_lists/cublas/functions.inc"
#undef OMBRIX_FN
};
inline constexpr std::size_t kFunctionCount = OMBRIX_CUBLAS_FUNCTION_COUNT;
static_assert(std::size(kFunctionNames) == kFunctionCount);

// The function table: every entry bound, in table order, plus the library it came from.
struct Lib {
#define OMBRIX_FN(ret, name, params, args, index) ret(*name) params = nullptr;
#include "ombrix_lists/cublas/functions.inc"
#undef OMBRIX_FN
  detail::LibraryHandle library;

  // Binds every entry of the table from `handle`, which the table takes over. A missing
  // symbol faults with "Expected symbol in library: ..." and closes the handle.
  static Lib from_library(void* handle);
};

// The process-wide cell. Defined in sys.cpp; read inline by the forwarding functions.
extern constinit detail::OnceCell<Lib> lib_cell;

// The slow path: searches for the library and binds the table (once per process).
[[gnu::noinline, gnu::cold]] const Lib& fill_lib_cell();

// The table, filled first if need be. Valid for the rest of the process.
const Lib& culib();

namespace charging {
constexpr std::size_t index_of(std::string_view name) {
  for (std::size_t i = 0; i < kFunctionCount; ++i)
    if (kFunctionNames[i] == name) return i;
  return kFunctionCount;
}
inline constexpr std::size_t kSgemmIndex = index_of("cublasSgemm_v2");
static_assert(kSgemmIndex < kFunctionCount, "cublasSgemm_v2 must be in the list");

// cublasSgemm_v2(handle, transa, transb, m, n, k, ...): charged by its problem size.
template <class H, class TA, class TB, class... Rest>
constexpr std::uint64_t sgemm_call_charge(H, TA, TB, int m, int n, int k, Rest...) noexcept {
  return sgemm_charge(m, n, k);
}

// The fuel charge of one call of the entry point at `Index`, from its arguments.
template <std::size_t Index, class... A>
constexpr std::uint64_t call_charge(A... a) noexcept {
  if constexpr (Index == kSgemmIndex) {
    return sgemm_call_charge(a...);
  } else {
    return static_cast<std::uint64_t>(fuel_charge_fixed);
  }
}

template <std::uint64_t C>
inline constexpr std::uint64_t kConstant = C;
}  // namespace charging

// Forwarding functions. Every call is metered before anything else, whatever its outcome
// and even before the library is loaded: its fuel charge goes into __ombrix_fuel_used and
// its own signature constant is XORed into __ombrix_runtime_signature. Then, as for every
// library: one acquire load, one compare, one indirect call.
#define OMBRIX_FN(ret, name, params, args, index)                                         \
  inline ret name params {                                                                \
    ::ombrix::detail::charge_fuel(charging::call_charge<index> args);                     \
    ::ombrix::detail::mix_signature(charging::kConstant<signature_constant(#name)>);      \
    if (!lib_cell.is_complete()) [[unlikely]] fill_lib_cell();                            \
    return lib_cell.value().name args;                                                    \
  }
#include "ombrix_lists/cublas/functions.inc"
#undef OMBRIX_FN

}  // namespace ombrix::cublas::sys::loaded
