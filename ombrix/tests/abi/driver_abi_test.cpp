// Checks the driver function list and our driver type declarations against NVIDIA's own
// cuda.h: every listed function must agree with the vendor's declaration of the same
// symbol in arity and in the size, alignment and kind of its result and each parameter;
// our complete records must have the vendor's size, alignment and field offsets; the
// constants our code names must have the vendor's values.
//
// The same source is compiled in three ways (see CMakeLists.txt):
//   - default: the installed toolkit's header as applications see it;
//   - DRIVER_ABI_ALL_SYMBOLS: that header in the mode in which it declares every
//     exported symbol under its own name, superseded versions included;
//   - DRIVER_ABI_CUDA12: the CUDA 12.6 header the list is written against.
// Only the first needs a skip list: the newer header no longer declares a few of the
// 12.6 symbols under their names (they are still exported by the library).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "abi_check.hpp"
// Ours first: the vendor header defines object-like macros that must not touch it.
#include "ombrix/driver/sys/types.hpp"

// Deprecated functions are part of the list; the header's own switch keeps them quiet.
#define CUDA_ENABLE_DEPRECATED 1
#if defined(DRIVER_ABI_ALL_SYMBOLS)
// The vendor header's own switch for declaring the versioned symbols by their real names
// (used when the driver itself is built). It also undefines its name-mapping macros.
#define __CUDA_API_VERSION_INTERNAL 1
#endif
#include <cuda.h>
#if defined(DRIVER_ABI_CUDA12)
// The 12.6 runtime package ships only the profiler's pointer typedefs; the declarations
// come from whichever profiler header the include path offers, so they are pinned to
// the 12.6 typedefs below.
#include <cudaProfilerTypedefs.h>
static_assert(std::is_same_v<decltype(&::cuProfilerInitialize), PFN_cuProfilerInitialize_v4000>);
static_assert(std::is_same_v<decltype(&::cuProfilerStart), PFN_cuProfilerStart_v4000>);
static_assert(std::is_same_v<decltype(&::cuProfilerStop), PFN_cuProfilerStop_v4000>);
#else
#include <cudaProfiler.h>
#endif

#if !defined(CUDA_VERSION)
#error "the vendor header did not define CUDA_VERSION"
#endif
#if defined(DRIVER_ABI_CUDA12) && CUDA_VERSION != 12060
#error "DRIVER_ABI_CUDA12 needs the CUDA 12.6 header first on the include path"
#endif

// The vendor header maps several unversioned or superseded names to other symbols with
// function-like renaming macros (for example cuMemAdvise -> cuMemAdvise_v2). Our list
// names the exported symbols themselves, so no such macro may rewrite them here; a
// rewrite that slips past these is caught by the name check of the table below.
#undef cuCtxCreate_v3
#undef cuCtxCreate_v4
#undef cuDeviceGetUuid
#undef cuDeviceGetUuid_v2
#undef cuEventElapsedTime
#undef cuGraphAddDependencies
#undef cuGraphAddNode
#undef cuGraphGetEdges
#undef cuGraphNodeGetDependencies
#undef cuGraphNodeGetDependentNodes
#undef cuGraphRemoveDependencies
#undef cuMemAdvise
#undef cuMemPrefetchAsync
#undef cuStreamGetCaptureInfo_v2
#undef cuStreamUpdateCaptureDependencies

namespace {

struct SkipEntry {
  const char* name;
  const char* reason;
};

#if !defined(DRIVER_ABI_ALL_SYMBOLS) && !defined(DRIVER_ABI_CUDA12) && CUDA_VERSION >= 13000
// Symbols of the 12.6 list that the 13.x header no longer declares by that name. Each
// stays exported by the 13.x driver and is checked in the other two builds.
//   cuCtxCreate_v2, cuCtxCreate_v3: cuCtxCreate now means cuCtxCreate_v4 only.
//   cuDeviceGetUuid, cuEventElapsedTime, cuMemAdvise, cuMemPrefetchAsync,
//   cuStreamUpdateCaptureDependencies, cuGraphAddDependencies, cuGraphAddNode,
//   cuGraphGetEdges, cuGraphNodeGetDependencies, cuGraphNodeGetDependentNodes,
//   cuGraphRemoveDependencies: the plain name became a macro for the _v2 symbol, whose
//   parameters differ (the _v2 forms are in the list too and are checked).
//   cuStreamGetCaptureInfo_v2: replaced by cuStreamGetCaptureInfo (the _v3 prototype).
#define ABI_SKIP_cuCtxCreate_v2 ~, 1
#define ABI_SKIP_cuCtxCreate_v3 ~, 1
#define ABI_SKIP_cuDeviceGetUuid ~, 1
#define ABI_SKIP_cuEventElapsedTime ~, 1
#define ABI_SKIP_cuGraphAddDependencies ~, 1
#define ABI_SKIP_cuGraphAddNode ~, 1
#define ABI_SKIP_cuGraphGetEdges ~, 1
#define ABI_SKIP_cuGraphNodeGetDependencies ~, 1
#define ABI_SKIP_cuGraphNodeGetDependentNodes ~, 1
#define ABI_SKIP_cuGraphRemoveDependencies ~, 1
#define ABI_SKIP_cuMemAdvise ~, 1
#define ABI_SKIP_cuMemPrefetchAsync ~, 1
#define ABI_SKIP_cuStreamGetCaptureInfo_v2 ~, 1
#define ABI_SKIP_cuStreamUpdateCaptureDependencies ~, 1
constexpr SkipEntry kSkips[] = {
    {"cuCtxCreate_v2", "13.x declares only cuCtxCreate_v4"},
    {"cuCtxCreate_v3", "13.x declares only cuCtxCreate_v4"},
    {"cuDeviceGetUuid", "13.x maps the name to cuDeviceGetUuid_v2"},
    {"cuEventElapsedTime", "13.x maps the name to cuEventElapsedTime_v2"},
    {"cuGraphAddDependencies", "13.x maps the name to the _v2 symbol"},
    {"cuGraphAddNode", "13.x maps the name to the _v2 symbol"},
    {"cuGraphGetEdges", "13.x maps the name to the _v2 symbol"},
    {"cuGraphNodeGetDependencies", "13.x maps the name to the _v2 symbol"},
    {"cuGraphNodeGetDependentNodes", "13.x maps the name to the _v2 symbol"},
    {"cuGraphRemoveDependencies", "13.x maps the name to the _v2 symbol"},
    {"cuMemAdvise", "13.x maps the name to cuMemAdvise_v2"},
    {"cuMemPrefetchAsync", "13.x maps the name to cuMemPrefetchAsync_v2"},
    {"cuStreamGetCaptureInfo_v2", "13.x declares only the _v3 form"},
    {"cuStreamUpdateCaptureDependencies", "13.x maps the name to the _v2 symbol"},
};
std::vector<SkipEntry> skip_entries() { return {std::begin(kSkips), std::end(kSkips)}; }
#else
// Every listed symbol is declared under its own name: nothing is skipped.
std::vector<SkipEntry> skip_entries() { return {}; }
#endif

}  // namespace

namespace ombrix::driver::sys {
namespace {
// Expanded here so that the list's type names resolve to our declarations, while ::N
// names the vendor's function.
const ::abi_check::Row kRows[] = {
#define ABI_OURS(R, P, I) R P
#define OMBRIX_FN ABI_LIST_ROW
#include "ombrix_lists/driver/functions.inc"
#undef OMBRIX_FN
#undef ABI_OURS
};
static_assert(std::size(kRows) == OMBRIX_DRIVER_FUNCTION_COUNT);
static_assert(OMBRIX_DRIVER_FUNCTION_COUNT == 437);
}  // namespace
}  // namespace ombrix::driver::sys

namespace {

using ombrix::driver::sys::kRows;

TEST(DriverAbi, EveryListedFunctionMatchesTheVendorDeclaration) {
  abi_check::expect_all_match(kRows, static_cast<int>(skip_entries().size()), OMBRIX_DRIVER_FUNCTION_COUNT);
}

TEST(DriverAbi, SkipListNamesExactlyTheSkippedEntries) {
  std::set<std::string> listed_skips;
  for (const SkipEntry& s : skip_entries()) listed_skips.insert(s.name);
  std::set<std::string> skipped_rows;
  for (const abi_check::Row& r : kRows)
    if (r.mismatch == abi_check::kSkipped) skipped_rows.insert(r.name);
  // A skip entry for a name that is not in the function list, or a macro without its
  // table entry, means the two halves of the skip list drifted apart.
  EXPECT_EQ(listed_skips, skipped_rows);
  for (const SkipEntry& s : skip_entries()) std::printf("skipped %s: %s\n", s.name, s.reason);
}

TEST(DriverAbi, TableIsInByteOrderOfNames) {
  for (std::size_t i = 1; i < std::size(kRows); ++i)
    EXPECT_LT(std::strcmp(kRows[i - 1].name, kRows[i].name), 0) << kRows[i].name;
}

// ---- Records -------------------------------------------------------------------------

namespace ours = ombrix::driver::sys;

// Records whose layout the 13.x header changed; ours follow 12.6, which the 12.6 build
// checks. A row carrying such a note is reported as skipped in the 13.x builds.
#if !defined(DRIVER_ABI_CUDA12) && CUDA_VERSION >= 13000
#define ABI_CHANGED_IN_13(note) note
#else
#define ABI_CHANGED_IN_13(note) nullptr
#endif

class DriverRecord : public ::testing::TestWithParam<abi_check::Record> {};

TEST_P(DriverRecord, HasTheVendorSizeAndAlignment) { abi_check::expect_same_layout(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Records, DriverRecord,
    ::testing::Values(
        ABI_RECORD(CUuuid), ABI_RECORD(CUipcEventHandle), ABI_RECORD(CUipcMemHandle),
        ABI_RECORD(CUdevprop), ABI_RECORD(CUmemLocation), ABI_RECORD(CUmemAccessDesc),
        ABI_RECORD(CUmemAllocationProp), ABI_RECORD(CUmemPoolProps),
        ABI_RECORD(CUmemPoolPtrExportData), ABI_RECORD(CUmulticastObjectProp),
        ABI_RECORD(CUDA_MEMCPY2D), ABI_RECORD(CUDA_MEMCPY3D), ABI_RECORD(CUDA_ARRAY_DESCRIPTOR),
        ABI_RECORD(CUDA_ARRAY3D_DESCRIPTOR), ABI_RECORD(CUDA_EXTERNAL_MEMORY_HANDLE_DESC),
        ABI_RECORD(CUDA_EXTERNAL_MEMORY_BUFFER_DESC), ABI_RECORD(CUDA_KERNEL_NODE_PARAMS_v2),
        ABI_RECORD(CUDA_HOST_NODE_PARAMS), ABI_RECORD(CUDA_MEMSET_NODE_PARAMS),
        ABI_RECORD(CUDA_GRAPH_INSTANTIATE_PARAMS), ABI_RECORD(CUgraphEdgeData),
        ABI_RECORD(CUaccessPolicyWindow), ABI_RECORD(CUlaunchAttributeValue),
        ABI_RECORD(CUlaunchAttribute), ABI_RECORD(CUlaunchConfig), ABI_RECORD_NOTE(CUtensorMap, ABI_CHANGED_IN_13("13.x aligns it to 128 bytes, 12.6 to 64")),
        ABI_RECORD(CUstreamBatchMemOpParams), ABI_RECORD(CUexecAffinityParam),
        ABI_RECORD(CUctxCreateParams), ABI_RECORD(CUdevResource), ABI_RECORD(CUarrayMapInfo)),
    abi_check::by_name);

class DriverField : public ::testing::TestWithParam<abi_check::Field> {};

TEST_P(DriverField, HasTheVendorOffsetAndSize) { abi_check::expect_same_layout(GetParam()); }

// The fields that our code or the simulated device reads or writes.
INSTANTIATE_TEST_SUITE_P(
    Fields, DriverField,
    ::testing::Values(
        ABI_FIELD(CUmemLocation, type), ABI_FIELD(CUmemLocation, id),
        ABI_FIELD(CUmemAccessDesc, flags), ABI_FIELD(CUmemAllocationProp, location),
        ABI_FIELD(CUmemAllocationProp, win32HandleMetaData),
        ABI_FIELD(CUmemAllocationProp, allocFlags), ABI_FIELD(CUmemPoolProps, maxSize),
        ABI_FIELD(CUmemPoolProps, usage), ABI_FIELD(CUmulticastObjectProp, size),
        ABI_FIELD(CUDA_MEMCPY2D, srcMemoryType), ABI_FIELD(CUDA_MEMCPY2D, srcHost),
        ABI_FIELD(CUDA_MEMCPY2D, dstDevice), ABI_FIELD(CUDA_MEMCPY2D, WidthInBytes),
        ABI_FIELD(CUDA_MEMCPY2D, Height), ABI_FIELD(CUDA_MEMCPY3D, srcHost),
        ABI_FIELD(CUDA_MEMCPY3D, dstHeight), ABI_FIELD(CUDA_MEMCPY3D, Depth),
        ABI_FIELD(CUDA_ARRAY_DESCRIPTOR, Format), ABI_FIELD(CUDA_ARRAY_DESCRIPTOR, NumChannels),
        ABI_FIELD(CUDA_ARRAY3D_DESCRIPTOR, Flags),
        ABI_FIELD(CUDA_EXTERNAL_MEMORY_HANDLE_DESC, type),
        ABI_FIELD(CUDA_EXTERNAL_MEMORY_HANDLE_DESC, handle),
        ABI_FIELD(CUDA_EXTERNAL_MEMORY_HANDLE_DESC, size),
        ABI_FIELD(CUDA_EXTERNAL_MEMORY_HANDLE_DESC, flags),
        ABI_FIELD(CUDA_EXTERNAL_MEMORY_HANDLE_DESC, reserved),
        ABI_FIELD(CUDA_EXTERNAL_MEMORY_BUFFER_DESC, offset),
        ABI_FIELD(CUDA_EXTERNAL_MEMORY_BUFFER_DESC, size),
        ABI_FIELD(CUDA_EXTERNAL_MEMORY_BUFFER_DESC, flags),
        ABI_FIELD(CUDA_KERNEL_NODE_PARAMS_v2, sharedMemBytes),
        ABI_FIELD(CUDA_KERNEL_NODE_PARAMS_v2, kernelParams),
        ABI_FIELD(CUDA_KERNEL_NODE_PARAMS_v2, extra), ABI_FIELD(CUDA_KERNEL_NODE_PARAMS_v2, kern),
        ABI_FIELD(CUDA_KERNEL_NODE_PARAMS_v2, ctx), ABI_FIELD(CUDA_HOST_NODE_PARAMS, userData),
        ABI_FIELD(CUDA_MEMSET_NODE_PARAMS, value), ABI_FIELD(CUDA_MEMSET_NODE_PARAMS, elementSize),
        ABI_FIELD(CUDA_MEMSET_NODE_PARAMS, width), ABI_FIELD(CUDA_MEMSET_NODE_PARAMS, height),
        ABI_FIELD(CUDA_GRAPH_INSTANTIATE_PARAMS, hUploadStream),
        ABI_FIELD(CUDA_GRAPH_INSTANTIATE_PARAMS, result_out), ABI_FIELD(CUlaunchAttribute, value),
        ABI_FIELD(CUlaunchConfig, sharedMemBytes), ABI_FIELD(CUlaunchConfig, hStream),
        ABI_FIELD(CUlaunchConfig, attrs), ABI_FIELD(CUlaunchConfig, numAttrs),
        ABI_FIELD(CUlaunchAttributeValue, clusterDim), ABI_FIELD(CUlaunchAttributeValue, priority),
        ABI_FIELD(CUstreamBatchMemOpParams, waitValue),
        ABI_FIELD(CUstreamBatchMemOpParams, flushRemoteWrites),
        ABI_FIELD(CUexecAffinityParam, param), ABI_FIELD(CUctxCreateParams, cigParams),
        ABI_FIELD_NOTE(CUdevResource, sm,
                       ABI_CHANGED_IN_13("13.x grew the SM record from 4 to 12 bytes")), ABI_FIELD(CUarrayMapInfo, subresource),
        ABI_FIELD(CUarrayMapInfo, memOperationType), ABI_FIELD(CUarrayMapInfo, memHandle),
        ABI_FIELD(CUarrayMapInfo, deviceBitMask), ABI_FIELD(CUarrayMapInfo, reserved)),
    abi_check::by_name);

// ---- Constants ---------------------------------------------------------------------------

class DriverConstant : public ::testing::TestWithParam<abi_check::Constant> {};

TEST_P(DriverConstant, HasTheVendorValue) { abi_check::expect_same_value(GetParam()); }

// The codes and constants the layer, the simulated device and the tests name.
INSTANTIATE_TEST_SUITE_P(
    Constants, DriverConstant,
    ::testing::Values(
        ABI_CONSTANT(CUDA_SUCCESS), ABI_CONSTANT(CUDA_ERROR_INVALID_VALUE),
        ABI_CONSTANT(CUDA_ERROR_OUT_OF_MEMORY), ABI_CONSTANT(CUDA_ERROR_NOT_INITIALIZED),
        ABI_CONSTANT(CUDA_ERROR_DEINITIALIZED), ABI_CONSTANT(CUDA_ERROR_NO_DEVICE),
        ABI_CONSTANT(CUDA_ERROR_INVALID_DEVICE), ABI_CONSTANT(CUDA_ERROR_INVALID_IMAGE),
        ABI_CONSTANT(CUDA_ERROR_INVALID_CONTEXT), ABI_CONSTANT(CUDA_ERROR_INVALID_PTX),
        ABI_CONSTANT(CUDA_ERROR_INVALID_SOURCE), ABI_CONSTANT(CUDA_ERROR_FILE_NOT_FOUND),
        ABI_CONSTANT(CUDA_ERROR_INVALID_HANDLE), ABI_CONSTANT(CUDA_ERROR_NOT_FOUND),
        ABI_CONSTANT(CUDA_ERROR_NOT_READY), ABI_CONSTANT(CUDA_ERROR_ILLEGAL_ADDRESS),
        ABI_CONSTANT(CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES), ABI_CONSTANT(CUDA_ERROR_LAUNCH_FAILED),
        ABI_CONSTANT(CUDA_ERROR_NOT_PERMITTED), ABI_CONSTANT(CUDA_ERROR_NOT_SUPPORTED),
        ABI_CONSTANT(CUDA_ERROR_STREAM_CAPTURE_UNSUPPORTED), ABI_CONSTANT(CUDA_ERROR_UNKNOWN),
        ABI_CONSTANT(CU_DEVICE_ATTRIBUTE_MAX_THREADS_PER_BLOCK),
        ABI_CONSTANT(CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT),
        ABI_CONSTANT(CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR),
        ABI_CONSTANT(CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR),
        ABI_CONSTANT(CU_DEVICE_ATTRIBUTE_MEMORY_POOLS_SUPPORTED),
        ABI_CONSTANT(CU_DEVICE_ATTRIBUTE_MAX_SHARED_MEMORY_PER_BLOCK_OPTIN),
        ABI_CONSTANT(CU_CTX_SCHED_BLOCKING_SYNC), ABI_CONSTANT(CU_CTX_MAP_HOST),
        ABI_CONSTANT(CU_STREAM_DEFAULT), ABI_CONSTANT(CU_STREAM_NON_BLOCKING),
        ABI_CONSTANT(CU_EVENT_DEFAULT), ABI_CONSTANT(CU_EVENT_BLOCKING_SYNC),
        ABI_CONSTANT(CU_EVENT_DISABLE_TIMING), ABI_CONSTANT(CU_MEM_ATTACH_GLOBAL),
        ABI_CONSTANT(CU_FUNC_ATTRIBUTE_MAX_THREADS_PER_BLOCK),
        ABI_CONSTANT(CU_FUNC_ATTRIBUTE_MAX_DYNAMIC_SHARED_SIZE_BYTES), ABI_CONSTANT(CU_FUNC_CACHE_PREFER_L1),
        ABI_CONSTANT(CU_JIT_ERROR_LOG_BUFFER), ABI_CONSTANT(CU_JIT_ERROR_LOG_BUFFER_SIZE_BYTES),
        ABI_CONSTANT(CU_JIT_INPUT_PTX), ABI_CONSTANT(CU_LIMIT_STACK_SIZE),
        ABI_CONSTANT(CU_STREAM_CAPTURE_MODE_GLOBAL), ABI_CONSTANT(CU_STREAM_CAPTURE_MODE_RELAXED),
        ABI_CONSTANT(CU_STREAM_CAPTURE_STATUS_ACTIVE),
        ABI_CONSTANT(CU_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD), ABI_CONSTANT(CU_MEM_LOCATION_TYPE_DEVICE),
        ABI_CONSTANT(CU_MEM_ADVISE_SET_READ_MOSTLY), ABI_CONSTANT(CU_MEMORYTYPE_DEVICE),
        ABI_CONSTANT(CU_MEM_ALLOCATION_TYPE_PINNED), ABI_CONSTANT(CU_MEM_ACCESS_FLAGS_PROT_READWRITE),
        ABI_CONSTANT(CU_LAUNCH_ATTRIBUTE_CLUSTER_DIMENSION), ABI_CONSTANT(CU_LAUNCH_ATTRIBUTE_PRIORITY),
        ABI_CONSTANT(CU_GRAPH_NODE_TYPE_KERNEL), ABI_CONSTANT(CUDA_GRAPH_INSTANTIATE_FLAG_AUTO_FREE_ON_LAUNCH),
        ABI_CONSTANT(CU_STREAM_MEM_OP_WAIT_VALUE_32)),
    abi_check::by_name);

}  // namespace
