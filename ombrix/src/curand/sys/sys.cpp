/*
 * Expands the function list into the definitions behind cuRAND's forwarding functions.
 */
#include "ombrix/curand/sys/sys.hpp"

namespace ombrix::curand::sys::loaded {

#define OMBRIX_BINDING_LIST "ombrix_lists/curand/functions.inc"
#include "ombrix/binding_impl.inc"
#undef OMBRIX_BINDING_LIST

}  // namespace ombrix::curand::sys::loaded
