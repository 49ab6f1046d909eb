/*
 * Compiles the shared binding implementation against the cuBLAS function list.
 */
#include "ombrix/cublas/sys/sys.hpp"

namespace ombrix::cublas::sys::loaded {

#define OMBRIX_BINDING_LIST "ombrix_lists/cublas/functions.inc"
#include "ombrix/binding_impl.inc"
#undef OMBRIX_BINDING_LIST

}  // namespace ombrix::cublas::sys::loaded
