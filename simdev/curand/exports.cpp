// The cuRAND stand-in's exported symbols: one extern "C" wrapper per function of the cuRAND
// function list, calling sim::rnd::<name> or returning CURAND_STATUS_INTERNAL_ERROR (cuRAND has no "not supported" status) for the functions
// without an implementation.
#include "impl.hpp"

#define SIMDEV_LIST "ombrix_lists/curand/functions.inc"
#define SIMDEV_IMPL_NS sim::rnd
#define SIMDEV_SYS_NS ombrix::curand::sys
#define SIMDEV_LIBRARY "curand"
#define SIMDEV_COUNT OMBRIX_CURAND_FUNCTION_COUNT
#define SIMDEV_NOT_SUPPORTED CURAND_STATUS_INTERNAL_ERROR
#include "simdev/exports.inc"
