// Every NVRTC entry point of the list, doing nothing but returning a zero result.
#include "ombrix/nvrtc/sys/types.hpp"

using namespace ombrix::nvrtc::sys;

namespace {
template <class R>
R zero() {
  return R();
}
}  // namespace

#define OMBRIX_FN(ret, name, params, args, index) \
  extern "C" __attribute__((visibility("default"))) ret name params { return zero<ret>(); }
#include "ombrix_lists/nvrtc/functions.inc"
#undef OMBRIX_FN
