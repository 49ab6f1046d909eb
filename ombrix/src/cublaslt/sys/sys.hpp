// Binding of cuBLASLt: the function table, its one-time cell and one forwarding function
// per entry point, all expanded from the library's function list.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

#include "ombrix/loader.hpp"
#include "ombrix/cublaslt/sys/types.hpp"

namespace ombrix::cublaslt::sys::loaded {

// File base names searched, in order.
inline constexpr std::string_view kBaseNames[] = {"cublasLt"};

// The entry-point names in table order (byte order).
inline constexpr std::string_view kFunctionNames[] = {
#define OMBRIX_FN(ret, name, params, args, index) #name,
#include "ombrix_lists/cublaslt/functions.inc"
#undef OMBRIX_FN
};
inline constexpr std::size_t kFunctionCount = OMBRIX_CUBLASLT_FUNCTION_COUNT;
static_assert(std::size(kFunctionNames) == kFunctionCount);

// The function table: every entry bound, in table order, plus the library it came from.
struct Lib {
#define OMBRIX_FN(ret, name, params, args, index) ret(*name) params = nullptr;
#include "ombrix_lists/cublaslt/functions.inc"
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

// Forwarding functions: one acquire load, one compare, one indirect call.
#define OMBRIX_FN(ret, name, params, args, index)              \
  inline ret name params {                                     \
    if (!lib_cell.is_complete()) [[unlikely]] fill_lib_cell(); \
    return lib_cell.value().name args;                         \
  }
#include "ombrix_lists/cublaslt/functions.inc"
#undef OMBRIX_FN

}  // namespace ombrix::cublaslt::sys::loaded
