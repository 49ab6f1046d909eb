// The driver stand-in's exported symbols: one extern "C" wrapper per function of the driver
// function list, calling sim::impl::<name> or returning CUDA_ERROR_NOT_SUPPORTED for the functions
// without an implementation.
#include "impl.hpp"

#define SIMDEV_LIST "ombrix_lists/driver/functions.inc"
#define SIMDEV_IMPL_NS sim::impl
#define SIMDEV_SYS_NS ombrix::driver::sys
#define SIMDEV_LIBRARY "cuda"
#define SIMDEV_COUNT OMBRIX_DRIVER_FUNCTION_COUNT
#define SIMDEV_NOT_SUPPORTED 801  // CUDA_ERROR_NOT_SUPPORTED
#include "simdev/exports.inc"
