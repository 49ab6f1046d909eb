#include "ombrix/cublas/sys/sys.hpp"

namespace ombrix::cublas::sys::loaded {

constinit detail::OnceCell<Lib> lib_cell;

Lib Lib::from_library(void* handle) {
  Lib lib;
  lib.library = detail::LibraryHandle(handle);  // closes the handle if a lookup faults
#define OMBRIX_FN(ret, name, params, args, index) \
  lib.name = reinterpret_cast<decltype(lib.name)>(detail::bind_symbol(handle, #name));
#include "ombrix_lists/cublas/functions.inc"
#undef OMBRIX_FN
  return lib;
}

const Lib& fill_lib_cell() { return detail::fill_cell(lib_cell, kBaseNames); }

const Lib& culib() {
  if (lib_cell.is_complete()) [[likely]] return lib_cell.value();
  return fill_lib_cell();
}

}  // namespace ombrix::cublas::sys::loaded
