// What the runtime, cuBLAS, cuBLASLt and cuRAND stand-ins use of the simulated driver: its C
// entry points (declared from the driver's function list, as any client would) and two helpers
// built on them. Going through the driver's exported functions keeps one memory registry, one
// set of streams and one call log for the whole simulated device; the driver calls these
// libraries make show up in the call log and are subject to fault rules, as a real library's
// driver calls would be.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "ombrix/driver/sys/types.hpp"

namespace simdrv {

using namespace ombrix::driver::sys;

extern "C" {
#define OMBRIX_FN(ret, name, params, args, index) ret name params;
#include "ombrix_lists/driver/functions.inc"
#undef OMBRIX_FN
}

// Makes a context current on the calling thread when it has none: `preferred` if given, else
// the primary context of device 0 (retained once for the process, as a runtime would).
inline CUresult ensure_context(CUcontext preferred = nullptr) {
  CUresult r = cuInit(0);
  if (r != CUDA_SUCCESS) return r;
  CUcontext cur = nullptr;
  r = cuCtxGetCurrent(&cur);
  if (r != CUDA_SUCCESS) return r;
  if (cur) return CUDA_SUCCESS;
  if (!preferred) {
    static std::mutex mu;
    static CUcontext primary0 = nullptr;
    std::lock_guard<std::mutex> lock(mu);
    if (!primary0) {
      r = cuDevicePrimaryCtxRetain(&primary0, 0);
      if (r != CUDA_SUCCESS) {
        primary0 = nullptr;
        return r;
      }
    }
    preferred = primary0;
  }
  return cuCtxSetCurrent(preferred);
}

namespace detail {
struct Work {
  std::function<void()> fn;
  bool keep;  // submitted to a capturing stream: a graph may replay it any number of times
};
inline void run_work(void* p) {
  auto* w = static_cast<Work*>(p);
  w->fn();
  if (!w->keep) delete w;
}
inline void keep_forever(Work* w) {
  static std::mutex mu;
  static auto* kept = new std::vector<Work*>;
  std::lock_guard<std::mutex> lock(mu);
  kept->push_back(w);
}
}  // namespace detail

// Runs `work` in order on `stream` (a host function on the simulated device's stream worker).
// Work captured into a graph is kept for the life of the process, since replays may follow.
inline CUresult enqueue(CUstream stream, std::function<void()> work) {
  CUstreamCaptureStatus cs = CU_STREAM_CAPTURE_STATUS_NONE;
  CUresult r = cuStreamIsCapturing(stream, &cs);
  if (r != CUDA_SUCCESS) return r;
  const bool keep = cs != CU_STREAM_CAPTURE_STATUS_NONE;
  auto* w = new detail::Work{std::move(work), keep};
  // Once launched, the work may already have run and freed itself: only `keep` is read after.
  if (keep) detail::keep_forever(w);
  r = cuLaunchHostFunc(stream, &detail::run_work, w);
  if (r != CUDA_SUCCESS && !keep) delete w;
  if (r != CUDA_SUCCESS) return r;
  return CUDA_SUCCESS;
}

}  // namespace simdrv
