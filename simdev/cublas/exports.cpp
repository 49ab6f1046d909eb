// The cuBLAS stand-in's exported symbols: one extern "C" wrapper per function of the cuBLAS
// function list (records the call, applies fault rules, then calls sim::blas::<name> or returns
// CUBLAS_STATUS_NOT_SUPPORTED for the functions without an implementation).
#include <cstdint>

#include "impl.hpp"
#include "simdev/export.hpp"

namespace sim::blas {
#define OMBRIX_FN(ret, name, params, args, index) SIMDEV_FALLBACK(name)
#include "ombrix_lists/cublas/functions.inc"
#undef OMBRIX_FN
}  // namespace sim::blas

namespace sim::blas_exports {
using namespace ombrix::cublas::sys;
#define OMBRIX_FN(ret, name, params, args, index) \
  SIMDEV_HAS_IMPL(::sim::blas, ret, name, params, args)
#include "ombrix_lists/cublas/functions.inc"
#undef OMBRIX_FN

const char* const kNames[] = {
#define OMBRIX_FN(ret, name, params, args, index) #name,
#include "ombrix_lists/cublas/functions.inc"
#undef OMBRIX_FN
};
const unsigned char kImplemented[] = {
#define OMBRIX_FN(ret, name, params, args, index) simdev_has_##name,
#include "ombrix_lists/cublas/functions.inc"
#undef OMBRIX_FN
};
static_assert(sizeof(kNames) / sizeof(kNames[0]) == OMBRIX_CUBLAS_FUNCTION_COUNT);

uint32_t g_base = 0;
__attribute__((constructor)) void register_cublas() {
  g_base = simdev_register_library("cublas", kNames, kImplemented, OMBRIX_CUBLAS_FUNCTION_COUNT);
}
}  // namespace sim::blas_exports

using namespace ombrix::cublas::sys;
using namespace sim::blas_exports;
#define OMBRIX_FN(ret, name, params, args, index)                                           \
  SIMDEV_WRAPPER(::sim::blas, ::sim::blas_exports::g_base, CUBLAS_STATUS_NOT_SUPPORTED, ret, \
                 name, params, args, index)
#include "ombrix_lists/cublas/functions.inc"
#undef OMBRIX_FN
