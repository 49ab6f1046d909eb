// The runtime stand-in: status texts, the per-thread last error, devices and their properties,
// memory, streams and events, all mapped onto the simulated driver's exported functions (so
// runtime allocations sit in the one memory registry and are range checked like any other).
//
// Like the runtime, the first call that needs a device makes the primary context of the
// thread's device current when the thread has no current context; each device's primary context
// is retained once for the process. Failures are remembered per thread for cudaGetLastError and
// cudaPeekAtLastError (cudaErrorNotReady is not a failure); sticky errors are not modelled.
// Kernel handles for cudaFuncGetAttributes and the occupancy queries are the simulated driver's
// function handles (CUfunction); anything else gives cudaErrorInvalidDeviceFunction.
#include <cstring>
#include <mutex>
#include <vector>

#include "driver_api.hpp"
#include "impl.hpp"

namespace sim::rt {

namespace {

using simdrv::CUresult;

// Turns runtime calls into driver calls along one usual path: check the output pointer, make a
// context current with RT_BIND, call the driver, translate its status with map and pass the result
// through rec. Queries about a device by number go through device_count instead, which initialises
// the driver but leaves the thread's context alone. The last error and the chosen device belong to
// each thread, while the table of retained primary contexts is shared and guarded by g_mu.
// Wrappers that need a converted or composite result build it in a local first, so a failure
// leaves the caller's output as it was.
thread_local cudaError_t t_last = cudaSuccess;
// Read by bind when the thread has no context, and by cudaGetDevice as a fallback. It starts at 0
// in each thread, so a choice made by cudaSetDevice on one thread does not carry over to another.
thread_local int t_device = 0;

// Hands `e` back unchanged so that it can wrap a return value. A success does not clear an older
// failure: after a failed cudaMalloc and a good cudaFree, cudaGetLastError still gives the
// cudaMalloc error. A newer failure replaces an older one.
cudaError_t rec(cudaError_t e) {
  if (e != cudaSuccess && e != cudaErrorNotReady) t_last = e;
  return e;
}

// The test must hold for cudaSuccess too: if 0 had no name, map would turn each successful driver
// call into cudaErrorUnknown.
bool known(cudaError_t e) { return error_name(e) != nullptr; }

// Driver and runtime statuses share their numbers for everything the simulated driver returns
// (invalid context 201 is the runtime's "invalid device context", 400 its invalid resource
// handle, ...); anything the runtime does not publish becomes cudaErrorUnknown.
cudaError_t map(CUresult r) {
  // The number is kept, not looked up in a table: the driver's 600 (not ready) comes out as
  // cudaErrorNotReady, which rec then lets pass unrecorded.
  const auto e = static_cast<cudaError_t>(r);
  return known(e) ? e : cudaErrorUnknown;
}

// Guards primaries(). It stays held across the retain call in primary, or two threads could both
// find an empty slot and retain the same context twice.
std::mutex g_mu;
// Indexed by device number; null means not retained yet. The vector is allocated once and never
// deleted, so it remains usable while static objects are destroyed at process exit.
std::vector<simdrv::CUcontext>& primaries() {
  static auto* v = new std::vector<simdrv::CUcontext>;
  return *v;
}

// Success implies at least one device, so callers can range check against `*n` directly. The
// result is not recorded here; each exported caller passes it through rec.
cudaError_t device_count(int* n) {
  CUresult r = simdrv::cuInit(0);
  // Only 100 (no device) keeps its meaning. Any other failure to initialise becomes
  // cudaErrorInitializationError, whatever its number: a 2 from cuInit does not come out as an
  // allocation error.
  if (r != simdrv::CUDA_SUCCESS) return r == 100 ? cudaErrorNoDevice : cudaErrorInitializationError;
  r = simdrv::cuDeviceGetCount(n);
  if (r != simdrv::CUDA_SUCCESS) return map(r);
  return *n > 0 ? cudaSuccess : cudaErrorNoDevice;
}

// The primary context of `dev`, retained on first use.
cudaError_t primary(int dev, simdrv::CUcontext* out) {
  // The condition style used here and below relies on cudaSuccess being 0: the branch is taken
  // only on an error.
  int n = 0;
  if (cudaError_t e = device_count(&n)) return e;
  // Must come before the table is indexed. With one device, 0 is the only number accepted.
  if (dev < 0 || dev >= n) return cudaErrorInvalidDevice;
  std::lock_guard<std::mutex> lock(g_mu);
  auto& v = primaries();
  // Growing keeps the contexts already stored and fills the new slots with null.
  if (v.size() < static_cast<size_t>(n)) v.resize(static_cast<size_t>(n), nullptr);
  if (!v[static_cast<size_t>(dev)]) {
    // A local receives the handle, so a failed retain leaves the slot null and the next call tries
    // again.
    simdrv::CUcontext c = nullptr;
    CUresult r = simdrv::cuDevicePrimaryCtxRetain(&c, dev);
    if (r != simdrv::CUDA_SUCCESS) return map(r);
    v[static_cast<size_t>(dev)] = c;
  }
  *out = v[static_cast<size_t>(dev)];
  return cudaSuccess;
}

// Makes sure the calling thread has a current context (the primary one of its device).
cudaError_t bind() {
  // Returns its error unrecorded; RT_BIND does the recording.
  CUresult r = simdrv::cuInit(0);
  if (r != simdrv::CUDA_SUCCESS) return r == 100 ? cudaErrorNoDevice : cudaErrorInitializationError;
  simdrv::CUcontext cur = nullptr;
  r = simdrv::cuCtxGetCurrent(&cur);
  if (r != simdrv::CUDA_SUCCESS) return map(r);
  // A context that is already current wins, even if it belongs to a device other than t_device.
  // This lets a thread that set its context through the driver keep it.
  if (cur) return cudaSuccess;
  simdrv::CUcontext c = nullptr;
  if (cudaError_t e = primary(t_device, &c)) return e;
  return map(simdrv::cuCtxSetCurrent(c));
}

// Returns from the enclosing function on failure, so it fits only functions that return
// cudaError_t. The do/while makes it a single statement, usable after an `if` without braces.
#define RT_BIND()                               \
  do {                                          \
    if (cudaError_t e_ = bind()) return rec(e_); \
  } while (0)

// The driver takes addresses as integers. Host pointers pass through here too, for the copies that
// accept either side.
simdrv::CUdeviceptr D(const void* p) { return reinterpret_cast<simdrv::CUdeviceptr>(p); }
// Keeps the handle's value, so null still names the default stream of the current context.
simdrv::CUstream S(cudaStream_t s) { return s; }

// Memory kinds: copies choose the driver call by direction. cudaMemcpyDefault lets the
// unified-address copy work out the direction; host to host is a plain copy.
cudaError_t copy(void* dst, const void* src, size_t n, cudaMemcpyKind kind, cudaStream_t s,
                 bool async) {
  // Binding comes first, so even a zero-byte copy initialises the driver and can fail for lack of
  // a device.
  RT_BIND();
  // Returns before `kind` is looked at: a zero-byte copy with an unknown direction succeeds.
  if (n == 0) return cudaSuccess;
  CUresult r;
  switch (kind) {
    case cudaMemcpyHostToHost:
      if (async) {
        r = simdrv::cuMemcpyAsync(D(dst), D(src), n, S(s));
        // Plain host memory is outside the registry: copy in stream order instead.
        if (r != simdrv::CUDA_SUCCESS) {
          struct Job { void* d; const void* s; size_t n; };
          auto* j = new Job{dst, src, n};
          r = simdrv::cuLaunchHostFunc(S(s), [](void* p) {
            auto* job = static_cast<Job*>(p);
            std::memmove(job->d, job->s, job->n);
            delete job;
          }, j);
          if (r != simdrv::CUDA_SUCCESS) delete j;
        }
        // `r` is the status of the last attempt, so when the fallback was taken the first refusal
        // is not reported.
        return rec(map(r));
      }
      // The plain copy runs on the calling thread, outside stream order. Waiting for the context
      // first lets queued work that writes `src` or reads `dst` finish before the bytes move.
      if (simdrv::cuCtxSynchronize() != simdrv::CUDA_SUCCESS) return rec(cudaErrorUnknown);
      // memmove, unlike memcpy, allows the two ranges to overlap.
      std::memmove(dst, src, n);
      return cudaSuccess;
    // In the directed copies only the device side goes through D(); the host side stays a pointer,
    // so the driver knows which end to treat as device memory.
    case cudaMemcpyHostToDevice:
      r = async ? simdrv::cuMemcpyHtoDAsync_v2(D(dst), src, n, S(s))
                : simdrv::cuMemcpyHtoD_v2(D(dst), src, n);
      break;
    case cudaMemcpyDeviceToHost:
      r = async ? simdrv::cuMemcpyDtoHAsync_v2(dst, D(src), n, S(s))
                : simdrv::cuMemcpyDtoH_v2(dst, D(src), n);
      break;
    case cudaMemcpyDeviceToDevice:
      r = async ? simdrv::cuMemcpyDtoDAsync_v2(D(dst), D(src), n, S(s))
                : simdrv::cuMemcpyDtoD_v2(D(dst), D(src), n);
      break;
    case cudaMemcpyDefault:
      r = async ? simdrv::cuMemcpyAsync(D(dst), D(src), n, S(s))
                : simdrv::cuMemcpy(D(dst), D(src), n);
      break;
    // Reached only with a context bound and a nonzero size, since both steps above come first.
    default: return rec(cudaErrorInvalidMemcpyDirection);
  }
  return rec(map(r));
}

}  // namespace

// ---- status texts, last error, versions ----

namespace {
// Each entry of error_texts.inc must initialise one of these, code first.
struct Text {
  cudaError_t code;
  const char* text;
};
constexpr Text kTexts[] = {
#include "error_texts.inc"
};
// Shared by the name and the text lookup, so neither ever returns null.
constexpr const char* kUnrecognized = "unrecognized error code";
}  // namespace

const char* cudaGetErrorName(cudaError_t e) {
  const char* n = error_name(e);
  return n ? n : kUnrecognized;
}

// A linear search where the first match wins. The returned text is static storage that the caller
// must not free.
const char* cudaGetErrorString(cudaError_t e) {
  for (const Text& t : kTexts)
    if (t.code == e) return t.text;
  return kUnrecognized;
}

// Reading resets the value for the calling thread only: after one failure, two calls in a row give
// the error and then cudaSuccess. The error is returned directly, as passing it through rec would
// store it again.
cudaError_t cudaGetLastError() {
  cudaError_t e = t_last;
  t_last = cudaSuccess;
  return e;
}
cudaError_t cudaPeekAtLastError() { return t_last; }

// Binds no context, so asking for the version does not retain one.
cudaError_t cudaDriverGetVersion(int* v) {
  if (!v) return rec(cudaErrorInvalidValue);
  return rec(map(simdrv::cuDriverGetVersion(v)));
}
// The number is fixed and the driver is not called, so this works on a machine without a device.
cudaError_t cudaRuntimeGetVersion(int* v) {
  if (!v) return rec(cudaErrorInvalidValue);
  *v = 12060;
  return cudaSuccess;
}

// Only packs its arguments; nothing is checked and no error is recorded.
cudaChannelFormatDesc cudaCreateChannelDesc(int x, int y, int z, int w, cudaChannelFormatKind f) {
  return cudaChannelFormatDesc{x, y, z, w, f};
}

// ---- devices ----

cudaError_t cudaGetDeviceCount(int* n) {
  if (!n) return rec(cudaErrorInvalidValue);
  int c = 0;
  // Counting into a local lets the caller receive a plain 0 on failure, along with the recorded
  // error.
  cudaError_t e = device_count(&c);
  *n = e == cudaSuccess ? c : 0;
  return rec(e);
}

// Replaces the thread's current context even if one is set, unlike bind, which keeps it.
cudaError_t cudaSetDevice(int dev) {
  simdrv::CUcontext c = nullptr;
  if (cudaError_t e = primary(dev, &c)) return rec(e);
  if (cudaError_t e = map(simdrv::cuCtxSetCurrent(c))) return rec(e);
  // Set last, so a bad number or a failed switch leaves the thread on its former device.
  t_device = dev;
  return cudaSuccess;
}

// Retains the primary context ahead of use, but neither makes it current nor changes t_device.
cudaError_t cudaInitDevice(int dev, unsigned int, unsigned int) {
  simdrv::CUcontext c = nullptr;
  return rec(primary(dev, &c));
}

// Fails only on a null pointer. The current context's device comes first, since the context may
// have been set through the driver; if there is none or the driver refuses, the thread's own
// choice is the answer and no error is recorded.
cudaError_t cudaGetDevice(int* dev) {
  if (!dev) return rec(cudaErrorInvalidValue);
  simdrv::CUcontext cur = nullptr;
  if (simdrv::cuInit(0) == simdrv::CUDA_SUCCESS &&
      simdrv::cuCtxGetCurrent(&cur) == simdrv::CUDA_SUCCESS && cur) {
    simdrv::CUdevice d = 0;
    if (simdrv::cuCtxGetDevice(&d) == simdrv::CUDA_SUCCESS) {
      *dev = d;
      return cudaSuccess;
    }
  }
  *dev = t_device;
  return cudaSuccess;
}

cudaError_t cudaDeviceGetAttribute(int* v, cudaDeviceAttr attr, int dev) {
  if (!v) return rec(cudaErrorInvalidValue);
  int n = 0;
  // Also initialises the driver, so this query can be a thread's first call and needs no context.
  if (cudaError_t e = device_count(&n)) return rec(e);
  if (dev < 0 || dev >= n) return rec(cudaErrorInvalidDevice);
  // The runtime's attribute numbers are the driver's.
  return rec(map(simdrv::cuDeviceGetAttribute(v, static_cast<simdrv::CUdevice_attribute>(attr), dev)));
}

// Collects the record in `q` and copies it out only when each query has passed, so a failure never
// leaves the caller with a half-filled record.
cudaError_t cudaGetDeviceProperties_v2(cudaDeviceProp* p, int dev) {
  if (!p) return rec(cudaErrorInvalidValue);
  int n = 0;
  if (cudaError_t e = device_count(&n)) return rec(e);
  if (dev < 0 || dev >= n) return rec(cudaErrorInvalidDevice);
  cudaDeviceProp q;
  // Fields that nothing below assigns reach the caller as zero, not as stack contents.
  std::memset(&q, 0, sizeof q);
  if (cudaError_t e = map(simdrv::cuDeviceGetName(q.name, sizeof q.name, dev))) return rec(e);
  // The two uuid types are distinct and are copied bytewise below, which needs equal sizes.
  static_assert(sizeof(q.uuid) == sizeof(simdrv::CUuuid));
  simdrv::CUuuid uuid{};
  if (cudaError_t e = map(simdrv::cuDeviceGetUuid_v2(&uuid, dev))) return rec(e);
  std::memcpy(&q.uuid, &uuid, sizeof uuid);
  size_t total = 0;
  if (cudaError_t e = map(simdrv::cuDeviceTotalMem_v2(&total, dev))) return rec(e);
  q.totalGlobalMem = total;

  // Holds the first real error of the attribute queries, so the long list below needs one check at
  // its end instead of one per line.
  cudaError_t failed = cudaSuccess;
  // Reads one attribute as an int. Once `failed` is set it stops calling the driver and returns 0
  // for the rest.
  auto A = [&](cudaDeviceAttr a) {
    int v = 0;
    if (failed == cudaSuccess) {
      cudaError_t e = map(simdrv::cuDeviceGetAttribute(&v, static_cast<simdrv::CUdevice_attribute>(a), dev));
      // An attribute the device does not report is left at zero.
      if (e != cudaSuccess && e != cudaErrorInvalidValue) failed = e;
      // Discards anything the driver may have written along with an error.
      if (e != cudaSuccess) v = 0;
    }
    return v;
  };
  // Attributes arrive as int, so the fields of type size_t or unsigned need a cast.
  q.sharedMemPerBlock = static_cast<size_t>(A(cudaDevAttrMaxSharedMemoryPerBlock));
  q.regsPerBlock = A(cudaDevAttrMaxRegistersPerBlock);
  q.warpSize = A(cudaDevAttrWarpSize);
  q.memPitch = static_cast<size_t>(A(cudaDevAttrMaxPitch));
  q.maxThreadsPerBlock = A(cudaDevAttrMaxThreadsPerBlock);
  q.maxThreadsDim[0] = A(cudaDevAttrMaxBlockDimX);
  q.maxThreadsDim[1] = A(cudaDevAttrMaxBlockDimY);
  q.maxThreadsDim[2] = A(cudaDevAttrMaxBlockDimZ);
  q.maxGridSize[0] = A(cudaDevAttrMaxGridDimX);
  q.maxGridSize[1] = A(cudaDevAttrMaxGridDimY);
  q.maxGridSize[2] = A(cudaDevAttrMaxGridDimZ);
  q.clockRate = A(cudaDevAttrClockRate);
  q.totalConstMem = static_cast<size_t>(A(cudaDevAttrTotalConstantMemory));
  q.major = A(cudaDevAttrComputeCapabilityMajor);
  q.minor = A(cudaDevAttrComputeCapabilityMinor);
  q.textureAlignment = static_cast<size_t>(A(cudaDevAttrTextureAlignment));
  q.texturePitchAlignment = static_cast<size_t>(A(cudaDevAttrTexturePitchAlignment));
  q.deviceOverlap = A(cudaDevAttrGpuOverlap);
  q.multiProcessorCount = A(cudaDevAttrMultiProcessorCount);
  q.kernelExecTimeoutEnabled = A(cudaDevAttrKernelExecTimeout);
  q.integrated = A(cudaDevAttrIntegrated);
  q.canMapHostMemory = A(cudaDevAttrCanMapHostMemory);
  q.computeMode = A(cudaDevAttrComputeMode);
  q.concurrentKernels = A(cudaDevAttrConcurrentKernels);
  q.ECCEnabled = A(cudaDevAttrEccEnabled);
  q.pciBusID = A(cudaDevAttrPciBusId);
  q.pciDeviceID = A(cudaDevAttrPciDeviceId);
  q.pciDomainID = A(cudaDevAttrPciDomainId);
  q.asyncEngineCount = A(cudaDevAttrAsyncEngineCount);
  q.unifiedAddressing = A(cudaDevAttrUnifiedAddressing);
  q.memoryClockRate = A(cudaDevAttrMemoryClockRate);
  q.memoryBusWidth = A(cudaDevAttrGlobalMemoryBusWidth);
  q.l2CacheSize = A(cudaDevAttrL2CacheSize);
  q.persistingL2CacheMaxSize = A(cudaDevAttrMaxPersistingL2CacheSize);
  q.maxThreadsPerMultiProcessor = A(cudaDevAttrMaxThreadsPerMultiProcessor);
  q.streamPrioritiesSupported = A(cudaDevAttrStreamPrioritiesSupported);
  q.globalL1CacheSupported = A(cudaDevAttrGlobalL1CacheSupported);
  q.localL1CacheSupported = A(cudaDevAttrLocalL1CacheSupported);
  q.sharedMemPerMultiprocessor = static_cast<size_t>(A(cudaDevAttrMaxSharedMemoryPerMultiprocessor));
  q.regsPerMultiprocessor = A(cudaDevAttrMaxRegistersPerMultiprocessor);
  q.managedMemory = A(cudaDevAttrManagedMemory);
  q.isMultiGpuBoard = A(cudaDevAttrIsMultiGpuBoard);
  q.multiGpuBoardGroupID = A(cudaDevAttrMultiGpuBoardGroupID);
  q.hostNativeAtomicSupported = A(cudaDevAttrHostNativeAtomicSupported);
  q.singleToDoublePrecisionPerfRatio = A(cudaDevAttrSingleToDoublePrecisionPerfRatio);
  q.pageableMemoryAccess = A(cudaDevAttrPageableMemoryAccess);
  q.concurrentManagedAccess = A(cudaDevAttrConcurrentManagedAccess);
  q.computePreemptionSupported = A(cudaDevAttrComputePreemptionSupported);
  q.canUseHostPointerForRegisteredMem = A(cudaDevAttrCanUseHostPointerForRegisteredMem);
  q.cooperativeLaunch = A(cudaDevAttrCooperativeLaunch);
  q.sharedMemPerBlockOptin = static_cast<size_t>(A(cudaDevAttrMaxSharedMemoryPerBlockOptin));
  q.pageableMemoryAccessUsesHostPageTables = A(cudaDevAttrPageableMemoryAccessUsesHostPageTables);
  q.directManagedMemAccessFromHost = A(cudaDevAttrDirectManagedMemAccessFromHost);
  q.maxBlocksPerMultiProcessor = A(cudaDevAttrMaxBlocksPerMultiprocessor);
  q.accessPolicyMaxWindowSize = A(cudaDevAttrMaxAccessPolicyWindowSize);
  q.reservedSharedMemPerBlock = static_cast<size_t>(A(cudaDevAttrReservedSharedMemoryPerBlock));
  q.hostRegisterSupported = A(cudaDevAttrHostRegisterSupported);
  q.sparseCudaArraySupported = A(cudaDevAttrSparseCudaArraySupported);
  q.hostRegisterReadOnlySupported = A(cudaDevAttrHostRegisterReadOnlySupported);
  q.timelineSemaphoreInteropSupported = A(cudaDevAttrTimelineSemaphoreInteropSupported);
  q.memoryPoolsSupported = A(cudaDevAttrMemoryPoolsSupported);
  q.gpuDirectRDMASupported = A(cudaDevAttrGPUDirectRDMASupported);
  q.gpuDirectRDMAFlushWritesOptions = static_cast<unsigned>(A(cudaDevAttrGPUDirectRDMAFlushWritesOptions));
  q.gpuDirectRDMAWritesOrdering = A(cudaDevAttrGPUDirectRDMAWritesOrdering);
  q.memoryPoolSupportedHandleTypes = static_cast<unsigned>(A(cudaDevAttrMemoryPoolSupportedHandleTypes));
  q.deferredMappingCudaArraySupported = A(cudaDevAttrDeferredMappingCudaArraySupported);
  q.ipcEventSupported = A(cudaDevAttrIpcEventSupport);
  q.clusterLaunch = A(cudaDevAttrClusterLaunch);
  q.unifiedFunctionPointers = A(129);  // unified function pointers
  q.maxTexture1D = A(cudaDevAttrMaxTexture1DWidth);
  q.maxTexture2D[0] = A(cudaDevAttrMaxTexture2DWidth);
  q.maxTexture2D[1] = A(cudaDevAttrMaxTexture2DHeight);
  q.maxTexture3D[0] = A(cudaDevAttrMaxTexture3DWidth);
  q.maxTexture3D[1] = A(cudaDevAttrMaxTexture3DHeight);
  q.maxTexture3D[2] = A(cudaDevAttrMaxTexture3DDepth);
  q.surfaceAlignment = static_cast<size_t>(A(cudaDevAttrSurfaceAlignment));
  // Must stay after the last use of A and before the copy to `*p`.
  if (failed != cudaSuccess) return rec(failed);
  *p = q;
  return cudaSuccess;
}

// Waits for the work of the whole current context, not of a single stream.
cudaError_t cudaDeviceSynchronize() {
  RT_BIND();
  return rec(map(simdrv::cuCtxSynchronize()));
}
cudaError_t cudaThreadSynchronize() { return cudaDeviceSynchronize(); }

cudaError_t cudaMemGetInfo(size_t* free_bytes, size_t* total) {
  RT_BIND();
  return rec(map(simdrv::cuMemGetInfo_v2(free_bytes, total)));
}

// ---- memory ----

cudaError_t cudaMalloc(void** p, size_t n) {
  // Checked before binding, so a call with a null output pointer does not touch the driver.
  if (!p) return rec(cudaErrorInvalidValue);
  RT_BIND();
  // An empty allocation succeeds with a null pointer, which cudaFree accepts, so the pair works
  // without a special case in the caller.
  if (n == 0) {
    *p = nullptr;
    return cudaSuccess;
  }
  simdrv::CUdeviceptr d = 0;
  CUresult r = simdrv::cuMemAlloc_v2(&d, n);
  // `*p` is still untouched here: after a failure the caller's pointer keeps its old value.
  if (r != simdrv::CUDA_SUCCESS) return rec(r == 2 ? cudaErrorMemoryAllocation : map(r));
  *p = reinterpret_cast<void*>(d);
  return cudaSuccess;
}

cudaError_t cudaFree(void* p) {
  RT_BIND();
  // Null is accepted only after binding, so freeing it can still report a missing device.
  if (!p) return cudaSuccess;
  return rec(map(simdrv::cuMemFree_v2(D(p))));
}

cudaError_t cudaMallocAsync(void** p, size_t n, cudaStream_t s) {
  if (!p) return rec(cudaErrorInvalidValue);
  RT_BIND();
  // Unlike cudaMalloc, there is no branch for zero bytes; the size goes to the driver as given.
  simdrv::CUdeviceptr d = 0;
  CUresult r = simdrv::cuMemAllocAsync(&d, n, S(s));
  if (r != simdrv::CUDA_SUCCESS) return rec(r == 2 ? cudaErrorMemoryAllocation : map(r));
  *p = reinterpret_cast<void*>(d);
  return cudaSuccess;
}

// Passes null on to the driver as well, whereas cudaFree returns early for it.
cudaError_t cudaFreeAsync(void* p, cudaStream_t s) {
  RT_BIND();
  return rec(map(simdrv::cuMemFreeAsync(D(p), S(s))));
}

cudaError_t cudaMallocHost(void** p, size_t n) {
  if (!p) return rec(cudaErrorInvalidValue);
  RT_BIND();
  // Host memory already comes as a `void*`, so the driver writes straight into `p` with no local
  // in between.
  return rec(map(simdrv::cuMemAllocHost_v2(p, n)));
}

cudaError_t cudaHostAlloc(void** p, size_t n, unsigned int flags) {
  if (!p) return rec(cudaErrorInvalidValue);
  RT_BIND();
  // cudaHostAllocPortable/Mapped/WriteCombined have the driver's flag values.
  return rec(map(simdrv::cuMemHostAlloc(p, n, flags)));
}

cudaError_t cudaFreeHost(void* p) {
  RT_BIND();
  if (!p) return cudaSuccess;
  return rec(map(simdrv::cuMemFreeHost(p)));
}

cudaError_t cudaMallocManaged(void** p, size_t n, unsigned int flags) {
  if (!p) return rec(cudaErrorInvalidValue);
  RT_BIND();
  simdrv::CUdeviceptr d = 0;
  CUresult r = simdrv::cuMemAllocManaged(&d, n, flags);
  if (r != simdrv::CUDA_SUCCESS) return rec(r == 2 ? cudaErrorMemoryAllocation : map(r));
  *p = reinterpret_cast<void*>(d);
  return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, size_t n, cudaMemcpyKind kind) {
  // The null stream is never read: copy uses `s` only when `async` is true.
  return copy(dst, src, n, kind, nullptr, false);
}
cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t n, cudaMemcpyKind kind,
                            cudaStream_t s) {
  return copy(dst, src, n, kind, s, true);
}

cudaError_t cudaMemset(void* p, int value, size_t n) {
  RT_BIND();
  // Only the low byte of `value` is used: 0x1FF and -1 both fill with 0xFF.
  return rec(map(simdrv::cuMemsetD8_v2(D(p), static_cast<unsigned char>(value), n)));
}
cudaError_t cudaMemsetAsync(void* p, int value, size_t n, cudaStream_t s) {
  RT_BIND();
  return rec(map(simdrv::cuMemsetD8Async(D(p), static_cast<unsigned char>(value), n, S(s))));
}

// ---- streams ----

cudaError_t cudaStreamCreate(cudaStream_t* s) { return cudaStreamCreateWithFlags(s, 0); }
cudaError_t cudaStreamCreateWithFlags(cudaStream_t* s, unsigned int flags) {
  if (!s) return rec(cudaErrorInvalidValue);
  RT_BIND();
  return rec(map(simdrv::cuStreamCreate(s, flags)));
}
cudaError_t cudaStreamCreateWithPriority(cudaStream_t* s, unsigned int flags, int prio) {
  if (!s) return rec(cudaErrorInvalidValue);
  RT_BIND();
  return rec(map(simdrv::cuStreamCreateWithPriority(s, flags, prio)));
}
cudaError_t cudaStreamDestroy(cudaStream_t s) {
  RT_BIND();
  return rec(map(simdrv::cuStreamDestroy_v2(S(s))));
}
cudaError_t cudaStreamSynchronize(cudaStream_t s) {
  RT_BIND();
  return rec(map(simdrv::cuStreamSynchronize(S(s))));
}
// While work is pending the result is cudaErrorNotReady. It is returned but not remembered, so
// polling does not disturb cudaGetLastError.
cudaError_t cudaStreamQuery(cudaStream_t s) {
  RT_BIND();
  return rec(map(simdrv::cuStreamQuery(S(s))));
}
cudaError_t cudaStreamWaitEvent(cudaStream_t s, cudaEvent_t e, unsigned int flags) {
  RT_BIND();
  return rec(map(simdrv::cuStreamWaitEvent(S(s), e, flags)));
}
// Returns before `fn` has necessarily run, so `data` must stay valid until then. The function runs
// on the stream's worker and holds up later work of that stream.
cudaError_t cudaLaunchHostFunc(cudaStream_t s, cudaHostFn_t fn, void* data) {
  RT_BIND();
  return rec(map(simdrv::cuLaunchHostFunc(S(s), fn, data)));
}

// ---- events ----

cudaError_t cudaEventCreate(cudaEvent_t* e) { return cudaEventCreateWithFlags(e, 0); }
cudaError_t cudaEventCreateWithFlags(cudaEvent_t* e, unsigned int flags) {
  if (!e) return rec(cudaErrorInvalidValue);
  RT_BIND();
  return rec(map(simdrv::cuEventCreate(e, flags)));
}
// A null stream records on the default stream of the current context, which is why a context must
// be bound first.
cudaError_t cudaEventRecord(cudaEvent_t e, cudaStream_t s) {
  RT_BIND();
  return rec(map(simdrv::cuEventRecord(e, S(s))));
}
cudaError_t cudaEventRecordWithFlags(cudaEvent_t e, cudaStream_t s, unsigned int flags) {
  RT_BIND();
  return rec(map(simdrv::cuEventRecordWithFlags(e, S(s), flags)));
}
// As with cudaStreamQuery, a pending event gives cudaErrorNotReady without changing the last
// error.
cudaError_t cudaEventQuery(cudaEvent_t e) {
  RT_BIND();
  return rec(map(simdrv::cuEventQuery(e)));
}
cudaError_t cudaEventSynchronize(cudaEvent_t e) {
  RT_BIND();
  return rec(map(simdrv::cuEventSynchronize(e)));
}
// The time runs from `a` to `b`, in milliseconds.
cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t a, cudaEvent_t b) {
  RT_BIND();
  return rec(map(simdrv::cuEventElapsedTime(ms, a, b)));
}
cudaError_t cudaEventDestroy(cudaEvent_t e) {
  RT_BIND();
  return rec(map(simdrv::cuEventDestroy_v2(e)));
}

// ---- functions, occupancy ----

namespace {
// The driver's handle type is not const, hence the cast; the pointer is only reinterpreted and
// never read through here.
simdrv::CUfunction F(const void* f) {
  return reinterpret_cast<simdrv::CUfunction>(const_cast<void*>(f));
}
// For a function query, 400 (invalid handle) and 201 (invalid context) both mean that the pointer
// is not a usable kernel. Plain map would report them as resource handle and context errors
// instead.
cudaError_t func_error(CUresult r) {
  return r == 400 || r == 201 ? cudaErrorInvalidDeviceFunction : map(r);
}
}  // namespace

cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* a, const void* func) {
  if (!a) return rec(cudaErrorInvalidValue);
  RT_BIND();
  if (!func) return rec(cudaErrorInvalidDeviceFunction);
  cudaFuncAttributes q;
  std::memset(&q, 0, sizeof q);
  // The index is the driver's attribute number, so the assignments below depend on this numbering
  // and not on the order of the fields.
  int v[16] = {};
  for (int i = 0; i < 16; ++i) {
    CUresult r = simdrv::cuFuncGetAttribute(&v[i], static_cast<simdrv::CUfunction_attribute>(i), F(func));
    // Status 1 is tolerated so that one unreported attribute does not fail the whole query; any
    // other error ends it with `*a` untouched.
    if (r == 1) v[i] = 0;  // an attribute the driver does not report
    else if (r != simdrv::CUDA_SUCCESS) return rec(func_error(r));
  }
  q.maxThreadsPerBlock = v[0];
  q.sharedSizeBytes = static_cast<size_t>(v[1]);
  q.constSizeBytes = static_cast<size_t>(v[2]);
  q.localSizeBytes = static_cast<size_t>(v[3]);
  q.numRegs = v[4];
  q.ptxVersion = v[5];
  q.binaryVersion = v[6];
  q.cacheModeCA = v[7];
  q.maxDynamicSharedSizeBytes = v[8];
  q.preferredShmemCarveout = v[9];
  q.clusterDimMustBeSet = v[10];
  q.requiredClusterWidth = v[11];
  q.requiredClusterHeight = v[12];
  q.requiredClusterDepth = v[13];
  q.clusterSchedulingPolicyPreference = v[14];
  q.nonPortableClusterSizeAllowed = v[15];
  *a = q;
  return cudaSuccess;
}

cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessor(int* n, const void* func, int block,
                                                          size_t smem) {
  return cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(n, func, block, smem, 0);
}

cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(int* n, const void* func,
                                                                   int block, size_t smem,
                                                                   unsigned int flags) {
  if (!n) return rec(cudaErrorInvalidValue);
  RT_BIND();
  if (!func) return rec(cudaErrorInvalidDeviceFunction);
  // `n` goes directly to the driver, so what it holds after a failure is up to that call.
  CUresult r =
      simdrv::cuOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(n, F(func), block, smem, flags);
  // Uses func_error as cudaFuncGetAttributes does, so a foreign pointer gives the same error from
  // both.
  return rec(r == simdrv::CUDA_SUCCESS ? cudaSuccess : func_error(r));
}

}  // namespace sim::rt
