/*
 * Expands the shared binding implementation over the CUDA driver's function list.
 */
#include "ombrix/driver/sys/sys.hpp"

namespace ombrix::driver::sys::loaded {

#define OMBRIX_BINDING_LIST "ombrix_lists/driver/functions.inc"
#include "ombrix/binding_impl.inc"
#undef OMBRIX_BINDING_LIST

}  // namespace ombrix::driver::sys::loaded
