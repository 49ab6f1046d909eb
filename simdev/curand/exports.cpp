// The cuRAND stand-in's exported symbols: one extern "C" wrapper per function of the cuBLAS
// function list (records the call, applies fault rules, then calls sim::rnd::<name> or returns
// CURAND_STATUS_INTERNAL_ERROR for the functions without an implementation).
#include <cstdint>

#include "impl.hpp"
#include "simdev/export.hpp"

namespace sim::rnd {
#define OMBRIX_FN(ret, name, params, args, index) SIMDEV_FALLBACK(name)
#include "ombrix_lists/curand/functions.inc"
#undef OMBRIX_FN
}  // namespace sim::rnd

namespace sim::rnd_exports {
using namespace ombrix::curand::sys;
#define OMBRIX_FN(ret, name, params, args, index) \
  SIMDEV_HAS_IMPL(::sim::rnd, ret, name, params, args)
#include "ombrix_lists/curand/functions.inc"
#undef OMBRIX_FN

const char* const kNames[] = {
#define OMBRIX_FN(ret, name, params, args, index) #name,
#include "ombrix_lists/curand/functions.inc"
#undef OMBRIX_FN
};
const unsigned char kImplemented[] = {
#define OMBRIX_FN(ret, name, params, args, index) simdev_has_##name,
#include "ombrix_lists/curand/functions.inc"
#undef OMBRIX_FN
};
static_assert(sizeof(kNames) / sizeof(kNames[0]) == OMBRIX_CURAND_FUNCTION_COUNT);

uint32_t g_base = 0;
__attribute__((constructor)) void register_curand() {
  g_base = simdev_register_library("curand", kNames, kImplemented, OMBRIX_CURAND_FUNCTION_COUNT);
}
}  // namespace sim::rnd_exports

using namespace ombrix::curand::sys;
using namespace sim::rnd_exports;
#define OMBRIX_FN(ret, name, params, args, index)                                           \
  SIMDEV_WRAPPER(::sim::rnd, ::sim::rnd_exports::g_base, CURAND_STATUS_INTERNAL_ERROR, ret, \
                 name, params, args, index)
#include "ombrix_lists/curand/functions.inc"
#undef OMBRIX_FN
