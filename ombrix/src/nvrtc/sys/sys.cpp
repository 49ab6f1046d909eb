/*
 * Expands the shared binding implementation over the NVRTC function list.
 */
#include "ombrix/nvrtc/sys/sys.hpp"

namespace ombrix::nvrtc::sys::loaded {

#define OMBRIX_BINDING_LIST "ombrix_lists/nvrtc/functions.inc"
#include "ombrix/binding_impl.inc"
#undef OMBRIX_BINDING_LIST

}  // namespace ombrix::nvrtc::sys::loaded
