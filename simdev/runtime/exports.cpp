// The runtime stand-in's exported symbols: one extern "C" wrapper per function of the cuBLAS
// function list (records the call, applies fault rules, then calls sim::rt::<name> or returns
// cudaErrorNotSupported for the functions without an implementation).
#include <cstdint>

#include "impl.hpp"
#include "simdev/export.hpp"

namespace sim::rt {
#define OMBRIX_FN(ret, name, params, args, index) SIMDEV_FALLBACK(name)
#include "ombrix_lists/runtime/functions.inc"
#undef OMBRIX_FN
}  // namespace sim::rt

namespace sim::rt_exports {
using namespace ombrix::runtime::sys;
#define OMBRIX_FN(ret, name, params, args, index) \
  SIMDEV_HAS_IMPL(::sim::rt, ret, name, params, args)
#include "ombrix_lists/runtime/functions.inc"
#undef OMBRIX_FN

const char* const kNames[] = {
#define OMBRIX_FN(ret, name, params, args, index) #name,
#include "ombrix_lists/runtime/functions.inc"
#undef OMBRIX_FN
};
const unsigned char kImplemented[] = {
#define OMBRIX_FN(ret, name, params, args, index) simdev_has_##name,
#include "ombrix_lists/runtime/functions.inc"
#undef OMBRIX_FN
};
static_assert(sizeof(kNames) / sizeof(kNames[0]) == OMBRIX_RUNTIME_FUNCTION_COUNT);

uint32_t g_base = 0;
__attribute__((constructor)) void register_runtime() {
  g_base = simdev_register_library("cudart", kNames, kImplemented, OMBRIX_RUNTIME_FUNCTION_COUNT);
}
}  // namespace sim::rt_exports

using namespace ombrix::runtime::sys;
using namespace sim::rt_exports;
#define OMBRIX_FN(ret, name, params, args, index)                                           \
  SIMDEV_WRAPPER(::sim::rt, ::sim::rt_exports::g_base, cudaErrorNotSupported, ret, \
                 name, params, args, index)
#include "ombrix_lists/runtime/functions.inc"
#undef OMBRIX_FN
