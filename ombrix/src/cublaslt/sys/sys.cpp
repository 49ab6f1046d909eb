/*
 * Defines the process-wide table cell and its fill path from the function list.
 */
#include "ombrix/cublaslt/sys/sys.hpp"

namespace ombrix::cublaslt::sys::loaded {

#define OMBRIX_BINDING_LIST "ombrix_lists/cublaslt/functions.inc"
#include "ombrix/binding_impl.inc"
#undef OMBRIX_BINDING_LIST

}  // namespace ombrix::cublaslt::sys::loaded
