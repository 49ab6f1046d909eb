// The driver stand-in's exported symbols: one extern "C" wrapper per function of the driver's
// function list (records the call, applies fault rules, then calls sim::impl::<name> or returns
// CUDA_ERROR_NOT_SUPPORTED for the functions without an implementation).
#include <cstdint>

#include "impl.hpp"
#include "simdev/export.hpp"

namespace sim::impl {
#define OMBRIX_FN(ret, name, params, args, index) SIMDEV_FALLBACK(name)
#include "ombrix_lists/driver/functions.inc"
#undef OMBRIX_FN
}  // namespace sim::impl

namespace sim::exports {
using namespace ombrix::driver::sys;
#define OMBRIX_FN(ret, name, params, args, index) \
  SIMDEV_HAS_IMPL(::sim::impl, ret, name, params, args)
#include "ombrix_lists/driver/functions.inc"
#undef OMBRIX_FN

const char* const kNames[] = {
#define OMBRIX_FN(ret, name, params, args, index) #name,
#include "ombrix_lists/driver/functions.inc"
#undef OMBRIX_FN
};
const unsigned char kImplemented[] = {
#define OMBRIX_FN(ret, name, params, args, index) simdev_has_##name,
#include "ombrix_lists/driver/functions.inc"
#undef OMBRIX_FN
};
static_assert(sizeof(kNames) / sizeof(kNames[0]) == OMBRIX_DRIVER_FUNCTION_COUNT);

uint32_t g_base = 0;
__attribute__((constructor)) void register_driver() {
  g_base = simdev_register_library("cuda", kNames, kImplemented, OMBRIX_DRIVER_FUNCTION_COUNT);
}
}  // namespace sim::exports

using namespace ombrix::driver::sys;
using namespace sim::exports;
#define OMBRIX_FN(ret, name, params, args, index) \
  SIMDEV_WRAPPER(::sim::impl, ::sim::exports::g_base, 801, ret, name, params, args, index)
#include "ombrix_lists/driver/functions.inc"
#undef OMBRIX_FN
