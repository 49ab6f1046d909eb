// The cuBLAS stand-in's exported symbols: one extern "C" wrapper per function of the cuBLAS
// function list, calling sim::blas::<name> or returning CUBLAS_STATUS_NOT_SUPPORTED for the functions
// without an implementation.
#include "impl.hpp"

#define SIMDEV_LIST "ombrix_lists/cublas/functions.inc"
#define SIMDEV_IMPL_NS sim::blas
#define SIMDEV_SYS_NS ombrix::cublas::sys
#define SIMDEV_LIBRARY "cublas"
#define SIMDEV_COUNT OMBRIX_CUBLAS_FUNCTION_COUNT
#define SIMDEV_NOT_SUPPORTED CUBLAS_STATUS_NOT_SUPPORTED
#include "simdev/exports.inc"
