// Checks our CUDA runtime function list and types against NVIDIA's cuda_runtime_api.h: for
// every entry point the result and each parameter must agree in size, alignment and kind;
// every record we lay out must have NVIDIA's field offsets and sizes; our named constants
// must carry NVIDIA's values.
//
// The layer binds the 12.x runtime (libcudart.so.12). Built against 12.x headers nothing is
// skipped; built against the 13.0 toolkit the entry points and records that 13.0 dropped or
// changed are listed below with the reason, and those renamed are compared under their new
// names instead.
//
// Our side is formed before NVIDIA's header is seen, so a type that our header forgot to
// declare fails to compile instead of silently resolving to NVIDIA's global declaration.
#include "abi_check.hpp"
#include "ombrix/runtime/sys/types.hpp"

#ifdef CUDA_API_PER_THREAD_DEFAULT_STREAM
#error "the per-thread-stream header variant renames entry points; the layer binds the plain symbols"
#endif

namespace ombrix::runtime::sys::abi_ours {
// Left undefined on purpose of lookup by number: the list include below supplies the type for each
// index, and ABI_OURS later reads it as Fn<I>::type. An index the list never reached stays an
// incomplete type, so using it stops the build.
template <int I>
struct Fn;
// Besides the indexed entry, this makes an alias with the entry point's own name for its function
// type: a result R and a parameter list P written side by side form the type R P, not a pointer to
// it. ABI_RENAMED needs the alias, because it looks our signature up by name and has no index. The
// aliases live in this namespace, so they do not clash with NVIDIA's global functions of the same
// names.
#define OMBRIX_FN(R, N, P, A, I) ABI_OUR_FN(R, N, P, A, I) using N = R P;
#include "ombrix_lists/runtime/functions.inc"
#undef OMBRIX_FN

// Flags are macros in NVIDIA's header, so ours are read here, before those macros exist.
struct Flag {
  // The flag's spelling, printed when a comparison fails, since the index alone would not tell
  // which flag is wrong.
  const char* name;
  // Wide enough to keep a difference in signedness visible: an int of -1 stays -1 here, while an
  // unsigned 0xFFFFFFFF becomes 4294967295, so the two do not compare equal although their 32 bits
  // are the same.
  long long value;
};
// This list is expanded twice, once before NVIDIA's header for our values and once after it for
// theirs, and the two arrays are then compared by index. Add a flag only here, so that both sides
// keep the same order. The entry must exist as a constant in our header and in NVIDIA's, or one of
// the two expansions does not compile.
#define ABI_RUNTIME_FLAGS(X)                                                                     \
  X(cudaHostAllocDefault) X(cudaHostAllocPortable) X(cudaHostAllocMapped)                        \
  X(cudaHostAllocWriteCombined) X(cudaHostRegisterDefault) X(cudaHostRegisterPortable)           \
  X(cudaHostRegisterMapped) X(cudaHostRegisterIoMemory) X(cudaHostRegisterReadOnly)              \
  X(cudaPeerAccessDefault) X(cudaStreamDefault) X(cudaStreamNonBlocking) X(cudaEventDefault)     \
  X(cudaEventBlockingSync) X(cudaEventDisableTiming) X(cudaEventInterprocess)                    \
  X(cudaEventRecordDefault) X(cudaEventRecordExternal) X(cudaEventWaitDefault)                   \
  X(cudaEventWaitExternal) X(cudaDeviceScheduleAuto) X(cudaDeviceScheduleSpin)                   \
  X(cudaDeviceScheduleYield) X(cudaDeviceScheduleBlockingSync) X(cudaDeviceMapHost)              \
  X(cudaDeviceLmemResizeToMax) X(cudaDeviceSyncMemops) X(cudaArrayDefault) X(cudaArrayLayered)   \
  X(cudaArraySurfaceLoadStore) X(cudaArrayCubemap) X(cudaArrayTextureGather)                     \
  X(cudaIpcMemLazyEnablePeerAccess) X(cudaMemAttachGlobal) X(cudaMemAttachHost)                  \
  X(cudaMemAttachSingle) X(cudaOccupancyDefault) X(cudaOccupancyDisableCachingOverride)          \
  X(cudaExternalMemoryDedicated) X(cudaInitDeviceFlagsAreValid) X(cudaCpuDeviceId)               \
  X(cudaInvalidDeviceId)
// The # operator takes the argument as it is spelled, so the name stays readable, while the cast
// uses its value, found by ordinary lookup in the enclosing sys namespace. The trailing comma lets
// the entries follow one another in an initializer.
#define ABI_OUR_FLAG(N) Flag{#N, static_cast<long long>(N)},
// This array has to stay above the include of cuda_runtime_api.h. Below it the preprocessor would
// replace each flag that NVIDIA defines as a macro before our constant could be looked up, and the
// flag test would compare NVIDIA's value with itself and pass whatever ours was. Being constexpr,
// the values are fixed during compilation.
inline constexpr Flag kFlags[] = {ABI_RUNTIME_FLAGS(ABI_OUR_FLAG)};
#undef ABI_OUR_FLAG
}  // namespace ombrix::runtime::sys::abi_ours

// We check deprecated entry points too: the 12.x library still exports them.
#define CUDA_ENABLE_DEPRECATED 1
#include <cuda_runtime_api.h>
// After the runtime header: the profiler header includes driver_types.h from its own
// folder, which must find that header's guard already set by the runtime's own copy.
#include <cuda_profiler_api.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

// ---- Entry points that the installed header must not be compared on --------------------
#if CUDART_VERSION >= 13000
// Gone from 13.0; libcudart.so.12 still exports them.
#define ABI_SKIP_cudaLaunchCooperativeKernelMultiDevice ~, 1  // multi-device launch removed
// The odd value works through its comma: after expansion it fills two macro arguments, the second
// being 1, whereas an ABI_SKIP_ name that was never defined remains a single token. Both the tilde
// and the comma therefore matter, and defining a skip as plain 1 would not have the same effect.
#define ABI_SKIP_cudaSetDoubleForDevice ~, 1                  // deprecated no-op removed
#define ABI_SKIP_cudaSetDoubleForHost ~, 1                    // deprecated no-op removed
#define ABI_SKIP_cudaThreadExit ~, 1                          // old cudaDeviceReset alias removed
#define ABI_SKIP_cudaThreadGetCacheConfig ~, 1                // old cudaDevice* alias removed
#define ABI_SKIP_cudaThreadGetLimit ~, 1                      // old cudaDevice* alias removed
#define ABI_SKIP_cudaThreadSetCacheConfig ~, 1                // old cudaDevice* alias removed
#define ABI_SKIP_cudaThreadSetLimit ~, 1                      // old cudaDevice* alias removed
#define ABI_SKIP_cudaThreadSynchronize ~, 1                   // old cudaDevice* alias removed
// Unlike the v3 form, which is skipped below and compared again in kRenamed, this one has no
// successor to be held against, so a 13.0 build does not check it at all.
#define ABI_SKIP_cudaStreamGetCaptureInfo_v2 ~, 1             // only the v3 form survives
// Renamed in 13.0: the versioned symbol became the plain name (compared under it below).
#define ABI_SKIP_cudaGetDeviceProperties_v2 ~, 1
// Each name in this group has a matching row in kRenamed, so its signature is still checked under
// 13.0, only against the plain name. When adding a name here, add its row there too and raise
// kExpectedSkips; the skip alone would lose the check.
#define ABI_SKIP_cudaGraphAddDependencies_v2 ~, 1
#define ABI_SKIP_cudaGraphAddNode_v2 ~, 1
#define ABI_SKIP_cudaGraphGetEdges_v2 ~, 1
#define ABI_SKIP_cudaGraphNodeGetDependencies_v2 ~, 1
#define ABI_SKIP_cudaGraphNodeGetDependentNodes_v2 ~, 1
#define ABI_SKIP_cudaGraphRemoveDependencies_v2 ~, 1
#define ABI_SKIP_cudaMemAdvise_v2 ~, 1
#define ABI_SKIP_cudaMemPrefetchAsync_v2 ~, 1
#define ABI_SKIP_cudaSignalExternalSemaphoresAsync_v2 ~, 1
#define ABI_SKIP_cudaStreamGetCaptureInfo_v3 ~, 1
#define ABI_SKIP_cudaStreamUpdateCaptureDependencies_v2 ~, 1
#define ABI_SKIP_cudaWaitExternalSemaphoresAsync_v2 ~, 1
// Kept in 13.0 under the same name but with the signature of the former _v2 (edge data or
// a location record added); the 12.x symbol we bind has the old signature.
#define ABI_SKIP_cudaGraphAddDependencies ~, 1
// NVIDIA's declarations of these nine plain names are not ignored: each is the right-hand side of
// a kRenamed row, compared with our _v2 signature. What goes unchecked under 13.0 is our own old
// signature for the plain name, which only a 12.x build can verify.
#define ABI_SKIP_cudaGraphAddNode ~, 1
#define ABI_SKIP_cudaGraphGetEdges ~, 1
#define ABI_SKIP_cudaGraphNodeGetDependencies ~, 1
#define ABI_SKIP_cudaGraphNodeGetDependentNodes ~, 1
#define ABI_SKIP_cudaGraphRemoveDependencies ~, 1
#define ABI_SKIP_cudaMemAdvise ~, 1
#define ABI_SKIP_cudaMemPrefetchAsync ~, 1
#define ABI_SKIP_cudaStreamUpdateCaptureDependencies ~, 1
// Ten entry points that are gone, thirteen that were renamed and nine that changed signature make
// 32. The number is written by hand and handed to expect_all_match as the expected total, so it
// has to move together with the ABI_SKIP_ definitions above.
inline constexpr int kExpectedSkips = 32;
#else
// With 12.x headers no ABI_SKIP_ macro is defined in this file, so the whole list is expected to
// be compared.
inline constexpr int kExpectedSkips = 0;
#endif

namespace {

namespace ours = ombrix::runtime::sys;

// R and P are ignored deliberately. Spelled at this point, after NVIDIA's header, a type name such
// as cudaError_t would resolve to the global declaration, and the comparison would set NVIDIA's
// type against itself. Going through the index fetches the signature that was fixed earlier in our
// own namespace.
#define ABI_OURS(R, P, I) ours::abi_ours::Fn<I>::type
// The same list file is now read a second time with another meaning for OMBRIX_FN: the first pass
// produced types, this one produces table rows. ABI_OURS and OMBRIX_FN must both stay defined
// until the include below has been expanded, which is why they are undefined only after the table.
#define OMBRIX_FN ABI_LIST_ROW
// Being constexpr, the table forces the signature comparisons to be worked out by the compiler;
// the test below only reads the results and reports them.
constexpr abi_check::Row kRows[] = {
#include "ombrix_lists/runtime/functions.inc"
};
#undef OMBRIX_FN
#undef ABI_OURS
// Guards against a list and a count that have drifted apart. It holds for 13.0 builds as well, so
// a skipped entry point must still occupy a row: 32 skips do not make the table 32 rows shorter.
static_assert(std::size(kRows) == OMBRIX_RUNTIME_FUNCTION_COUNT);

TEST(RuntimeAbi, EveryEntryPointMatchesTheInstalledHeader) {
  // Both the skip total and the full count are passed along with the rows, so the expectation
  // covers how much was compared and not just the rows themselves.
  abi_check::expect_all_match(kRows, kExpectedSkips, OMBRIX_RUNTIME_FUNCTION_COUNT);
}

#if CUDART_VERSION >= 13000
// A 12.x versioned entry point against the 13.0 declaration that took over its signature.
#define ABI_RENAMED(OURS, THEIRS) \
  abi_check::Row{#OURS, abi_shape::first_mismatch<ours::abi_ours::OURS, decltype(::THEIRS)>()},
// Each row sets one of our aliases from abi_ours against the declared type of a global NVIDIA
// function. For cudaGraphAddNode_v2, for instance, our 12.x signature is compared with
// decltype(::cudaGraphAddNode). The leading :: matters, as it makes the lookup start in the global
// namespace. A failure is reported under our versioned name, since that is the one turned into
// text.
const abi_check::Row kRenamed[] = {
    ABI_RENAMED(cudaGetDeviceProperties_v2, cudaGetDeviceProperties)
    ABI_RENAMED(cudaGraphAddDependencies_v2, cudaGraphAddDependencies)
    ABI_RENAMED(cudaGraphAddNode_v2, cudaGraphAddNode)
    ABI_RENAMED(cudaGraphGetEdges_v2, cudaGraphGetEdges)
    ABI_RENAMED(cudaGraphNodeGetDependencies_v2, cudaGraphNodeGetDependencies)
    ABI_RENAMED(cudaGraphNodeGetDependentNodes_v2, cudaGraphNodeGetDependentNodes)
    ABI_RENAMED(cudaGraphRemoveDependencies_v2, cudaGraphRemoveDependencies)
    ABI_RENAMED(cudaMemAdvise_v2, cudaMemAdvise)
    ABI_RENAMED(cudaMemPrefetchAsync_v2, cudaMemPrefetchAsync)
    ABI_RENAMED(cudaSignalExternalSemaphoresAsync_v2, cudaSignalExternalSemaphoresAsync)
    ABI_RENAMED(cudaStreamGetCaptureInfo_v3, cudaStreamGetCaptureInfo)
    ABI_RENAMED(cudaStreamUpdateCaptureDependencies_v2, cudaStreamUpdateCaptureDependencies)
    ABI_RENAMED(cudaWaitExternalSemaphoresAsync_v2, cudaWaitExternalSemaphoresAsync)
};

// Makes up for the thirteen renamed skips in the main table. No row may be skipped here, and the
// expected count is taken from the array itself, so a new kRenamed row needs no other change in
// this test.
TEST(RuntimeAbi, VersionedEntryPointsMatchTheirRenamedSuccessors) {
  abi_check::expect_all_match(kRenamed, 0, static_cast<int>(std::size(kRenamed)));
}
#endif

// ---- Records ----------------------------------------------------------------------------

// A row of the field table per field of an X-macro field list.
#define ABI_FIELD_ROW(T, F) ABI_FIELD(T, F),
// LIST is the name of a field-list macro, which gets the record type and the row maker as
// arguments. ABI_FIELDS_OF(cudaPos, F_cudaPos) turns into F_cudaPos(cudaPos, ABI_FIELD_ROW) and
// then into the three rows ABI_FIELD(cudaPos, x), ABI_FIELD(cudaPos, y) and ABI_FIELD(cudaPos, z),
// each with its comma. Because the type is passed separately, one list can serve several records
// of the same form.
#define ABI_FIELDS_OF(T, LIST) LIST(T, ABI_FIELD_ROW)

// Fields shared by the 12.x and 13.0 layouts; the records that 13.0 changed only grew a
// reserved tail, except the device properties (below).
#define F_cudaFuncAttributes(T, X)                                                                \
  X(T, sharedSizeBytes) X(T, constSizeBytes) X(T, localSizeBytes) X(T, maxThreadsPerBlock)        \
  X(T, numRegs) X(T, ptxVersion) X(T, binaryVersion) X(T, cacheModeCA)                            \
  X(T, maxDynamicSharedSizeBytes) X(T, preferredShmemCarveout) X(T, clusterDimMustBeSet)          \
  X(T, requiredClusterWidth) X(T, requiredClusterHeight) X(T, requiredClusterDepth)               \
  X(T, clusterSchedulingPolicyPreference) X(T, nonPortableClusterSizeAllowed) X(T, reserved)
// Only listed fields get a row, so a field left out of a list is not noticed by the field test.
// For this record and the external memory descriptors below, the total size in kRecords covers the
// rest, but only in a 12.x build.
#define F_cudaPointerAttributes(T, X) X(T, type) X(T, device) X(T, devicePointer) X(T, hostPointer)
// The handle member is a union in NVIDIA's header and is measured as one block. Its inner
// alternatives have no rows of their own, so a change inside it that keeps the block's offset and
// size would not show here.
#define F_cudaExternalMemoryHandleDesc(T, X) X(T, type) X(T, handle) X(T, size) X(T, flags)
#define F_cudaExternalMemoryBufferDesc(T, X) X(T, offset) X(T, size) X(T, flags)
#define F_cudaExternalMemoryMipmappedArrayDesc(T, X) \
  X(T, offset) X(T, formatDesc) X(T, extent) X(T, flags) X(T, numLevels)
#define F_cudaExternalSemaphoreHandleDesc(T, X) X(T, type) X(T, handle) X(T, flags)
// Shared by the signal and the wait parameters, which use the same outer field names. Their params
// blocks differ inside, but each record is compared with its own NVIDIA counterpart, so one list
// is enough.
#define F_cudaExternalSemaphoreParams(T, X) X(T, params) X(T, flags) X(T, reserved)
#define F_cudaExternalSemaphoreNodeParams(T, X) X(T, extSemArray) X(T, paramsArray) X(T, numExtSems)
#define F_cudaChannelFormatDesc(T, X) X(T, x) X(T, y) X(T, z) X(T, w) X(T, f)
#define F_cudaExtent(T, X) X(T, width) X(T, height) X(T, depth)
#define F_cudaPos(T, X) X(T, x) X(T, y) X(T, z)
#define F_cudaPitchedPtr(T, X) X(T, ptr) X(T, pitch) X(T, xsize) X(T, ysize)
#define F_cudaMemLocation(T, X) X(T, type) X(T, id)
#define F_cudaMemAccessDesc(T, X) X(T, location) X(T, flags)
#define F_cudaMemPoolProps(T, X)                                                                  \
  X(T, allocType) X(T, handleTypes) X(T, location) X(T, win32SecurityAttributes) X(T, maxSize)    \
  X(T, usage) X(T, reserved)
#define F_cudaMemAllocNodeParams(T, X) \
  X(T, poolProps) X(T, accessDescs) X(T, accessDescCount) X(T, bytesize) X(T, dptr)
// The nested positions, pitched pointers and extent appear here as whole members. Their inner
// fields are covered by the separate lists for cudaPos, cudaPitchedPtr and cudaExtent.
#define F_cudaMemcpy3DParms(T, X)                                                                 \
  X(T, srcArray) X(T, srcPos) X(T, srcPtr) X(T, dstArray) X(T, dstPos) X(T, dstPtr) X(T, extent)  \
  X(T, kind)
#define F_cudaMemcpy3DPeerParms(T, X)                                                             \
  X(T, srcArray) X(T, srcPos) X(T, srcPtr) X(T, srcDevice) X(T, dstArray) X(T, dstPos)            \
  X(T, dstPtr) X(T, dstDevice) X(T, extent)
#define F_cudaMemsetParams(T, X) \
  X(T, dst) X(T, pitch) X(T, value) X(T, elementSize) X(T, width) X(T, height)
#define F_cudaArrayMemoryRequirements(T, X) X(T, size) X(T, alignment) X(T, reserved)
#define F_cudaArraySparseProperties(T, X) \
  X(T, tileExtent) X(T, miptailFirstLevel) X(T, miptailSize) X(T, flags) X(T, reserved)
// In a 13.0 build this selector is the only part of the record that is compared: the union has its
// row in the _12 list, and the record's total size is also checked for 12.x only.
#define F_cudaResourceDesc(T, X) X(T, resType)
// 13.0 widened the union by a reserved member.
#define F_cudaResourceDesc_12(T, X) X(T, res)
#define F_cudaResourceViewDesc(T, X)                                                              \
  X(T, format) X(T, width) X(T, height) X(T, depth) X(T, firstMipmapLevel) X(T, lastMipmapLevel)  \
  X(T, firstLayer) X(T, lastLayer)
#define F_cudaTextureDesc(T, X)                                                                   \
  X(T, addressMode) X(T, filterMode) X(T, readMode) X(T, sRGB) X(T, borderColor)                  \
  X(T, normalizedCoords) X(T, maxAnisotropy) X(T, mipmapFilterMode) X(T, mipmapLevelBias)         \
  X(T, minMipmapLevelClamp) X(T, maxMipmapLevelClamp) X(T, disableTrilinearOptimization)          \
  X(T, seamlessCubemap)
#define F_cudaAccessPolicyWindow(T, X) \
  X(T, base_ptr) X(T, num_bytes) X(T, hitRatio) X(T, hitProp) X(T, missProp)
// NVIDIA declares this type as a union, so its members all start at offset zero and the size
// comparison carries the weight. Members that are themselves structures, such as clusterDim, are
// measured as a whole.
#define F_cudaLaunchAttributeValue(T, X)                                                          \
  X(T, pad) X(T, accessPolicyWindow) X(T, cooperative) X(T, syncPolicy) X(T, clusterDim)          \
  X(T, clusterSchedulingPolicyPreference) X(T, programmaticStreamSerializationAllowed)            \
  X(T, programmaticEvent) X(T, priority) X(T, memSyncDomainMap) X(T, memSyncDomain)               \
  X(T, launchCompletionEvent) X(T, deviceUpdatableKernelNode) X(T, sharedMemCarveout)
#define F_cudaLaunchAttribute(T, X) X(T, id) X(T, val)
#define F_cudaLaunchConfig_t(T, X) \
  X(T, gridDim) X(T, blockDim) X(T, dynamicSmemBytes) X(T, stream) X(T, attrs) X(T, numAttrs)
#define F_cudaKernelNodeParams(T, X) \
  X(T, func) X(T, gridDim) X(T, blockDim) X(T, sharedMemBytes) X(T, kernelParams) X(T, extra)
#define F_cudaHostNodeParams(T, X) X(T, fn) X(T, userData)
// The graph member is missing here because its size differs between the toolkits; it has a list of
// its own for 12.x. The size of the whole record is nevertheless compared under both, so the
// growth of that one member must not have changed the total.
#define F_cudaGraphNodeParams(T, X)                                                               \
  X(T, type) X(T, reserved0) X(T, reserved1) X(T, kernel) X(T, memcpy) X(T, memset) X(T, host)    \
  X(T, eventWait) X(T, eventRecord) X(T, extSemSignal) X(T, extSemWait) X(T, alloc)   \
  X(T, free) X(T, conditional) X(T, reserved2)
// 13.0 added an ownership word to the child-graph member.
#define F_cudaGraphNodeParams_12(T, X) X(T, graph)
#define F_cudaMemcpyNodeParams(T, X) X(T, flags) X(T, reserved) X(T, copyParams)
#define F_cudaConditionalNodeParams(T, X) X(T, handle) X(T, type) X(T, size) X(T, phGraph_out)
#define F_cudaGraphEdgeData(T, X) X(T, from_port) X(T, to_port) X(T, type) X(T, reserved)
#define F_cudaGraphInstantiateParams(T, X) \
  X(T, flags) X(T, uploadStream) X(T, errNode_out) X(T, result_out)
#define F_cudaGraphExecUpdateResultInfo(T, X) X(T, result) X(T, errorNode) X(T, errorFromNode)
#define F_cudaAsyncNotificationInfo_t(T, X) X(T, type) X(T, info)
#define F_cudaUUID_t(T, X) X(T, bytes)
// Also used for cudaIpcEventHandle_t, which likewise consists of a single reserved block.
#define F_cudaIpcMemHandle_t(T, X) X(T, reserved)

// The device properties as 12.x lays them out. 13.0 removed nine fields and reused the
// reserved area, so only the leading fields before the first removal still line up there.
#define F_cudaDeviceProp_common(T, X)                                                             \
  X(T, name) X(T, uuid) X(T, luid) X(T, luidDeviceNodeMask) X(T, totalGlobalMem)                  \
  X(T, sharedMemPerBlock) X(T, regsPerBlock) X(T, warpSize) X(T, memPitch)                        \
  X(T, maxThreadsPerBlock) X(T, maxThreadsDim) X(T, maxGridSize)
// Continues the common list: a 12.x build expands both for cudaDeviceProp, so a field belongs in
// exactly one of them. Under 13.0 only the twelve leading fields are compared and the record's
// size is not. Moving a field from here to the common list is right only if it keeps its offset in
// both layouts.
#define F_cudaDeviceProp_12(T, X)                                                                 \
  X(T, clockRate) X(T, totalConstMem) X(T, major) X(T, minor) X(T, textureAlignment)              \
  X(T, texturePitchAlignment) X(T, deviceOverlap) X(T, multiProcessorCount)                       \
  X(T, kernelExecTimeoutEnabled) X(T, integrated) X(T, canMapHostMemory) X(T, computeMode)        \
  X(T, maxTexture1D) X(T, maxTexture1DMipmap) X(T, maxTexture1DLinear) X(T, maxTexture2D)         \
  X(T, maxTexture2DMipmap) X(T, maxTexture2DLinear) X(T, maxTexture2DGather) X(T, maxTexture3D)   \
  X(T, maxTexture3DAlt) X(T, maxTextureCubemap) X(T, maxTexture1DLayered)                         \
  X(T, maxTexture2DLayered) X(T, maxTextureCubemapLayered) X(T, maxSurface1D) X(T, maxSurface2D)  \
  X(T, maxSurface3D) X(T, maxSurface1DLayered) X(T, maxSurface2DLayered) X(T, maxSurfaceCubemap)  \
  X(T, maxSurfaceCubemapLayered) X(T, surfaceAlignment) X(T, concurrentKernels) X(T, ECCEnabled)  \
  X(T, pciBusID) X(T, pciDeviceID) X(T, pciDomainID) X(T, tccDriver) X(T, asyncEngineCount)       \
  X(T, unifiedAddressing) X(T, memoryClockRate) X(T, memoryBusWidth) X(T, l2CacheSize)            \
  X(T, persistingL2CacheMaxSize) X(T, maxThreadsPerMultiProcessor)                                \
  X(T, streamPrioritiesSupported) X(T, globalL1CacheSupported) X(T, localL1CacheSupported)        \
  X(T, sharedMemPerMultiprocessor) X(T, regsPerMultiprocessor) X(T, managedMemory)                \
  X(T, isMultiGpuBoard) X(T, multiGpuBoardGroupID) X(T, hostNativeAtomicSupported)                \
  X(T, singleToDoublePrecisionPerfRatio) X(T, pageableMemoryAccess)                               \
  X(T, concurrentManagedAccess) X(T, computePreemptionSupported)                                  \
  X(T, canUseHostPointerForRegisteredMem) X(T, cooperativeLaunch)                                 \
  X(T, cooperativeMultiDeviceLaunch) X(T, sharedMemPerBlockOptin)                                 \
  X(T, pageableMemoryAccessUsesHostPageTables) X(T, directManagedMemAccessFromHost)               \
  X(T, maxBlocksPerMultiProcessor) X(T, accessPolicyMaxWindowSize)                                \
  X(T, reservedSharedMemPerBlock) X(T, hostRegisterSupported) X(T, sparseCudaArraySupported)      \
  X(T, hostRegisterReadOnlySupported) X(T, timelineSemaphoreInteropSupported)                     \
  X(T, memoryPoolsSupported) X(T, gpuDirectRDMASupported) X(T, gpuDirectRDMAFlushWritesOptions)   \
  X(T, gpuDirectRDMAWritesOrdering) X(T, memoryPoolSupportedHandleTypes)                          \
  X(T, deferredMappingCudaArraySupported) X(T, ipcEventSupported) X(T, clusterLaunch)             \
  X(T, unifiedFunctionPointers) X(T, reserved2) X(T, reserved1) X(T, reserved)
#define F_cudaChildGraphNodeParams(T, X) X(T, graph)
#define F_cudaLaunchParams(T, X) \
  X(T, func) X(T, gridDim) X(T, blockDim) X(T, args) X(T, sharedMem) X(T, stream)

// Each line expands to as many rows as its list has fields, and the commas come from
// ABI_FIELD_ROW, hence none between the lines. A record may appear more than once, as
// cudaDeviceProp does, when part of its fields can be compared only with 12.x headers.
const abi_check::Field kFields[] = {
    ABI_FIELDS_OF(cudaFuncAttributes, F_cudaFuncAttributes)
    ABI_FIELDS_OF(cudaPointerAttributes, F_cudaPointerAttributes)
    ABI_FIELDS_OF(cudaExternalMemoryHandleDesc, F_cudaExternalMemoryHandleDesc)
    ABI_FIELDS_OF(cudaExternalMemoryBufferDesc, F_cudaExternalMemoryBufferDesc)
    ABI_FIELDS_OF(cudaExternalMemoryMipmappedArrayDesc, F_cudaExternalMemoryMipmappedArrayDesc)
    ABI_FIELDS_OF(cudaExternalSemaphoreHandleDesc, F_cudaExternalSemaphoreHandleDesc)
    ABI_FIELDS_OF(cudaExternalSemaphoreSignalParams, F_cudaExternalSemaphoreParams)
    ABI_FIELDS_OF(cudaExternalSemaphoreWaitParams, F_cudaExternalSemaphoreParams)
    ABI_FIELDS_OF(cudaExternalSemaphoreSignalNodeParams, F_cudaExternalSemaphoreNodeParams)
    ABI_FIELDS_OF(cudaExternalSemaphoreWaitNodeParams, F_cudaExternalSemaphoreNodeParams)
    ABI_FIELDS_OF(cudaChannelFormatDesc, F_cudaChannelFormatDesc)
    ABI_FIELDS_OF(cudaExtent, F_cudaExtent)
    ABI_FIELDS_OF(cudaPos, F_cudaPos)
    ABI_FIELDS_OF(cudaPitchedPtr, F_cudaPitchedPtr)
    ABI_FIELDS_OF(cudaMemLocation, F_cudaMemLocation)
    ABI_FIELDS_OF(cudaMemAccessDesc, F_cudaMemAccessDesc)
    ABI_FIELDS_OF(cudaMemPoolProps, F_cudaMemPoolProps)
    ABI_FIELDS_OF(cudaMemAllocNodeParams, F_cudaMemAllocNodeParams)
    ABI_FIELDS_OF(cudaMemcpy3DParms, F_cudaMemcpy3DParms)
    ABI_FIELDS_OF(cudaMemcpy3DPeerParms, F_cudaMemcpy3DPeerParms)
    ABI_FIELDS_OF(cudaMemsetParams, F_cudaMemsetParams)
    ABI_FIELDS_OF(cudaArrayMemoryRequirements, F_cudaArrayMemoryRequirements)
    ABI_FIELDS_OF(cudaArraySparseProperties, F_cudaArraySparseProperties)
    ABI_FIELDS_OF(cudaResourceDesc, F_cudaResourceDesc)
    ABI_FIELDS_OF(cudaResourceViewDesc, F_cudaResourceViewDesc)
    ABI_FIELDS_OF(cudaTextureDesc, F_cudaTextureDesc)
    ABI_FIELDS_OF(cudaAccessPolicyWindow, F_cudaAccessPolicyWindow)
    ABI_FIELDS_OF(cudaLaunchAttributeValue, F_cudaLaunchAttributeValue)
    ABI_FIELDS_OF(cudaLaunchAttribute, F_cudaLaunchAttribute)
    ABI_FIELDS_OF(cudaLaunchConfig_t, F_cudaLaunchConfig_t)
    ABI_FIELDS_OF(cudaKernelNodeParams, F_cudaKernelNodeParams)
    ABI_FIELDS_OF(cudaHostNodeParams, F_cudaHostNodeParams)
    ABI_FIELDS_OF(cudaGraphNodeParams, F_cudaGraphNodeParams)
    ABI_FIELDS_OF(cudaMemcpyNodeParams, F_cudaMemcpyNodeParams)
    ABI_FIELDS_OF(cudaConditionalNodeParams, F_cudaConditionalNodeParams)
    ABI_FIELDS_OF(cudaGraphEdgeData, F_cudaGraphEdgeData)
    ABI_FIELDS_OF(cudaGraphInstantiateParams, F_cudaGraphInstantiateParams)
    ABI_FIELDS_OF(cudaGraphExecUpdateResultInfo, F_cudaGraphExecUpdateResultInfo)
    ABI_FIELDS_OF(cudaAsyncNotificationInfo_t, F_cudaAsyncNotificationInfo_t)
    ABI_FIELDS_OF(cudaUUID_t, F_cudaUUID_t)
    ABI_FIELDS_OF(cudaIpcMemHandle_t, F_cudaIpcMemHandle_t)
    ABI_FIELDS_OF(cudaIpcEventHandle_t, F_cudaIpcMemHandle_t)
    ABI_FIELDS_OF(cudaDeviceProp, F_cudaDeviceProp_common)
#if CUDART_VERSION < 13000
    ABI_FIELDS_OF(cudaDeviceProp, F_cudaDeviceProp_12)
    ABI_FIELDS_OF(cudaLaunchParams, F_cudaLaunchParams)
    ABI_FIELDS_OF(cudaResourceDesc, F_cudaResourceDesc_12)
    ABI_FIELDS_OF(cudaGraphNodeParams, F_cudaGraphNodeParams_12)
    ABI_FIELDS_OF(cudaChildGraphNodeParams, F_cudaChildGraphNodeParams)
#endif
};

// An empty fixture is enough, as each case works on its table row alone. A separate class per
// table gives each its own suite and parameter type.
class RuntimeField : public ::testing::TestWithParam<abi_check::Field> {};

TEST_P(RuntimeField, HasTheInstalledOffsetAndSize) { abi_check::expect_same_layout(GetParam()); }

// Turns each table row into a test of its own, so one wrong field does not hide the others.
// GoogleTest requires the names made by by_name to be unique within a suite, so the same field
// must not be listed twice for one record.
INSTANTIATE_TEST_SUITE_P(Records, RuntimeField, ::testing::ValuesIn(kFields), abi_check::by_name);

// Complements the field table: a structure with an extra word at its end can agree on each listed
// offset and still have the wrong size, which matters when the library copies or fills it whole.
// cudaMemPoolPtrExportData has no field list, so this row is its only layout check.
const abi_check::Record kRecords[] = {
    // Records copied whole (by value, or filled by the library up to their full size) whose
    // size is the same in 12.x and 13.0.
    ABI_RECORD(cudaFuncAttributes), ABI_RECORD(cudaExternalSemaphoreSignalParams),
    ABI_RECORD(cudaExternalSemaphoreWaitParams), ABI_RECORD(cudaExternalSemaphoreSignalNodeParams),
    ABI_RECORD(cudaExternalSemaphoreWaitNodeParams), ABI_RECORD(cudaChannelFormatDesc),
    ABI_RECORD(cudaExtent), ABI_RECORD(cudaPos), ABI_RECORD(cudaPitchedPtr), ABI_RECORD(cudaMemLocation),
    ABI_RECORD(cudaMemAccessDesc), ABI_RECORD(cudaMemPoolProps), ABI_RECORD(cudaMemAllocNodeParams),
    ABI_RECORD(cudaMemcpy3DParms), ABI_RECORD(cudaMemcpy3DPeerParms), ABI_RECORD(cudaMemsetParams),
    ABI_RECORD(cudaArrayMemoryRequirements), ABI_RECORD(cudaArraySparseProperties),
    ABI_RECORD(cudaTextureDesc), ABI_RECORD(cudaAccessPolicyWindow), ABI_RECORD(cudaLaunchAttributeValue),
    ABI_RECORD(cudaLaunchAttribute), ABI_RECORD(cudaLaunchConfig_t), ABI_RECORD(cudaKernelNodeParams),
    ABI_RECORD(cudaHostNodeParams), ABI_RECORD(cudaGraphNodeParams), ABI_RECORD(cudaMemcpyNodeParams),
    ABI_RECORD(cudaConditionalNodeParams), ABI_RECORD(cudaGraphEdgeData),
    ABI_RECORD(cudaGraphInstantiateParams), ABI_RECORD(cudaGraphExecUpdateResultInfo),
    ABI_RECORD(cudaAsyncNotificationInfo_t), ABI_RECORD(cudaUUID_t), ABI_RECORD(cudaIpcMemHandle_t),
    ABI_RECORD(cudaIpcEventHandle_t), ABI_RECORD(cudaMemPoolPtrExportData),
#if CUDART_VERSION < 13000
    // 13.0 appended reserved words to these (and reshaped the device properties); the 12.x
    // library we bind reads and writes the 12.x sizes.
    ABI_RECORD(cudaDeviceProp), ABI_RECORD(cudaPointerAttributes), ABI_RECORD(cudaExternalMemoryHandleDesc),
    ABI_RECORD(cudaExternalMemoryBufferDesc), ABI_RECORD(cudaExternalMemoryMipmappedArrayDesc),
    ABI_RECORD(cudaExternalSemaphoreHandleDesc), ABI_RECORD(cudaResourceDesc),
    ABI_RECORD(cudaResourceViewDesc), ABI_RECORD(cudaLaunchParams), ABI_RECORD(cudaChildGraphNodeParams),
#endif
};

class RuntimeRecord : public ::testing::TestWithParam<abi_check::Record> {};

TEST_P(RuntimeRecord, HasTheInstalledSizeAndAlignment) { abi_check::expect_same_layout(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Records, RuntimeRecord, ::testing::ValuesIn(kRecords), abi_check::by_name);

// The handles and value types that travel in parameters, compared on their own so that a
// wrong alias is named directly rather than as "parameter n of f".
TEST(RuntimeAbi, HandlesAndScalarsHaveTheInstalledShape) {
// Brings its own semicolon, so the uses below can stand side by side without separators.
#define ABI_SHAPE(T) ABI_EXPECT_SAME_SHAPE(T);
  ABI_SHAPE(cudaError_t) ABI_SHAPE(cudaStream_t) ABI_SHAPE(cudaEvent_t) ABI_SHAPE(cudaGraph_t)
  ABI_SHAPE(cudaGraphExec_t) ABI_SHAPE(cudaGraphNode_t) ABI_SHAPE(cudaArray_t) ABI_SHAPE(cudaArray_const_t)
  ABI_SHAPE(cudaMipmappedArray_t) ABI_SHAPE(cudaGraphicsResource_t) ABI_SHAPE(cudaExternalMemory_t)
  ABI_SHAPE(cudaExternalSemaphore_t) ABI_SHAPE(cudaUserObject_t) ABI_SHAPE(cudaFunction_t)
  ABI_SHAPE(cudaKernel_t) ABI_SHAPE(cudaMemPool_t) ABI_SHAPE(cudaAsyncCallbackHandle_t)
  ABI_SHAPE(cudaSurfaceObject_t) ABI_SHAPE(cudaTextureObject_t) ABI_SHAPE(cudaGraphConditionalHandle)
  ABI_SHAPE(cudaHostFn_t) ABI_SHAPE(cudaStreamCallback_t) ABI_SHAPE(cudaAsyncCallback)
  ABI_SHAPE(cudaMemcpyKind) ABI_SHAPE(cudaDeviceAttr) ABI_SHAPE(cudaLaunchAttributeID) ABI_SHAPE(dim3)
#undef ABI_SHAPE
}

// ---- Constants --------------------------------------------------------------------------

// Every status code we name, against NVIDIA's enumerator of that name; our name table must
// also give the spelling back for each.
#define ABI_ERROR(N, V) ABI_CONSTANT(N),
// The list hands over a name and a number for each code, but ABI_ERROR drops the number:
// ABI_CONSTANT works from the name. Codes added to OMBRIX_RUNTIME_ERROR_CODES are therefore tested
// without any change here.
const abi_check::Constant kErrors[] = {OMBRIX_RUNTIME_ERROR_CODES(ABI_ERROR)};

class RuntimeError : public ::testing::TestWithParam<abi_check::Constant> {};

TEST_P(RuntimeError, HasTheInstalledValueAndName) {
  const abi_check::Constant& c = GetParam();
  // The table stores our value in a general form, so it is cast back to our status type before the
  // name lookup.
  abi_check::expect_same_value_and_name(c, ours::error_name(static_cast<ours::cudaError_t>(c.ours)));
}

INSTANTIATE_TEST_SUITE_P(Statuses, RuntimeError, ::testing::ValuesIn(kErrors), abi_check::by_name);

// The suite above can only ask about codes that are in our list. This test uses literal numbers
// and also covers the opposite case, where a number outside the list must give a null pointer and
// not some neighbouring name.
TEST(RuntimeAbi, ErrorNamesOfTheCommonCodes) {
  EXPECT_STREQ(ours::error_name(0), "cudaSuccess");
  EXPECT_STREQ(ours::error_name(1), "cudaErrorInvalidValue");
  EXPECT_STREQ(ours::error_name(2), "cudaErrorMemoryAllocation");
  EXPECT_STREQ(ours::error_name(801), "cudaErrorNotSupported");
  EXPECT_STREQ(ours::error_name(999), "cudaErrorUnknown");
  EXPECT_EQ(ours::error_name(-1), nullptr);
  EXPECT_EQ(ours::error_name(10), nullptr);  // a gap in the published numbering
}

// A selection from many enumerations, not complete sets. These have no name table on our side, so
// only their values are compared, which is why they are kept apart from kErrors.
const abi_check::Constant kConstants[] = {
    ABI_CONSTANT(cudaMemcpyHostToHost), ABI_CONSTANT(cudaMemcpyHostToDevice),
    ABI_CONSTANT(cudaMemcpyDeviceToHost), ABI_CONSTANT(cudaMemcpyDeviceToDevice),
    ABI_CONSTANT(cudaMemcpyDefault), ABI_CONSTANT(cudaMemoryTypeUnregistered),
    ABI_CONSTANT(cudaMemoryTypeHost), ABI_CONSTANT(cudaMemoryTypeDevice), ABI_CONSTANT(cudaMemoryTypeManaged),
    ABI_CONSTANT(cudaExternalMemoryHandleTypeOpaqueFd), ABI_CONSTANT(cudaExternalMemoryHandleTypeOpaqueWin32),
    ABI_CONSTANT(cudaExternalMemoryHandleTypeD3D12Heap), ABI_CONSTANT(cudaExternalMemoryHandleTypeNvSciBuf),
    ABI_CONSTANT(cudaExternalSemaphoreHandleTypeOpaqueFd),
    ABI_CONSTANT(cudaExternalSemaphoreHandleTypeTimelineSemaphoreFd),
    ABI_CONSTANT(cudaFuncAttributeMaxDynamicSharedMemorySize),
    ABI_CONSTANT(cudaFuncAttributePreferredSharedMemoryCarveout),
    ABI_CONSTANT(cudaFuncAttributeRequiredClusterWidth), ABI_CONSTANT(cudaFuncCachePreferNone),
    ABI_CONSTANT(cudaFuncCachePreferShared), ABI_CONSTANT(cudaFuncCachePreferL1),
    ABI_CONSTANT(cudaFuncCachePreferEqual), ABI_CONSTANT(cudaLimitStackSize),
    ABI_CONSTANT(cudaLimitMallocHeapSize), ABI_CONSTANT(cudaLimitPersistingL2CacheSize),
    ABI_CONSTANT(cudaDevAttrMaxThreadsPerBlock), ABI_CONSTANT(cudaDevAttrMaxSharedMemoryPerBlock),
    ABI_CONSTANT(cudaDevAttrWarpSize), ABI_CONSTANT(cudaDevAttrMultiProcessorCount),
    ABI_CONSTANT(cudaDevAttrComputeCapabilityMajor), ABI_CONSTANT(cudaDevAttrComputeCapabilityMinor),
    ABI_CONSTANT(cudaDevAttrMaxSharedMemoryPerBlockOptin), ABI_CONSTANT(cudaDevAttrMemoryPoolsSupported),
    ABI_CONSTANT(cudaDevAttrClusterLaunch), ABI_CONSTANT(cudaDevAttrMaxBlocksPerMultiprocessor),
    ABI_CONSTANT(cudaStreamCaptureStatusNone), ABI_CONSTANT(cudaStreamCaptureStatusActive),
    ABI_CONSTANT(cudaStreamCaptureStatusInvalidated), ABI_CONSTANT(cudaStreamCaptureModeGlobal),
    ABI_CONSTANT(cudaStreamCaptureModeThreadLocal), ABI_CONSTANT(cudaStreamCaptureModeRelaxed),
    ABI_CONSTANT(cudaGraphNodeTypeKernel), ABI_CONSTANT(cudaGraphNodeTypeMemcpy),
    ABI_CONSTANT(cudaGraphNodeTypeConditional), ABI_CONSTANT(cudaGraphExecUpdateErrorAttributesChanged),
    ABI_CONSTANT(cudaLaunchAttributeAccessPolicyWindow), ABI_CONSTANT(cudaLaunchAttributeCooperative),
    ABI_CONSTANT(cudaLaunchAttributeClusterDimension), ABI_CONSTANT(cudaLaunchAttributePriority),
    ABI_CONSTANT(cudaLaunchAttributeMemSyncDomain), ABI_CONSTANT(cudaLaunchAttributeLaunchCompletionEvent),
    ABI_CONSTANT(cudaLaunchAttributeDeviceUpdatableKernelNode),
    ABI_CONSTANT(cudaMemLocationTypeDevice), ABI_CONSTANT(cudaMemLocationTypeHost),
    ABI_CONSTANT(cudaMemAllocationTypePinned), ABI_CONSTANT(cudaMemHandleTypePosixFileDescriptor),
    ABI_CONSTANT(cudaMemPoolAttrReleaseThreshold), ABI_CONSTANT(cudaMemPoolAttrUsedMemHigh),
    ABI_CONSTANT(cudaMemAccessFlagsProtReadWrite), ABI_CONSTANT(cudaMemAdviseSetReadMostly),
    ABI_CONSTANT(cudaChannelFormatKindFloat), ABI_CONSTANT(cudaResourceTypeLinear),
    ABI_CONSTANT(cudaGraphInstantiateFlagAutoFreeOnLaunch), ABI_CONSTANT(cudaGraphInstantiateFlagUseNodePriority),
    ABI_CONSTANT(cudaDriverEntryPointSuccess), ABI_CONSTANT(cudaEnableDefault),
    ABI_CONSTANT(cudaSharedmemCarveoutDefault), ABI_CONSTANT(cudaAsyncNotificationTypeOverBudget),
};

class RuntimeConstant : public ::testing::TestWithParam<abi_check::Constant> {};

TEST_P(RuntimeConstant, HasTheInstalledValue) { abi_check::expect_same_value(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Enumerators, RuntimeConstant, ::testing::ValuesIn(kConstants), abi_check::by_name);

// Our flag values (read before NVIDIA's macros were defined) against those macros.
#define ABI_THEIR_FLAG(N) static_cast<long long>(N),
// The second expansion of the flag list. The macros now exist, so each name is replaced by
// NVIDIA's definition before the cast. Our constants are not visible unqualified from this
// namespace, so a flag that NVIDIA's header lacks fails to compile and cannot fall back to our own
// value.
const long long kTheirFlags[] = {ABI_RUNTIME_FLAGS(ABI_THEIR_FLAG)};
// The loop below indexes both arrays with one counter, so equal lengths are what keeps its reads
// of kFlags in range.
static_assert(std::size(kTheirFlags) == std::size(ours::abi_ours::kFlags));

// Pairs the arrays by position, which works because both come from the same list: index 0 is
// cudaHostAllocDefault on either side, index 4 cudaHostRegisterDefault. EXPECT_EQ does not end the
// loop, so one run reports each flag that differs, with its name.
TEST(RuntimeAbi, FlagsHaveTheInstalledValues) {
  for (std::size_t i = 0; i < std::size(kTheirFlags); ++i)
    EXPECT_EQ(ours::abi_ours::kFlags[i].value, kTheirFlags[i]) << ours::abi_ours::kFlags[i].name;
}

}  // namespace
