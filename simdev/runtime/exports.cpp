// The runtime stand-in's exported symbols: one extern "C" wrapper per function of the runtime
// function list, calling sim::rt::<name> or returning cudaErrorNotSupported for the functions
// without an implementation.
#include "impl.hpp"

#define SIMDEV_LIST "ombrix_lists/runtime/functions.inc"
#define SIMDEV_IMPL_NS sim::rt
#define SIMDEV_SYS_NS ombrix::runtime::sys
#define SIMDEV_LIBRARY "cudart"
#define SIMDEV_COUNT OMBRIX_RUNTIME_FUNCTION_COUNT
#define SIMDEV_NOT_SUPPORTED cudaErrorNotSupported
#include "simdev/exports.inc"
