// The cuBLASLt stand-in's exported symbols: one extern "C" wrapper per function of the cuBLAS
// function list (records the call, applies fault rules, then calls sim::lt::<name> or returns
// CUBLAS_STATUS_NOT_SUPPORTED for the functions without an implementation).
#include <cstdint>

#include "impl.hpp"
#include "simdev/export.hpp"

namespace sim::lt {
#define OMBRIX_FN(ret, name, params, args, index) SIMDEV_FALLBACK(name)
#include "ombrix_lists/cublaslt/functions.inc"
#undef OMBRIX_FN
}  // namespace sim::lt

namespace sim::lt_exports {
using namespace ombrix::cublaslt::sys;
#define OMBRIX_FN(ret, name, params, args, index) \
  SIMDEV_HAS_IMPL(::sim::lt, ret, name, params, args)
#include "ombrix_lists/cublaslt/functions.inc"
#undef OMBRIX_FN

const char* const kNames[] = {
#define OMBRIX_FN(ret, name, params, args, index) #name,
#include "ombrix_lists/cublaslt/functions.inc"
#undef OMBRIX_FN
};
const unsigned char kImplemented[] = {
#define OMBRIX_FN(ret, name, params, args, index) simdev_has_##name,
#include "ombrix_lists/cublaslt/functions.inc"
#undef OMBRIX_FN
};
static_assert(sizeof(kNames) / sizeof(kNames[0]) == OMBRIX_CUBLASLT_FUNCTION_COUNT);

uint32_t g_base = 0;
__attribute__((constructor)) void register_cublaslt() {
  g_base = simdev_register_library("cublasLt", kNames, kImplemented, OMBRIX_CUBLASLT_FUNCTION_COUNT);
}
}  // namespace sim::lt_exports

using namespace ombrix::cublaslt::sys;
using namespace sim::lt_exports;
#define OMBRIX_FN(ret, name, params, args, index)                                           \
  SIMDEV_WRAPPER(::sim::lt, ::sim::lt_exports::g_base, 15 /* CUBLAS_STATUS_NOT_SUPPORTED */, ret, \
                 name, params, args, index)
#include "ombrix_lists/cublaslt/functions.inc"
#undef OMBRIX_FN
