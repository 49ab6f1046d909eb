/*
 * Expands the binding implementation template over the CUDA runtime's function list.
 */
#include "ombrix/runtime/sys/sys.hpp"

namespace ombrix::runtime::sys::loaded {

#define OMBRIX_BINDING_LIST "ombrix_lists/runtime/functions.inc"
#include "ombrix/binding_impl.inc"
#undef OMBRIX_BINDING_LIST

}  // namespace ombrix::runtime::sys::loaded
