// The simulated driver's implementations, one per implemented entry point, with the exact
// parameter types of the driver's function list (see simdev/include/simdev/export.hpp for how the
// generated exports find them). Every other function of the list is exported as a stub that
// returns CUDA_ERROR_NOT_SUPPORTED.
#pragma once

#include <cstddef>

#include "ombrix/driver/sys/types.hpp"

namespace sim::impl {

using namespace ombrix::driver::sys;

// init, devices
CUresult cuInit(unsigned int);
CUresult cuDriverGetVersion(int*);
CUresult cuDeviceGet(CUdevice*, int);
CUresult cuDeviceGetCount(int*);
CUresult cuDeviceGetName(char*, int, CUdevice);
CUresult cuDeviceGetUuid(CUuuid*, CUdevice);
CUresult cuDeviceGetUuid_v2(CUuuid*, CUdevice);
CUresult cuDeviceTotalMem_v2(size_t*, CUdevice);
CUresult cuDeviceGetAttribute(int*, CUdevice_attribute, CUdevice);
CUresult cuDeviceComputeCapability(int*, int*, CUdevice);
CUresult cuDeviceGetPCIBusId(char*, int, CUdevice);
CUresult cuDeviceCanAccessPeer(int*, CUdevice, CUdevice);

// contexts
CUresult cuDevicePrimaryCtxRetain(CUcontext*, CUdevice);
CUresult cuDevicePrimaryCtxRelease_v2(CUdevice);
CUresult cuDevicePrimaryCtxGetState(CUdevice, unsigned int*, int*);
CUresult cuDevicePrimaryCtxSetFlags_v2(CUdevice, unsigned int);
CUresult cuDevicePrimaryCtxReset_v2(CUdevice);
CUresult cuCtxCreate_v2(CUcontext*, unsigned int, CUdevice);
CUresult cuCtxDestroy_v2(CUcontext);
CUresult cuCtxGetCurrent(CUcontext*);
CUresult cuCtxSetCurrent(CUcontext);
CUresult cuCtxPushCurrent_v2(CUcontext);
CUresult cuCtxPopCurrent_v2(CUcontext*);
CUresult cuCtxGetDevice(CUdevice*);
CUresult cuCtxGetFlags(unsigned int*);
CUresult cuCtxSetFlags(unsigned int);
CUresult cuCtxSynchronize();
CUresult cuCtxGetApiVersion(CUcontext, unsigned int*);
CUresult cuCtxGetStreamPriorityRange(int*, int*);
CUresult cuCtxGetCacheConfig(CUfunc_cache*);
CUresult cuCtxSetCacheConfig(CUfunc_cache);
CUresult cuCtxGetLimit(size_t*, CUlimit);

// errors, profiler
CUresult cuGetErrorName(CUresult, const char**);
CUresult cuGetErrorString(CUresult, const char**);
CUresult cuProfilerStart();
CUresult cuProfilerStop();

// memory
CUresult cuMemAlloc_v2(CUdeviceptr*, size_t);
// The pitch is the width rounded up to a multiple of 512, so a width of 1000 gives 1024, and pitch
// times height bytes are allocated. The pitch is written only after the allocation succeeds.
CUresult cuMemAllocPitch_v2(CUdeviceptr*, size_t*, size_t, size_t, unsigned int);
CUresult cuMemFree_v2(CUdeviceptr);
// An address allocated while the stream captures is noted in that capture, which is what lets a
// later cuMemFreeAsync in the same capture accept it.
CUresult cuMemAllocAsync(CUdeviceptr*, size_t, CUstream);
// Null is refused here, unlike in cuMemFree_v2. Outside a capture the address leaves the registry
// during the call, but its bytes are released by a queued task; inside one, a graph node holding
// the shared owner is added instead.
CUresult cuMemFreeAsync(CUdeviceptr, CUstream);
CUresult cuMemAllocManaged(CUdeviceptr*, size_t, unsigned int);
CUresult cuMemHostAlloc(void**, size_t, unsigned int);
CUresult cuMemAllocHost_v2(void**, size_t);
CUresult cuMemFreeHost(void*);
CUresult cuMemHostGetDevicePointer_v2(CUdeviceptr*, void*, unsigned int);
// Free memory is reported as 0 when usage reaches or exceeds the configured size, because the
// unsigned subtraction would otherwise wrap.
CUresult cuMemGetInfo_v2(size_t*, size_t*);
CUresult cuMemGetAddressRange_v2(CUdeviceptr*, size_t*, CUdeviceptr);
// Each side is classified by the registry: a registered address must have the whole range inside
// its allocation, any other nonzero address is taken as host memory.
CUresult cuMemcpy(CUdeviceptr, CUdeviceptr, size_t);
CUresult cuMemcpyAsync(CUdeviceptr, CUdeviceptr, size_t, CUstream);
CUresult cuMemcpyHtoD_v2(CUdeviceptr, const void*, size_t);
// Returns without waiting only if the source range is registered host memory; otherwise the stream
// is synchronized before returning.
CUresult cuMemcpyHtoDAsync_v2(CUdeviceptr, const void*, size_t, CUstream);
CUresult cuMemcpyDtoH_v2(void*, CUdeviceptr, size_t);
CUresult cuMemcpyDtoHAsync_v2(void*, CUdeviceptr, size_t, CUstream);
CUresult cuMemcpyDtoD_v2(CUdeviceptr, CUdeviceptr, size_t);
// Disjoint copies of 4 MiB or more are split into 1 MiB chunks when the pool has at least two
// threads, so 10 MiB plus one byte makes 11 chunks. Overlapping ranges stay in one memmove, since
// chunks running in parallel could overwrite source bytes not yet read.
CUresult cuMemcpyDtoDAsync_v2(CUdeviceptr, CUdeviceptr, size_t, CUstream);
// Large zero fills of mapped allocations discard whole pages and write only the edges. With 4 KiB
// pages, 5 MiB starting 100 bytes into a page writes 3996 bytes at the head and 100 at the tail.
// External memory is excluded, because discarding a shared file page would bring back the file's
// contents, not zeros.
CUresult cuMemsetD8_v2(CUdeviceptr, unsigned char, size_t);
CUresult cuMemsetD16_v2(CUdeviceptr, unsigned short, size_t);
// The count is in elements, not bytes; it is checked against overflow before being multiplied by
// 4, and the address must be a multiple of 4.
CUresult cuMemsetD32_v2(CUdeviceptr, unsigned int, size_t);
CUresult cuMemsetD8Async(CUdeviceptr, unsigned char, size_t, CUstream);
CUresult cuMemsetD16Async(CUdeviceptr, unsigned short, size_t, CUstream);
CUresult cuMemsetD32Async(CUdeviceptr, unsigned int, size_t, CUstream);
CUresult cuMemPrefetchAsync(CUdeviceptr, size_t, CUdevice, CUstream);

// streams, events, host functions
CUresult cuStreamCreate(CUstream*, unsigned int);
CUresult cuStreamCreateWithPriority(CUstream*, unsigned int, int);
CUresult cuStreamDestroy_v2(CUstream);
CUresult cuStreamSynchronize(CUstream);
CUresult cuStreamQuery(CUstream);
CUresult cuStreamWaitEvent(CUstream, CUevent, unsigned int);
CUresult cuStreamGetFlags(CUstream, unsigned int*);
CUresult cuStreamGetPriority(CUstream, int*);
CUresult cuStreamGetCtx(CUstream, CUcontext*);
CUresult cuStreamGetId(CUstream, unsigned long long*);
CUresult cuLaunchHostFunc(CUstream, CUhostFn, void*);
CUresult cuEventCreate(CUevent*, unsigned int);
CUresult cuEventDestroy_v2(CUevent);
CUresult cuEventRecord(CUevent, CUstream);
CUresult cuEventRecordWithFlags(CUevent, CUstream, unsigned int);
CUresult cuEventQuery(CUevent);
CUresult cuEventSynchronize(CUevent);
CUresult cuEventElapsedTime(float*, CUevent, CUevent);

// modules, functions, launch, occupancy
CUresult cuModuleLoad(CUmodule*, const char*);
// For a link image, open_link_image writes each object to its own memfd and opens it with dlopen;
// if one fails, those already opened are closed, so no partial list remains.
CUresult cuModuleLoadData(CUmodule*, const void*);
CUresult cuModuleLoadDataEx(CUmodule*, const void*, unsigned int, CUjit_option*, void**);
CUresult cuModuleUnload(CUmodule);
CUresult cuModuleGetFunction(CUfunction*, CUmodule, const char*);
CUresult cuFuncGetAttribute(int*, CUfunction_attribute, CUfunction);
CUresult cuFuncSetAttribute(CUfunction, CUfunction_attribute, int);
CUresult cuFuncSetCacheConfig(CUfunction, CUfunc_cache);
CUresult cuFuncGetName(const char**, CUfunction);
CUresult cuFuncGetModule(CUmodule*, CUfunction);
CUresult cuLaunchKernel(CUfunction, unsigned int, unsigned int, unsigned int, unsigned int,
                        unsigned int, unsigned int, unsigned int, CUstream, void**, void**);
CUresult cuLaunchKernelEx(const CUlaunchConfig*, CUfunction, void**, void**);
CUresult cuOccupancyAvailableDynamicSMemPerBlock(size_t*, CUfunction, int, int);
CUresult cuOccupancyMaxActiveBlocksPerMultiprocessor(int*, CUfunction, int, size_t);
CUresult cuOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(int*, CUfunction, int, size_t,
                                                              unsigned int);
CUresult cuOccupancyMaxActiveClusters(int*, CUfunction, const CUlaunchConfig*);
CUresult cuOccupancyMaxPotentialBlockSize(int*, int*, CUfunction, CUoccupancyB2DSize, size_t, int);
CUresult cuOccupancyMaxPotentialBlockSizeWithFlags(int*, int*, CUfunction, CUoccupancyB2DSize,
                                                   size_t, int, unsigned int);
CUresult cuOccupancyMaxPotentialClusterSize(int*, CUfunction, const CUlaunchConfig*);

// capture, graphs
CUresult cuStreamBeginCapture_v2(CUstream, CUstreamCaptureMode);
CUresult cuStreamEndCapture(CUstream, CUgraph*);
CUresult cuStreamIsCapturing(CUstream, CUstreamCaptureStatus*);
CUresult cuGraphCreate(CUgraph*, unsigned int);
CUresult cuGraphInstantiateWithFlags(CUgraphExec*, CUgraph, unsigned long long);
CUresult cuGraphLaunch(CUgraphExec, CUstream);
CUresult cuGraphExecDestroy(CUgraphExec);
CUresult cuGraphDestroy(CUgraph);

// external memory
CUresult cuImportExternalMemory(CUexternalMemory*, const CUDA_EXTERNAL_MEMORY_HANDLE_DESC*);
CUresult cuExternalMemoryGetMappedBuffer(CUdeviceptr*, CUexternalMemory,
                                         const CUDA_EXTERNAL_MEMORY_BUFFER_DESC*);
CUresult cuDestroyExternalMemory(CUexternalMemory);

// linker, module globals (link.cpp)
CUresult cuLinkCreate_v2(unsigned int, CUjit_option*, void**, CUlinkState*);
// The bytes are copied, so the caller may free its buffer on return. Errors go to the log given to
// cuLinkCreate_v2; the options passed here are only checked for null arrays.
CUresult cuLinkAddData_v2(CUlinkState, CUjitInputType, void*, size_t, const char*, unsigned int,
                          CUjit_option*, void**);
CUresult cuLinkAddFile_v2(CUlinkState, CUjitInputType, const char*, unsigned int, CUjit_option*,
                          void**);
// Names and objects are each padded to 8 bytes: one object of 1001 bytes with a 5-byte name gives
// 24 + 16 + 8 + 1008 = 1056. A duplicate symbol fails the call before any image is built.
CUresult cuLinkComplete(CUlinkState, void**, size_t*);
// Frees the image too, so the pointer from cuLinkComplete must not be used afterwards.
CUresult cuLinkDestroy(CUlinkState);
// Either output may be null. The symbol must be a data object of nonzero size, and the lookup and
// registration run under the module's lock so that concurrent calls register an address once.
CUresult cuModuleGetGlobal_v2(CUdeviceptr*, size_t*, CUmodule, const char*);

}  // namespace sim::impl
