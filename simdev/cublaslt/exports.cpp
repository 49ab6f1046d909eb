// The cuBLASLt stand-in's exported symbols: one extern "C" wrapper per function of the cuBLASLt
// function list, calling sim::lt::<name> or returning CUBLAS_STATUS_NOT_SUPPORTED for the functions
// without an implementation.
#include "impl.hpp"

#define SIMDEV_LIST "ombrix_lists/cublaslt/functions.inc"
#define SIMDEV_IMPL_NS sim::lt
#define SIMDEV_SYS_NS ombrix::cublaslt::sys
#define SIMDEV_LIBRARY "cublasLt"
#define SIMDEV_COUNT OMBRIX_CUBLASLT_FUNCTION_COUNT
#define SIMDEV_NOT_SUPPORTED 15  // CUBLAS_STATUS_NOT_SUPPORTED
#include "simdev/exports.inc"
