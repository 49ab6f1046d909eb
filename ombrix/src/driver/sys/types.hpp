// Our declarations of the CUDA driver API's types, as the function list in
// functions.list uses them. They follow the published C ABI of CUDA 12.6 on 64-bit
// Linux: enumerations are int-sized integers, handles are pointers to incomplete
// structs, and every record that is passed by value, or that the layer or the
// simulated device reads, has its complete layout (checked by static_asserts here and
// against the vendor's header by the ABI test). Records that only ever travel by
// pointer and that nothing of ours looks inside are left incomplete on purpose.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ombrix/cuda_types.hpp"

namespace ombrix::driver::sys {

// Handles shared with the runtime API and the libraries (declared once, in ombrix).
using ombrix::CUcontext;
using ombrix::CUevent;
using ombrix::CUfunction;
using ombrix::CUgraph;
using ombrix::CUgraphExec;
using ombrix::CUgraphNode;
using ombrix::CUmodule;
using ombrix::CUstream;

// ---------------------------------------------------------------------------------
// Status code. Unsigned 32-bit; every published value is below 1000, and 1000 is the
// layer's own "ran out of fuel" code, which no driver function returns.
enum CUresult : std::uint32_t {
  // Success is zero, so a zero-initialised CUresult already reads as success. Code that has to
  // notice a call that never ran must start from some other value.
  CUDA_SUCCESS = 0,
  CUDA_ERROR_INVALID_VALUE = 1,
  CUDA_ERROR_OUT_OF_MEMORY = 2,
  CUDA_ERROR_NOT_INITIALIZED = 3,
  CUDA_ERROR_DEINITIALIZED = 4,
  CUDA_ERROR_PROFILER_DISABLED = 5,
  CUDA_ERROR_PROFILER_NOT_INITIALIZED = 6,
  CUDA_ERROR_PROFILER_ALREADY_STARTED = 7,
  CUDA_ERROR_PROFILER_ALREADY_STOPPED = 8,
  // The numbers jump here, and again at 100, 200, 300 and so on, because the codes are grouped by
  // subject. They arrive from the driver as bare integers, so each enumerator spells out its own
  // value: inserting or reordering a line then cannot shift the meaning of its neighbours.
  CUDA_ERROR_STUB_LIBRARY = 34,
  CUDA_ERROR_DEVICE_UNAVAILABLE = 46,
  CUDA_ERROR_NO_DEVICE = 100,
  CUDA_ERROR_INVALID_DEVICE = 101,
  CUDA_ERROR_DEVICE_NOT_LICENSED = 102,
  CUDA_ERROR_INVALID_IMAGE = 200,
  CUDA_ERROR_INVALID_CONTEXT = 201,
  CUDA_ERROR_CONTEXT_ALREADY_CURRENT = 202,
  CUDA_ERROR_MAP_FAILED = 205,
  CUDA_ERROR_UNMAP_FAILED = 206,
  CUDA_ERROR_ARRAY_IS_MAPPED = 207,
  CUDA_ERROR_ALREADY_MAPPED = 208,
  CUDA_ERROR_NO_BINARY_FOR_GPU = 209,
  CUDA_ERROR_ALREADY_ACQUIRED = 210,
  CUDA_ERROR_NOT_MAPPED = 211,
  CUDA_ERROR_NOT_MAPPED_AS_ARRAY = 212,
  CUDA_ERROR_NOT_MAPPED_AS_POINTER = 213,
  CUDA_ERROR_ECC_UNCORRECTABLE = 214,
  CUDA_ERROR_UNSUPPORTED_LIMIT = 215,
  CUDA_ERROR_CONTEXT_ALREADY_IN_USE = 216,
  CUDA_ERROR_PEER_ACCESS_UNSUPPORTED = 217,
  CUDA_ERROR_INVALID_PTX = 218,
  CUDA_ERROR_INVALID_GRAPHICS_CONTEXT = 219,
  CUDA_ERROR_NVLINK_UNCORRECTABLE = 220,
  CUDA_ERROR_JIT_COMPILER_NOT_FOUND = 221,
  CUDA_ERROR_UNSUPPORTED_PTX_VERSION = 222,
  CUDA_ERROR_JIT_COMPILATION_DISABLED = 223,
  CUDA_ERROR_UNSUPPORTED_EXEC_AFFINITY = 224,
  CUDA_ERROR_UNSUPPORTED_DEVSIDE_SYNC = 225,
  CUDA_ERROR_INVALID_SOURCE = 300,
  CUDA_ERROR_FILE_NOT_FOUND = 301,
  CUDA_ERROR_SHARED_OBJECT_SYMBOL_NOT_FOUND = 302,
  CUDA_ERROR_SHARED_OBJECT_INIT_FAILED = 303,
  CUDA_ERROR_OPERATING_SYSTEM = 304,
  CUDA_ERROR_INVALID_HANDLE = 400,
  CUDA_ERROR_ILLEGAL_STATE = 401,
  CUDA_ERROR_LOSSY_QUERY = 402,
  CUDA_ERROR_NOT_FOUND = 500,
  // This is the answer of a query on a stream or event whose work is still running. It is a normal
  // outcome of polling, so callers have to tell it apart from the real failures around it.
  CUDA_ERROR_NOT_READY = 600,
  // Faults of a running kernel, such as this one, are found asynchronously. They may therefore be
  // reported by a later call that has nothing to do with the launch, and the context generally
  // stays unusable afterwards.
  CUDA_ERROR_ILLEGAL_ADDRESS = 700,
  CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES = 701,
  CUDA_ERROR_LAUNCH_TIMEOUT = 702,
  CUDA_ERROR_LAUNCH_INCOMPATIBLE_TEXTURING = 703,
  CUDA_ERROR_PEER_ACCESS_ALREADY_ENABLED = 704,
  CUDA_ERROR_PEER_ACCESS_NOT_ENABLED = 705,
  CUDA_ERROR_PRIMARY_CONTEXT_ACTIVE = 708,
  CUDA_ERROR_CONTEXT_IS_DESTROYED = 709,
  CUDA_ERROR_ASSERT = 710,
  CUDA_ERROR_TOO_MANY_PEERS = 711,
  CUDA_ERROR_HOST_MEMORY_ALREADY_REGISTERED = 712,
  CUDA_ERROR_HOST_MEMORY_NOT_REGISTERED = 713,
  CUDA_ERROR_HARDWARE_STACK_ERROR = 714,
  CUDA_ERROR_ILLEGAL_INSTRUCTION = 715,
  CUDA_ERROR_MISALIGNED_ADDRESS = 716,
  CUDA_ERROR_INVALID_ADDRESS_SPACE = 717,
  CUDA_ERROR_INVALID_PC = 718,
  CUDA_ERROR_LAUNCH_FAILED = 719,
  CUDA_ERROR_COOPERATIVE_LAUNCH_TOO_LARGE = 720,
  CUDA_ERROR_NOT_PERMITTED = 800,
  CUDA_ERROR_NOT_SUPPORTED = 801,
  CUDA_ERROR_SYSTEM_NOT_READY = 802,
  CUDA_ERROR_SYSTEM_DRIVER_MISMATCH = 803,
  CUDA_ERROR_COMPAT_NOT_SUPPORTED_ON_DEVICE = 804,
  CUDA_ERROR_MPS_CONNECTION_FAILED = 805,
  CUDA_ERROR_MPS_RPC_FAILURE = 806,
  CUDA_ERROR_MPS_SERVER_NOT_READY = 807,
  CUDA_ERROR_MPS_MAX_CLIENTS_REACHED = 808,
  CUDA_ERROR_MPS_MAX_CONNECTIONS_REACHED = 809,
  CUDA_ERROR_MPS_CLIENT_TERMINATED = 810,
  CUDA_ERROR_CDP_NOT_SUPPORTED = 811,
  CUDA_ERROR_CDP_VERSION_MISMATCH = 812,
  // The 900 to 908 codes up to the timeout concern stream capture into a graph: work, events or
  // threads used in a way the capture cannot represent.
  CUDA_ERROR_STREAM_CAPTURE_UNSUPPORTED = 900,
  CUDA_ERROR_STREAM_CAPTURE_INVALIDATED = 901,
  CUDA_ERROR_STREAM_CAPTURE_MERGE = 902,
  CUDA_ERROR_STREAM_CAPTURE_UNMATCHED = 903,
  CUDA_ERROR_STREAM_CAPTURE_UNJOINED = 904,
  CUDA_ERROR_STREAM_CAPTURE_ISOLATION = 905,
  CUDA_ERROR_STREAM_CAPTURE_IMPLICIT = 906,
  CUDA_ERROR_CAPTURED_EVENT = 907,
  CUDA_ERROR_STREAM_CAPTURE_WRONG_THREAD = 908,
  CUDA_ERROR_TIMEOUT = 909,
  CUDA_ERROR_GRAPH_EXEC_UPDATE_FAILURE = 910,
  CUDA_ERROR_EXTERNAL_DEVICE = 911,
  CUDA_ERROR_INVALID_CLUSTER_SIZE = 912,
  CUDA_ERROR_FUNCTION_NOT_LOADED = 913,
  CUDA_ERROR_INVALID_RESOURCE_TYPE = 914,
  CUDA_ERROR_INVALID_RESOURCE_CONFIGURATION = 915,
  CUDA_ERROR_UNKNOWN = 999,
  // One above the last published code, so a range check that stops at 999 leaves it out. It is
  // also the sole enumerator without the CUDA_ prefix.
  NUVO_ERROR_OUT_OF_FUEL = 1000,
};
// The fixed underlying type settles this size. It also makes a number that has no enumerator a
// valid CUresult value, so a switch over driver results still needs a default branch.
static_assert(sizeof(CUresult) == 4);

// ---------------------------------------------------------------------------------
// Scalars.
using cuuint32_t = std::uint32_t;
using cuuint64_t = std::uint64_t;
using CUdevice = int;
using CUdeviceptr = std::uint64_t;  // a device address is 64 bits wide on 64-bit hosts
using CUmemGenericAllocationHandle = std::uint64_t;
using CUtexObject = std::uint64_t;
using CUsurfObject = std::uint64_t;
using CUgraphConditionalHandle = cuuint64_t;
// Device addresses are integers and not pointers, so host code cannot dereference one by mistake.
// The same integer type also serves allocation handles and texture and surface objects, so the
// compiler will not catch one of those passed in place of an address.
static_assert(sizeof(CUdeviceptr) == 8);

// ---------------------------------------------------------------------------------
// Opaque handles that only the driver uses.
struct CUarray_st;
// Each tag below is declared and never defined here. Pointers to different tags are unrelated
// types, so passing an array handle where a texture reference is wanted fails to compile, and so
// does dereferencing a handle.
struct CUmipmappedArray_st;
struct CUtexref_st;
struct CUsurfref_st;
struct CUgraphicsResource_st;
struct CUextMemory_st;
struct CUextSemaphore_st;
struct CUmemPoolHandle_st;
struct CUuserObject_st;
struct CUlinkState_st;
struct CUlib_st;
struct CUkern_st;
struct CUgreenCtx_st;
struct CUdevResourceDesc_st;
struct CUasyncCallbackEntry_st;
using CUarray = CUarray_st*;
using CUmipmappedArray = CUmipmappedArray_st*;
using CUtexref = CUtexref_st*;
using CUsurfref = CUsurfref_st*;
using CUgraphicsResource = CUgraphicsResource_st*;
using CUexternalMemory = CUextMemory_st*;
using CUexternalSemaphore = CUextSemaphore_st*;
using CUmemoryPool = CUmemPoolHandle_st*;
using CUuserObject = CUuserObject_st*;
using CUlinkState = CUlinkState_st*;
using CUlibrary = CUlib_st*;
using CUkernel = CUkern_st*;
using CUgreenCtx = CUgreenCtx_st*;
using CUdevResourceDesc = CUdevResourceDesc_st*;
using CUasyncCallbackHandle = CUasyncCallbackEntry_st*;

// ---------------------------------------------------------------------------------
// Enumerations with the constants our code names. C enumerations are int-sized.
using CUctx_flags = int;
// The scheduling choice is a field in the low three bits, with zero standing for automatic. It
// cannot be tested with a single AND: mask with CU_CTX_SCHED_MASK and compare. For flags 12, 12 &
// 7 gives 4, blocking sync, and the remaining 8 is the map-host bit.
inline constexpr CUctx_flags CU_CTX_SCHED_AUTO = 0;
inline constexpr CUctx_flags CU_CTX_SCHED_SPIN = 1;
inline constexpr CUctx_flags CU_CTX_SCHED_YIELD = 2;
inline constexpr CUctx_flags CU_CTX_SCHED_BLOCKING_SYNC = 4;
// Second name for the value 4. A switch that lists both names has a duplicate case and does not
// compile.
inline constexpr CUctx_flags CU_CTX_BLOCKING_SYNC = 4;
inline constexpr CUctx_flags CU_CTX_SCHED_MASK = 7;
inline constexpr CUctx_flags CU_CTX_MAP_HOST = 8;
inline constexpr CUctx_flags CU_CTX_LMEM_RESIZE_TO_MAX = 16;
inline constexpr CUctx_flags CU_CTX_COREDUMP_ENABLE = 32;
inline constexpr CUctx_flags CU_CTX_USER_COREDUMP_ENABLE = 64;
inline constexpr CUctx_flags CU_CTX_SYNC_MEMOPS = 128;
// Union of the bits above: 7 + 8 + 16 + 32 + 64 + 128 = 255. A flag word with a bit outside this
// mask, such as 256, carries something this list does not name.
inline constexpr CUctx_flags CU_CTX_FLAGS_MASK = 255;

using CUstream_flags = int;
inline constexpr CUstream_flags CU_STREAM_DEFAULT = 0;
// Non-blocking refers to the implicit ordering against the context's default stream, which such a
// stream does not take part in. It says nothing about whether calls on the stream make the host
// wait.
inline constexpr CUstream_flags CU_STREAM_NON_BLOCKING = 1;

using CUevent_flags = int;
inline constexpr CUevent_flags CU_EVENT_DEFAULT = 0;
inline constexpr CUevent_flags CU_EVENT_BLOCKING_SYNC = 1;
inline constexpr CUevent_flags CU_EVENT_DISABLE_TIMING = 2;
// An event shared between processes cannot carry timing, so this bit has to be combined with
// CU_EVENT_DISABLE_TIMING: 4 | 2 = 6.
inline constexpr CUevent_flags CU_EVENT_INTERPROCESS = 4;

using CUevent_record_flags = int;
// The record flags and the wait flags below use the same numbers, 0 and 1, and both aliases are
// plain int. The compiler therefore accepts one in place of the other.
inline constexpr CUevent_record_flags CU_EVENT_RECORD_DEFAULT = 0;
inline constexpr CUevent_record_flags CU_EVENT_RECORD_EXTERNAL = 1;

using CUevent_wait_flags = int;
inline constexpr CUevent_wait_flags CU_EVENT_WAIT_DEFAULT = 0;
inline constexpr CUevent_wait_flags CU_EVENT_WAIT_EXTERNAL = 1;

using CUmemAttach_flags = int;
// Single bits with no named zero value, so a managed allocation has to state who may reach it.
// GLOBAL opens it to streams on any device, HOST starts with host access, and SINGLE ties it to
// one associated stream.
inline constexpr CUmemAttach_flags CU_MEM_ATTACH_GLOBAL = 1;
inline constexpr CUmemAttach_flags CU_MEM_ATTACH_HOST = 2;
inline constexpr CUmemAttach_flags CU_MEM_ATTACH_SINGLE = 4;

using CUoccupancy_flags = int;
inline constexpr CUoccupancy_flags CU_OCCUPANCY_DEFAULT = 0;
inline constexpr CUoccupancy_flags CU_OCCUPANCY_DISABLE_CACHING_OVERRIDE = 1;

using CUdevice_attribute = int;
// These are keys for the device attribute query, not the limits themselves. Because the alias is a
// plain int, a key that has no name here can still be passed as a number.
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAX_THREADS_PER_BLOCK = 1;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAX_BLOCK_DIM_X = 2;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAX_BLOCK_DIM_Y = 3;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAX_BLOCK_DIM_Z = 4;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAX_GRID_DIM_X = 5;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAX_GRID_DIM_Y = 6;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAX_GRID_DIM_Z = 7;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAX_SHARED_MEMORY_PER_BLOCK = 8;
// Another name for key 8, the same query as the line above. Key 12 is doubled in the same way
// further down.
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_SHARED_MEMORY_PER_BLOCK = 8;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_TOTAL_CONSTANT_MEMORY = 9;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_WARP_SIZE = 10;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAX_PITCH = 11;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAX_REGISTERS_PER_BLOCK = 12;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_REGISTERS_PER_BLOCK = 12;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_CLOCK_RATE = 13;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_TEXTURE_ALIGNMENT = 14;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_GPU_OVERLAP = 15;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT = 16;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_KERNEL_EXEC_TIMEOUT = 17;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_INTEGRATED = 18;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_CAN_MAP_HOST_MEMORY = 19;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_COMPUTE_MODE = 20;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_TEXTURE1D_WIDTH = 21;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_TEXTURE2D_WIDTH = 22;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_TEXTURE2D_HEIGHT = 23;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_TEXTURE3D_WIDTH = 24;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_TEXTURE3D_HEIGHT = 25;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_TEXTURE3D_DEPTH = 26;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_TEXTURE2D_LAYERED_WIDTH = 27;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_TEXTURE2D_LAYERED_HEIGHT = 28;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_TEXTURE2D_LAYERED_LAYERS = 29;
// The ARRAY spellings repeat keys 27, 28 and 29 of the LAYERED ones just above. A table from key
// to name can hold one of the two, and a switch cannot list both.
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_TEXTURE2D_ARRAY_WIDTH = 27;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_TEXTURE2D_ARRAY_HEIGHT = 28;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_TEXTURE2D_ARRAY_NUMSLICES = 29;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_SURFACE_ALIGNMENT = 30;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_CONCURRENT_KERNELS = 31;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_ECC_ENABLED = 32;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_PCI_BUS_ID = 33;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_PCI_DEVICE_ID = 34;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_TCC_DRIVER = 35;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MEMORY_CLOCK_RATE = 36;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_GLOBAL_MEMORY_BUS_WIDTH = 37;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_L2_CACHE_SIZE = 38;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAX_THREADS_PER_MULTIPROCESSOR = 39;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_ASYNC_ENGINE_COUNT = 40;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_UNIFIED_ADDRESSING = 41;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_TEXTURE1D_LAYERED_WIDTH = 42;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_TEXTURE1D_LAYERED_LAYERS = 43;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_CAN_TEX2D_GATHER = 44;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_TEXTURE2D_GATHER_WIDTH = 45;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_TEXTURE2D_GATHER_HEIGHT = 46;
// Keys 47 to 49 describe a second permitted shape for 3D textures, beside the one given by keys 24
// to 26. The three extents belong together, so a size has to be checked against one set or the
// other and not against a mix.
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_TEXTURE3D_WIDTH_ALTERNATE = 47;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_TEXTURE3D_HEIGHT_ALTERNATE = 48;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_TEXTURE3D_DEPTH_ALTERNATE = 49;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_PCI_DOMAIN_ID = 50;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_TEXTURE_PITCH_ALIGNMENT = 51;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_TEXTURECUBEMAP_WIDTH = 52;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_TEXTURECUBEMAP_LAYERED_WIDTH = 53;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_TEXTURECUBEMAP_LAYERED_LAYERS = 54;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_SURFACE1D_WIDTH = 55;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_SURFACE2D_WIDTH = 56;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_SURFACE2D_HEIGHT = 57;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_SURFACE3D_WIDTH = 58;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_SURFACE3D_HEIGHT = 59;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_SURFACE3D_DEPTH = 60;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_SURFACE1D_LAYERED_WIDTH = 61;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_SURFACE1D_LAYERED_LAYERS = 62;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_SURFACE2D_LAYERED_WIDTH = 63;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_SURFACE2D_LAYERED_HEIGHT = 64;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_SURFACE2D_LAYERED_LAYERS = 65;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_SURFACECUBEMAP_WIDTH = 66;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_SURFACECUBEMAP_LAYERED_WIDTH = 67;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_SURFACECUBEMAP_LAYERED_LAYERS = 68;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_TEXTURE1D_LINEAR_WIDTH = 69;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_TEXTURE2D_LINEAR_WIDTH = 70;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_TEXTURE2D_LINEAR_HEIGHT = 71;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_TEXTURE2D_LINEAR_PITCH = 72;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_TEXTURE2D_MIPMAPPED_WIDTH = 73;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_TEXTURE2D_MIPMAPPED_HEIGHT = 74;
// Major and minor are two queries that form one version: 8 from key 75 and 6 from key 76 mean
// capability 8.6. Compare the major first and the minor only when the majors are equal.
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR = 75;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR = 76;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAXIMUM_TEXTURE1D_MIPMAPPED_WIDTH = 77;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_STREAM_PRIORITIES_SUPPORTED = 78;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_GLOBAL_L1_CACHE_SUPPORTED = 79;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_LOCAL_L1_CACHE_SUPPORTED = 80;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAX_SHARED_MEMORY_PER_MULTIPROCESSOR = 81;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAX_REGISTERS_PER_MULTIPROCESSOR = 82;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MANAGED_MEMORY = 83;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MULTI_GPU_BOARD = 84;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MULTI_GPU_BOARD_GROUP_ID = 85;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_HOST_NATIVE_ATOMIC_SUPPORTED = 86;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_SINGLE_TO_DOUBLE_PRECISION_PERF_RATIO = 87;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_PAGEABLE_MEMORY_ACCESS = 88;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_CONCURRENT_MANAGED_ACCESS = 89;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_COMPUTE_PREEMPTION_SUPPORTED = 90;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_CAN_USE_HOST_POINTER_FOR_REGISTERED_MEM = 91;
// The _V1 keys 92 to 94 are separate queries from the unsuffixed ones at 122 and 123. Support
// reported under one key says nothing about the other, so ask for the one that matches the stream
// memory operations being called.
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_CAN_USE_STREAM_MEM_OPS_V1 = 92;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_CAN_USE_64_BIT_STREAM_MEM_OPS_V1 = 93;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_CAN_USE_STREAM_WAIT_VALUE_NOR_V1 = 94;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_COOPERATIVE_LAUNCH = 95;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_COOPERATIVE_MULTI_DEVICE_LAUNCH = 96;
// Larger than the plain per-block limit of key 8 on devices that support it, but a kernel gets the
// extra shared memory only after it has opted in.
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAX_SHARED_MEMORY_PER_BLOCK_OPTIN = 97;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_CAN_FLUSH_REMOTE_WRITES = 98;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_HOST_REGISTER_SUPPORTED = 99;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_PAGEABLE_MEMORY_ACCESS_USES_HOST_PAGE_TABLES = 100;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_DIRECT_MANAGED_MEM_ACCESS_FROM_HOST = 101;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_VIRTUAL_ADDRESS_MANAGEMENT_SUPPORTED = 102;
// Shares key 102 with the VIRTUAL_ADDRESS spelling above, so both names ask the same question.
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_VIRTUAL_MEMORY_MANAGEMENT_SUPPORTED = 102;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_HANDLE_TYPE_POSIX_FILE_DESCRIPTOR_SUPPORTED = 103;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_HANDLE_TYPE_WIN32_HANDLE_SUPPORTED = 104;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_HANDLE_TYPE_WIN32_KMT_HANDLE_SUPPORTED = 105;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAX_BLOCKS_PER_MULTIPROCESSOR = 106;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_GENERIC_COMPRESSION_SUPPORTED = 107;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAX_PERSISTING_L2_CACHE_SIZE = 108;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAX_ACCESS_POLICY_WINDOW_SIZE = 109;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_GPU_DIRECT_RDMA_WITH_CUDA_VMM_SUPPORTED = 110;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_RESERVED_SHARED_MEMORY_PER_BLOCK = 111;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_SPARSE_CUDA_ARRAY_SUPPORTED = 112;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_READ_ONLY_HOST_REGISTER_SUPPORTED = 113;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_TIMELINE_SEMAPHORE_INTEROP_SUPPORTED = 114;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MEMORY_POOLS_SUPPORTED = 115;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_GPU_DIRECT_RDMA_SUPPORTED = 116;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_GPU_DIRECT_RDMA_FLUSH_WRITES_OPTIONS = 117;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_GPU_DIRECT_RDMA_WRITES_ORDERING = 118;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MEMPOOL_SUPPORTED_HANDLE_TYPES = 119;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_CLUSTER_LAUNCH = 120;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_DEFERRED_MAPPING_CUDA_ARRAY_SUPPORTED = 121;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_CAN_USE_64_BIT_STREAM_MEM_OPS = 122;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_CAN_USE_STREAM_WAIT_VALUE_NOR = 123;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_DMA_BUF_SUPPORTED = 124;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_IPC_EVENT_SUPPORTED = 125;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MEM_SYNC_DOMAIN_COUNT = 126;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_TENSOR_MAP_ACCESS_SUPPORTED = 127;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_HANDLE_TYPE_FABRIC_SUPPORTED = 128;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_UNIFIED_FUNCTION_POINTERS = 129;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_NUMA_CONFIG = 130;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_NUMA_ID = 131;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MULTICAST_SUPPORTED = 132;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MPS_ENABLED = 133;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_HOST_NUMA_ID = 134;
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_D3D12_CIG_SUPPORTED = 135;
// End marker, one past the last key, and not a query. Keys start at 1 and run without a gap, so a
// loop over the named ones goes from 1 while the key is below 136.
inline constexpr CUdevice_attribute CU_DEVICE_ATTRIBUTE_MAX = 136;

using CUpointer_attribute = int;
// The attribute decides what the driver writes through the caller's untyped result pointer: a
// context handle for this one, an address for the device pointer, an integer for the memory type.
// The buffer has to match the attribute, since the call cannot check its size.
inline constexpr CUpointer_attribute CU_POINTER_ATTRIBUTE_CONTEXT = 1;
inline constexpr CUpointer_attribute CU_POINTER_ATTRIBUTE_MEMORY_TYPE = 2;
inline constexpr CUpointer_attribute CU_POINTER_ATTRIBUTE_DEVICE_POINTER = 3;
inline constexpr CUpointer_attribute CU_POINTER_ATTRIBUTE_HOST_POINTER = 4;
inline constexpr CUpointer_attribute CU_POINTER_ATTRIBUTE_P2P_TOKENS = 5;
inline constexpr CUpointer_attribute CU_POINTER_ATTRIBUTE_SYNC_MEMOPS = 6;
inline constexpr CUpointer_attribute CU_POINTER_ATTRIBUTE_BUFFER_ID = 7;
inline constexpr CUpointer_attribute CU_POINTER_ATTRIBUTE_IS_MANAGED = 8;
inline constexpr CUpointer_attribute CU_POINTER_ATTRIBUTE_DEVICE_ORDINAL = 9;
inline constexpr CUpointer_attribute CU_POINTER_ATTRIBUTE_IS_LEGACY_CUDA_IPC_CAPABLE = 10;
inline constexpr CUpointer_attribute CU_POINTER_ATTRIBUTE_RANGE_START_ADDR = 11;
inline constexpr CUpointer_attribute CU_POINTER_ATTRIBUTE_RANGE_SIZE = 12;
inline constexpr CUpointer_attribute CU_POINTER_ATTRIBUTE_MAPPED = 13;
inline constexpr CUpointer_attribute CU_POINTER_ATTRIBUTE_ALLOWED_HANDLE_TYPES = 14;
inline constexpr CUpointer_attribute CU_POINTER_ATTRIBUTE_IS_GPU_DIRECT_RDMA_CAPABLE = 15;
inline constexpr CUpointer_attribute CU_POINTER_ATTRIBUTE_ACCESS_FLAGS = 16;
inline constexpr CUpointer_attribute CU_POINTER_ATTRIBUTE_MEMPOOL_HANDLE = 17;
inline constexpr CUpointer_attribute CU_POINTER_ATTRIBUTE_MAPPING_SIZE = 18;
inline constexpr CUpointer_attribute CU_POINTER_ATTRIBUTE_MAPPING_BASE_ADDR = 19;
inline constexpr CUpointer_attribute CU_POINTER_ATTRIBUTE_MEMORY_BLOCK_ID = 20;

using CUfunction_attribute = int;
// Function attributes start at 0, unlike the device attributes. Both aliases are int, so mixing
// them compiles: the device key for threads per block is 1, and here 1 means shared size in bytes.
inline constexpr CUfunction_attribute CU_FUNC_ATTRIBUTE_MAX_THREADS_PER_BLOCK = 0;
inline constexpr CUfunction_attribute CU_FUNC_ATTRIBUTE_SHARED_SIZE_BYTES = 1;
inline constexpr CUfunction_attribute CU_FUNC_ATTRIBUTE_CONST_SIZE_BYTES = 2;
inline constexpr CUfunction_attribute CU_FUNC_ATTRIBUTE_LOCAL_SIZE_BYTES = 3;
inline constexpr CUfunction_attribute CU_FUNC_ATTRIBUTE_NUM_REGS = 4;
inline constexpr CUfunction_attribute CU_FUNC_ATTRIBUTE_PTX_VERSION = 5;
inline constexpr CUfunction_attribute CU_FUNC_ATTRIBUTE_BINARY_VERSION = 6;
inline constexpr CUfunction_attribute CU_FUNC_ATTRIBUTE_CACHE_MODE_CA = 7;
inline constexpr CUfunction_attribute CU_FUNC_ATTRIBUTE_MAX_DYNAMIC_SHARED_SIZE_BYTES = 8;
inline constexpr CUfunction_attribute CU_FUNC_ATTRIBUTE_PREFERRED_SHARED_MEMORY_CARVEOUT = 9;
inline constexpr CUfunction_attribute CU_FUNC_ATTRIBUTE_CLUSTER_SIZE_MUST_BE_SET = 10;
inline constexpr CUfunction_attribute CU_FUNC_ATTRIBUTE_REQUIRED_CLUSTER_WIDTH = 11;
inline constexpr CUfunction_attribute CU_FUNC_ATTRIBUTE_REQUIRED_CLUSTER_HEIGHT = 12;
inline constexpr CUfunction_attribute CU_FUNC_ATTRIBUTE_REQUIRED_CLUSTER_DEPTH = 13;
inline constexpr CUfunction_attribute CU_FUNC_ATTRIBUTE_NON_PORTABLE_CLUSTER_SIZE_ALLOWED = 14;
inline constexpr CUfunction_attribute CU_FUNC_ATTRIBUTE_CLUSTER_SCHEDULING_POLICY_PREFERENCE = 15;
// End marker: valid function attributes are 0 to 15.
inline constexpr CUfunction_attribute CU_FUNC_ATTRIBUTE_MAX = 16;

using CUfunc_cache = int;
// Four alternatives, not bits to combine, even though 1 | 2 happens to give the value of
// PREFER_EQUAL.
inline constexpr CUfunc_cache CU_FUNC_CACHE_PREFER_NONE = 0;
inline constexpr CUfunc_cache CU_FUNC_CACHE_PREFER_SHARED = 1;
inline constexpr CUfunc_cache CU_FUNC_CACHE_PREFER_L1 = 2;
inline constexpr CUfunc_cache CU_FUNC_CACHE_PREFER_EQUAL = 3;

using CUsharedconfig = int;
// Selectors, not byte counts: a four-byte bank is 1 and an eight-byte bank is 2.
inline constexpr CUsharedconfig CU_SHARED_MEM_CONFIG_DEFAULT_BANK_SIZE = 0;
inline constexpr CUsharedconfig CU_SHARED_MEM_CONFIG_FOUR_BYTE_BANK_SIZE = 1;
inline constexpr CUsharedconfig CU_SHARED_MEM_CONFIG_EIGHT_BYTE_BANK_SIZE = 2;

using CUmemorytype = int;
// No memory type is 0, so a zeroed copy record has not chosen a side yet. The type tells the
// driver which of the host, device and array fields of CUDA_MEMCPY2D or CUDA_MEMCPY3D to read.
inline constexpr CUmemorytype CU_MEMORYTYPE_HOST = 1;
inline constexpr CUmemorytype CU_MEMORYTYPE_DEVICE = 2;
inline constexpr CUmemorytype CU_MEMORYTYPE_ARRAY = 3;
// With the unified type the address goes into the device field of the copy record even if it
// points to host memory, and the driver works out where it lives.
inline constexpr CUmemorytype CU_MEMORYTYPE_UNIFIED = 4;

using CUmem_advise = int;
// The advice comes in pairs in which the undoing value is one higher than the setting one: 1 and
// 2, 3 and 4, 5 and 6.
inline constexpr CUmem_advise CU_MEM_ADVISE_SET_READ_MOSTLY = 1;
inline constexpr CUmem_advise CU_MEM_ADVISE_UNSET_READ_MOSTLY = 2;
inline constexpr CUmem_advise CU_MEM_ADVISE_SET_PREFERRED_LOCATION = 3;
inline constexpr CUmem_advise CU_MEM_ADVISE_UNSET_PREFERRED_LOCATION = 4;
inline constexpr CUmem_advise CU_MEM_ADVISE_SET_ACCESSED_BY = 5;
inline constexpr CUmem_advise CU_MEM_ADVISE_UNSET_ACCESSED_BY = 6;

using CUjit_option = int;
// JIT options travel as two parallel arrays, the ids and their values, with each value stored in a
// void pointer. A small integer is cast into the pointer itself, while a buffer option holds the
// buffer's address.
inline constexpr CUjit_option CU_JIT_MAX_REGISTERS = 0;
inline constexpr CUjit_option CU_JIT_THREADS_PER_BLOCK = 1;
inline constexpr CUjit_option CU_JIT_WALL_TIME = 2;
inline constexpr CUjit_option CU_JIT_INFO_LOG_BUFFER = 3;
// Works in both directions: on entry the value is the capacity of the log buffer, and on return it
// holds how much was written. The option value array must therefore be writable and be read again
// after the call. The error log size below behaves alike.
inline constexpr CUjit_option CU_JIT_INFO_LOG_BUFFER_SIZE_BYTES = 4;
inline constexpr CUjit_option CU_JIT_ERROR_LOG_BUFFER = 5;
inline constexpr CUjit_option CU_JIT_ERROR_LOG_BUFFER_SIZE_BYTES = 6;
inline constexpr CUjit_option CU_JIT_OPTIMIZATION_LEVEL = 7;
inline constexpr CUjit_option CU_JIT_TARGET_FROM_CUCONTEXT = 8;
inline constexpr CUjit_option CU_JIT_TARGET = 9;
inline constexpr CUjit_option CU_JIT_FALLBACK_STRATEGY = 10;
inline constexpr CUjit_option CU_JIT_GENERATE_DEBUG_INFO = 11;
inline constexpr CUjit_option CU_JIT_LOG_VERBOSE = 12;
inline constexpr CUjit_option CU_JIT_GENERATE_LINE_INFO = 13;
inline constexpr CUjit_option CU_JIT_CACHE_MODE = 14;
inline constexpr CUjit_option CU_JIT_NEW_SM3X_OPT = 15;
inline constexpr CUjit_option CU_JIT_FAST_COMPILE = 16;
// Options 17, 18 and 19 form one set: an array of names, an array of addresses, and the length
// that both arrays share.
inline constexpr CUjit_option CU_JIT_GLOBAL_SYMBOL_NAMES = 17;
inline constexpr CUjit_option CU_JIT_GLOBAL_SYMBOL_ADDRESSES = 18;
inline constexpr CUjit_option CU_JIT_GLOBAL_SYMBOL_COUNT = 19;
inline constexpr CUjit_option CU_JIT_LTO = 20;
inline constexpr CUjit_option CU_JIT_FTZ = 21;
inline constexpr CUjit_option CU_JIT_PREC_DIV = 22;
inline constexpr CUjit_option CU_JIT_PREC_SQRT = 23;
inline constexpr CUjit_option CU_JIT_FMA = 24;
inline constexpr CUjit_option CU_JIT_REFERENCED_KERNEL_NAMES = 25;
inline constexpr CUjit_option CU_JIT_REFERENCED_KERNEL_COUNT = 26;
inline constexpr CUjit_option CU_JIT_REFERENCED_VARIABLE_NAMES = 27;
inline constexpr CUjit_option CU_JIT_REFERENCED_VARIABLE_COUNT = 28;
inline constexpr CUjit_option CU_JIT_OPTIMIZE_UNUSED_DEVICE_VARIABLES = 29;
inline constexpr CUjit_option CU_JIT_POSITION_INDEPENDENT_CODE = 30;
inline constexpr CUjit_option CU_JIT_MIN_CTA_PER_SM = 31;
inline constexpr CUjit_option CU_JIT_MAX_THREADS_PER_BLOCK = 32;
inline constexpr CUjit_option CU_JIT_OVERRIDE_DIRECTIVE_VALUES = 33;
// Number of options, one past the last id 33, and not an option itself.
inline constexpr CUjit_option CU_JIT_NUM_OPTIONS = 34;

using CUjitInputType = int;
// Says how the linker is to read the bytes it is given. PTX is text that still has to be compiled,
// whereas a cubin is already built for a particular architecture.
inline constexpr CUjitInputType CU_JIT_INPUT_CUBIN = 0;
inline constexpr CUjitInputType CU_JIT_INPUT_PTX = 1;
inline constexpr CUjitInputType CU_JIT_INPUT_FATBINARY = 2;
inline constexpr CUjitInputType CU_JIT_INPUT_OBJECT = 3;
inline constexpr CUjitInputType CU_JIT_INPUT_LIBRARY = 4;
inline constexpr CUjitInputType CU_JIT_INPUT_NVVM = 5;
inline constexpr CUjitInputType CU_JIT_NUM_INPUT_TYPES = 6;

using CUlimit = int;
inline constexpr CUlimit CU_LIMIT_STACK_SIZE = 0;
inline constexpr CUlimit CU_LIMIT_PRINTF_FIFO_SIZE = 1;
inline constexpr CUlimit CU_LIMIT_MALLOC_HEAP_SIZE = 2;
inline constexpr CUlimit CU_LIMIT_DEV_RUNTIME_SYNC_DEPTH = 3;
inline constexpr CUlimit CU_LIMIT_DEV_RUNTIME_PENDING_LAUNCH_COUNT = 4;
inline constexpr CUlimit CU_LIMIT_MAX_L2_FETCH_GRANULARITY = 5;
inline constexpr CUlimit CU_LIMIT_PERSISTING_L2_CACHE_SIZE = 6;
inline constexpr CUlimit CU_LIMIT_SHMEM_SIZE = 7;
inline constexpr CUlimit CU_LIMIT_CIG_ENABLED = 8;
inline constexpr CUlimit CU_LIMIT_CIG_SHMEM_FALLBACK_ENABLED = 9;
// End marker: the limits are 0 to 9.
inline constexpr CUlimit CU_LIMIT_MAX = 10;

using CUgraphNodeType = int;
// The ids run from 0 to 13 without a gap and no count constant closes the list, so a table indexed
// by node type needs its own bound of 14.
inline constexpr CUgraphNodeType CU_GRAPH_NODE_TYPE_KERNEL = 0;
inline constexpr CUgraphNodeType CU_GRAPH_NODE_TYPE_MEMCPY = 1;
inline constexpr CUgraphNodeType CU_GRAPH_NODE_TYPE_MEMSET = 2;
inline constexpr CUgraphNodeType CU_GRAPH_NODE_TYPE_HOST = 3;
inline constexpr CUgraphNodeType CU_GRAPH_NODE_TYPE_GRAPH = 4;
inline constexpr CUgraphNodeType CU_GRAPH_NODE_TYPE_EMPTY = 5;
inline constexpr CUgraphNodeType CU_GRAPH_NODE_TYPE_WAIT_EVENT = 6;
inline constexpr CUgraphNodeType CU_GRAPH_NODE_TYPE_EVENT_RECORD = 7;
inline constexpr CUgraphNodeType CU_GRAPH_NODE_TYPE_EXT_SEMAS_SIGNAL = 8;
inline constexpr CUgraphNodeType CU_GRAPH_NODE_TYPE_EXT_SEMAS_WAIT = 9;
inline constexpr CUgraphNodeType CU_GRAPH_NODE_TYPE_MEM_ALLOC = 10;
inline constexpr CUgraphNodeType CU_GRAPH_NODE_TYPE_MEM_FREE = 11;
inline constexpr CUgraphNodeType CU_GRAPH_NODE_TYPE_BATCH_MEM_OP = 12;
inline constexpr CUgraphNodeType CU_GRAPH_NODE_TYPE_CONDITIONAL = 13;

using CUlaunchAttributeID = int;
// An entry with id 0 is skipped, so an attribute can be switched off in place without closing up
// the array. Any other id selects the member of CUlaunchAttributeValue to be read; id 4, for
// example, goes with clusterDim.
inline constexpr CUlaunchAttributeID CU_LAUNCH_ATTRIBUTE_IGNORE = 0;
inline constexpr CUlaunchAttributeID CU_LAUNCH_ATTRIBUTE_ACCESS_POLICY_WINDOW = 1;
inline constexpr CUlaunchAttributeID CU_LAUNCH_ATTRIBUTE_COOPERATIVE = 2;
inline constexpr CUlaunchAttributeID CU_LAUNCH_ATTRIBUTE_SYNCHRONIZATION_POLICY = 3;
inline constexpr CUlaunchAttributeID CU_LAUNCH_ATTRIBUTE_CLUSTER_DIMENSION = 4;
inline constexpr CUlaunchAttributeID CU_LAUNCH_ATTRIBUTE_CLUSTER_SCHEDULING_POLICY_PREFERENCE = 5;
inline constexpr CUlaunchAttributeID CU_LAUNCH_ATTRIBUTE_PROGRAMMATIC_STREAM_SERIALIZATION = 6;
inline constexpr CUlaunchAttributeID CU_LAUNCH_ATTRIBUTE_PROGRAMMATIC_EVENT = 7;
inline constexpr CUlaunchAttributeID CU_LAUNCH_ATTRIBUTE_PRIORITY = 8;
inline constexpr CUlaunchAttributeID CU_LAUNCH_ATTRIBUTE_MEM_SYNC_DOMAIN_MAP = 9;
inline constexpr CUlaunchAttributeID CU_LAUNCH_ATTRIBUTE_MEM_SYNC_DOMAIN = 10;
// The ids jump from 10 to 12, so they cannot be used as dense array indices without allowing for
// the hole.
inline constexpr CUlaunchAttributeID CU_LAUNCH_ATTRIBUTE_LAUNCH_COMPLETION_EVENT = 12;
inline constexpr CUlaunchAttributeID CU_LAUNCH_ATTRIBUTE_DEVICE_UPDATABLE_KERNEL_NODE = 13;
inline constexpr CUlaunchAttributeID CU_LAUNCH_ATTRIBUTE_PREFERRED_SHARED_MEMORY_CARVEOUT = 14;

using CUstreamCaptureStatus = int;
// Three states, not a yes or no. Testing for nonzero lumps an invalidated capture, which can no
// longer yield a graph, together with an active one.
inline constexpr CUstreamCaptureStatus CU_STREAM_CAPTURE_STATUS_NONE = 0;
inline constexpr CUstreamCaptureStatus CU_STREAM_CAPTURE_STATUS_ACTIVE = 1;
inline constexpr CUstreamCaptureStatus CU_STREAM_CAPTURE_STATUS_INVALIDATED = 2;

using CUstreamCaptureMode = int;
// The mode sets how strictly calls that are unsafe during a capture are refused. Zero is the
// strictest setting, which also covers other threads, and RELAXED at 2 refuses the least.
inline constexpr CUstreamCaptureMode CU_STREAM_CAPTURE_MODE_GLOBAL = 0;
inline constexpr CUstreamCaptureMode CU_STREAM_CAPTURE_MODE_THREAD_LOCAL = 1;
inline constexpr CUstreamCaptureMode CU_STREAM_CAPTURE_MODE_RELAXED = 2;

using CUexternalMemoryHandleType = int;
// Consecutive numbers starting at 1, one kind for each import. They are not bits, unlike the
// allocation handle types below, where 3 would mean two kinds together.
inline constexpr CUexternalMemoryHandleType CU_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD = 1;
inline constexpr CUexternalMemoryHandleType CU_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_WIN32 = 2;
inline constexpr CUexternalMemoryHandleType CU_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_WIN32_KMT = 3;
inline constexpr CUexternalMemoryHandleType CU_EXTERNAL_MEMORY_HANDLE_TYPE_D3D12_HEAP = 4;
inline constexpr CUexternalMemoryHandleType CU_EXTERNAL_MEMORY_HANDLE_TYPE_D3D12_RESOURCE = 5;
inline constexpr CUexternalMemoryHandleType CU_EXTERNAL_MEMORY_HANDLE_TYPE_D3D11_RESOURCE = 6;
inline constexpr CUexternalMemoryHandleType CU_EXTERNAL_MEMORY_HANDLE_TYPE_D3D11_RESOURCE_KMT = 7;
inline constexpr CUexternalMemoryHandleType CU_EXTERNAL_MEMORY_HANDLE_TYPE_NVSCIBUF = 8;

using CUmemAllocationHandleType = int;
// The kinds are single bits and may be combined into a mask: a descriptor and a fabric handle
// together are 1 | 8 = 9. NONE means that the allocation will not be exported.
inline constexpr CUmemAllocationHandleType CU_MEM_HANDLE_TYPE_NONE = 0;
inline constexpr CUmemAllocationHandleType CU_MEM_HANDLE_TYPE_POSIX_FILE_DESCRIPTOR = 1;
inline constexpr CUmemAllocationHandleType CU_MEM_HANDLE_TYPE_WIN32 = 2;
inline constexpr CUmemAllocationHandleType CU_MEM_HANDLE_TYPE_WIN32_KMT = 4;
inline constexpr CUmemAllocationHandleType CU_MEM_HANDLE_TYPE_FABRIC = 8;
// The largest int. In a C enumeration such an entry keeps the type 32 bits wide; here the alias is
// already int, so it is merely carried along. The other MAX entries with this value, one of them
// written in hexadecimal, are the same kind of marker and not usable choices.
inline constexpr CUmemAllocationHandleType CU_MEM_HANDLE_TYPE_MAX = 2147483647;

using CUmemAccess_flags = int;
inline constexpr CUmemAccess_flags CU_MEM_ACCESS_FLAGS_PROT_NONE = 0;
inline constexpr CUmemAccess_flags CU_MEM_ACCESS_FLAGS_PROT_READ = 1;
// Includes the read bit, since 3 = 1 + 2. The value 2 alone has no name, so there is no write-only
// access.
inline constexpr CUmemAccess_flags CU_MEM_ACCESS_FLAGS_PROT_READWRITE = 3;
inline constexpr CUmemAccess_flags CU_MEM_ACCESS_FLAGS_PROT_MAX = 0x7fffffff;

using CUmemLocationType = int;
// The type decides whether the id beside it in CUmemLocation counts. It is an ordinal for DEVICE
// and a node number for HOST_NUMA, while HOST and HOST_NUMA_CURRENT need no id. Zero is invalid,
// so a zeroed location names no place.
inline constexpr CUmemLocationType CU_MEM_LOCATION_TYPE_INVALID = 0;
inline constexpr CUmemLocationType CU_MEM_LOCATION_TYPE_DEVICE = 1;
inline constexpr CUmemLocationType CU_MEM_LOCATION_TYPE_HOST = 2;
inline constexpr CUmemLocationType CU_MEM_LOCATION_TYPE_HOST_NUMA = 3;
inline constexpr CUmemLocationType CU_MEM_LOCATION_TYPE_HOST_NUMA_CURRENT = 4;
inline constexpr CUmemLocationType CU_MEM_LOCATION_TYPE_MAX = 2147483647;

using CUmemAllocationType = int;
inline constexpr CUmemAllocationType CU_MEM_ALLOCATION_TYPE_INVALID = 0;
// The one usable kind of allocation in this list; its neighbours are the invalid value and the
// marker.
inline constexpr CUmemAllocationType CU_MEM_ALLOCATION_TYPE_PINNED = 1;
inline constexpr CUmemAllocationType CU_MEM_ALLOCATION_TYPE_MAX = 2147483647;

using CUarray_format = int;
// The number does not encode the element size. HALF is 16 and FLOAT is 32, which look like bit
// widths, but UNSIGNED_INT32 is 3, so sizes have to come from a lookup.
inline constexpr CUarray_format CU_AD_FORMAT_UNSIGNED_INT8 = 1;
inline constexpr CUarray_format CU_AD_FORMAT_UNSIGNED_INT16 = 2;
inline constexpr CUarray_format CU_AD_FORMAT_UNSIGNED_INT32 = 3;
inline constexpr CUarray_format CU_AD_FORMAT_SIGNED_INT8 = 8;
inline constexpr CUarray_format CU_AD_FORMAT_SIGNED_INT16 = 9;
inline constexpr CUarray_format CU_AD_FORMAT_SIGNED_INT32 = 10;
inline constexpr CUarray_format CU_AD_FORMAT_HALF = 16;
inline constexpr CUarray_format CU_AD_FORMAT_FLOAT = 32;
inline constexpr CUarray_format CU_AD_FORMAT_NV12 = 176;
// From here to 203 the channel count is part of the format, as X1, X2 or X4. The plain integer and
// float formats above leave it to the descriptor's NumChannels.
inline constexpr CUarray_format CU_AD_FORMAT_UNORM_INT8X1 = 192;
inline constexpr CUarray_format CU_AD_FORMAT_UNORM_INT8X2 = 193;
inline constexpr CUarray_format CU_AD_FORMAT_UNORM_INT8X4 = 194;
inline constexpr CUarray_format CU_AD_FORMAT_UNORM_INT16X1 = 195;
inline constexpr CUarray_format CU_AD_FORMAT_UNORM_INT16X2 = 196;
inline constexpr CUarray_format CU_AD_FORMAT_UNORM_INT16X4 = 197;
inline constexpr CUarray_format CU_AD_FORMAT_SNORM_INT8X1 = 198;
inline constexpr CUarray_format CU_AD_FORMAT_SNORM_INT8X2 = 199;
inline constexpr CUarray_format CU_AD_FORMAT_SNORM_INT8X4 = 200;
inline constexpr CUarray_format CU_AD_FORMAT_SNORM_INT16X1 = 201;
inline constexpr CUarray_format CU_AD_FORMAT_SNORM_INT16X2 = 202;
inline constexpr CUarray_format CU_AD_FORMAT_SNORM_INT16X4 = 203;
// Block-compressed formats store texels in 4 by 4 blocks, so there is no size for a single texel.
// The values drop back to 145 here, so the list is not in numeric order.
inline constexpr CUarray_format CU_AD_FORMAT_BC1_UNORM = 145;
inline constexpr CUarray_format CU_AD_FORMAT_BC1_UNORM_SRGB = 146;
inline constexpr CUarray_format CU_AD_FORMAT_BC2_UNORM = 147;
inline constexpr CUarray_format CU_AD_FORMAT_BC2_UNORM_SRGB = 148;
inline constexpr CUarray_format CU_AD_FORMAT_BC3_UNORM = 149;
inline constexpr CUarray_format CU_AD_FORMAT_BC3_UNORM_SRGB = 150;
inline constexpr CUarray_format CU_AD_FORMAT_BC4_UNORM = 151;
inline constexpr CUarray_format CU_AD_FORMAT_BC4_SNORM = 152;
inline constexpr CUarray_format CU_AD_FORMAT_BC5_UNORM = 153;
inline constexpr CUarray_format CU_AD_FORMAT_BC5_SNORM = 154;
inline constexpr CUarray_format CU_AD_FORMAT_BC6H_UF16 = 155;
inline constexpr CUarray_format CU_AD_FORMAT_BC6H_SF16 = 156;
inline constexpr CUarray_format CU_AD_FORMAT_BC7_UNORM = 157;
inline constexpr CUarray_format CU_AD_FORMAT_BC7_UNORM_SRGB = 158;
inline constexpr CUarray_format CU_AD_FORMAT_P010 = 159;
// 160 is skipped, and Y416 further down continues at 177, after NV12 at 176. A range test over
// these formats would take in numbers that have no name.
inline constexpr CUarray_format CU_AD_FORMAT_P016 = 161;
inline constexpr CUarray_format CU_AD_FORMAT_NV16 = 162;
inline constexpr CUarray_format CU_AD_FORMAT_P210 = 163;
inline constexpr CUarray_format CU_AD_FORMAT_P216 = 164;
inline constexpr CUarray_format CU_AD_FORMAT_YUY2 = 165;
inline constexpr CUarray_format CU_AD_FORMAT_Y210 = 166;
inline constexpr CUarray_format CU_AD_FORMAT_Y216 = 167;
inline constexpr CUarray_format CU_AD_FORMAT_AYUV = 168;
inline constexpr CUarray_format CU_AD_FORMAT_Y410 = 169;
inline constexpr CUarray_format CU_AD_FORMAT_Y416 = 177;
inline constexpr CUarray_format CU_AD_FORMAT_Y444_PLANAR8 = 178;
inline constexpr CUarray_format CU_AD_FORMAT_Y444_PLANAR10 = 179;
inline constexpr CUarray_format CU_AD_FORMAT_MAX = 2147483647;

using CUgraphInstantiate_flags = int;
// Single bits that may be combined: automatic freeing with node priorities is 1 | 8 = 9. The
// UPLOAD bit goes with the hUploadStream field of CUDA_GRAPH_INSTANTIATE_PARAMS.
inline constexpr CUgraphInstantiate_flags CUDA_GRAPH_INSTANTIATE_FLAG_AUTO_FREE_ON_LAUNCH = 1;
inline constexpr CUgraphInstantiate_flags CUDA_GRAPH_INSTANTIATE_FLAG_UPLOAD = 2;
inline constexpr CUgraphInstantiate_flags CUDA_GRAPH_INSTANTIATE_FLAG_DEVICE_LAUNCH = 4;
inline constexpr CUgraphInstantiate_flags CUDA_GRAPH_INSTANTIATE_FLAG_USE_NODE_PRIORITY = 8;

using CUstreamBatchMemOpType = int;
// The 64-bit forms are three above their 32-bit counterparts: wait is 1 and 4, write is 2 and 5.
// The 3 in between is the remote-write flush, listed last.
inline constexpr CUstreamBatchMemOpType CU_STREAM_MEM_OP_WAIT_VALUE_32 = 1;
inline constexpr CUstreamBatchMemOpType CU_STREAM_MEM_OP_WRITE_VALUE_32 = 2;
inline constexpr CUstreamBatchMemOpType CU_STREAM_MEM_OP_WAIT_VALUE_64 = 4;
inline constexpr CUstreamBatchMemOpType CU_STREAM_MEM_OP_WRITE_VALUE_64 = 5;
inline constexpr CUstreamBatchMemOpType CU_STREAM_MEM_OP_BARRIER = 6;
inline constexpr CUstreamBatchMemOpType CU_STREAM_MEM_OP_FLUSH_REMOTE_WRITES = 3;

using CUexecAffinityType = int;
inline constexpr CUexecAffinityType CU_EXEC_AFFINITY_TYPE_SM_COUNT = 0;
inline constexpr CUexecAffinityType CU_EXEC_AFFINITY_TYPE_MAX = 1;

using CUmemPool_attribute = int;
// The value's type depends on the attribute. The three reuse switches take an int, while the
// threshold and the memory counters from 4 on take a 64-bit integer, so an int passed for one of
// those is too small for what the driver reads or writes.
inline constexpr CUmemPool_attribute CU_MEMPOOL_ATTR_REUSE_FOLLOW_EVENT_DEPENDENCIES = 1;
inline constexpr CUmemPool_attribute CU_MEMPOOL_ATTR_REUSE_ALLOW_OPPORTUNISTIC = 2;
inline constexpr CUmemPool_attribute CU_MEMPOOL_ATTR_REUSE_ALLOW_INTERNAL_DEPENDENCIES = 3;
inline constexpr CUmemPool_attribute CU_MEMPOOL_ATTR_RELEASE_THRESHOLD = 4;
inline constexpr CUmemPool_attribute CU_MEMPOOL_ATTR_RESERVED_MEM_CURRENT = 5;
inline constexpr CUmemPool_attribute CU_MEMPOOL_ATTR_RESERVED_MEM_HIGH = 6;
inline constexpr CUmemPool_attribute CU_MEMPOOL_ATTR_USED_MEM_CURRENT = 7;
inline constexpr CUmemPool_attribute CU_MEMPOOL_ATTR_USED_MEM_HIGH = 8;

using CUgraphInstantiateResult = int;
// Separate from CUresult although both use 0 for success. It gives the reason why building the
// executable graph failed, in the result_out field of the instantiate record.
inline constexpr CUgraphInstantiateResult CUDA_GRAPH_INSTANTIATE_SUCCESS = 0;
inline constexpr CUgraphInstantiateResult CUDA_GRAPH_INSTANTIATE_ERROR = 1;
inline constexpr CUgraphInstantiateResult CUDA_GRAPH_INSTANTIATE_INVALID_STRUCTURE = 2;
inline constexpr CUgraphInstantiateResult CUDA_GRAPH_INSTANTIATE_NODE_OPERATION_NOT_SUPPORTED = 3;
inline constexpr CUgraphInstantiateResult CUDA_GRAPH_INSTANTIATE_MULTIPLE_CTXS_NOT_SUPPORTED = 4;
using CUkernelNodeAttrID = CUlaunchAttributeID;
using CUstreamAttrID = CUlaunchAttributeID;

using CUdevResourceType = int;
// Zero marks a resource as invalid, so a zeroed CUdevResource is not taken for a real one.
inline constexpr CUdevResourceType CU_DEV_RESOURCE_TYPE_INVALID = 0;
inline constexpr CUdevResourceType CU_DEV_RESOURCE_TYPE_SM = 1;

using CUoutput_mode = int;
inline constexpr CUoutput_mode CU_OUT_KEY_VALUE_PAIR = 0;
inline constexpr CUoutput_mode CU_OUT_CSV = 1;

// Enumerations that only travel through the table unchanged.
using CUaddress_mode = int;
using CUarraySparseSubresourceType = int;
using CUcoredumpSettings = int;
using CUdevice_P2PAttribute = int;
using CUdriverProcAddressQueryResult = int;
using CUfilter_mode = int;
using CUflushGPUDirectRDMAWritesScope = int;
using CUflushGPUDirectRDMAWritesTarget = int;
using CUfunctionLoadingState = int;
using CUgraphMem_attribute = int;
using CUlibraryOption = int;
using CUmemAllocationGranularity_flags = int;
using CUmemHandleType = int;
using CUmemOperationType = int;
using CUmemRangeHandleType = int;
using CUmem_range_attribute = int;
using CUmoduleLoadingMode = int;
using CUmulticastGranularity_flags = int;
using CUresourcetype = int;
using CUtensorMapDataType = int;
using CUtensorMapFloatOOBfill = int;
using CUtensorMapInterleave = int;
using CUtensorMapL2promotion = int;
using CUtensorMapSwizzle = int;

// ---------------------------------------------------------------------------------
// Callbacks the driver calls back into.
struct CUasyncNotificationInfo;  // read only by the callback's author
using CUhostFn = void (*)(void* userData);
using CUstreamCallback = void (*)(CUstream hStream, CUresult status, void* userData);
using CUoccupancyB2DSize = std::size_t (*)(int blockSize);
using CUasyncCallback = void (*)(CUasyncNotificationInfo* info, void* userData,
                                 CUasyncCallbackHandle callback);

// ---------------------------------------------------------------------------------
// Records with their complete layouts.

struct CUuuid {
  // Raw bytes without a terminator, so this is not a C string. Where char is signed, convert to
  // unsigned char before formatting: the byte 0xAB would otherwise be widened as -85.
  char bytes[16];
};
static_assert(sizeof(CUuuid) == 16);

// Interprocess handles: 64 opaque bytes each.
struct CUipcEventHandle {
  char reserved[64];
};
// Same size as the event handle but a distinct type, so the two cannot be swapped by accident. The
// bytes may be copied to another process as they are, and only the driver there can interpret
// them.
struct CUipcMemHandle {
  char reserved[64];
};
static_assert(sizeof(CUipcEventHandle) == 64 && sizeof(CUipcMemHandle) == 64);

// The legacy device-properties record of cuDeviceGetProperties.
struct CUdevprop {
  // The record is 14 ints without padding: two arrays of three and eight single values, 14 * 4 =
  // 56 bytes.
  int maxThreadsPerBlock;
  int maxThreadsDim[3];
  int maxGridSize[3];
  int sharedMemPerBlock;
  int totalConstantMemory;
  int SIMDWidth;
  int memPitch;
  int regsPerBlock;
  int clockRate;
  int textureAlign;
};
static_assert(sizeof(CUdevprop) == 56);

// Where memory lives: a location type (CU_MEM_LOCATION_TYPE_*) and an id whose meaning
// the type gives (device ordinal, NUMA node). Passed by value to cuMemAdvise_v2 and
// cuMemPrefetchAsync_v2.
struct CUmemLocation {
  CUmemLocationType type;
  int id;
};
// Size and alignment both matter because the record is passed by value: they decide how the
// calling convention hands it over. A mismatch would not fail to link; the driver would simply
// read wrong arguments.
static_assert(sizeof(CUmemLocation) == 8 && alignof(CUmemLocation) == 4);

// Grants one location one kind of access. Descriptors are passed as an array, so the 12-byte size,
// 8 for the location and 4 for the flags, is also the stride at which the driver steps through
// them.
struct CUmemAccessDesc {
  CUmemLocation location;
  CUmemAccess_flags flags;
};
static_assert(sizeof(CUmemAccessDesc) == 12);

// Describes physical memory to be allocated. The two ints and the location fill bytes 0 to 15, the
// pointer 16 to 23 and allocFlags 24 to 31, so the 32 bytes contain no padding.
struct CUmemAllocationProp {
  CUmemAllocationType type;
  // A mask of the CU_MEM_HANDLE_TYPE_* bits. Exporting has to be planned here, because a kind that
  // was not requested at allocation cannot be exported later.
  CUmemAllocationHandleType requestedHandleTypes;
  CUmemLocation location;
  void* win32HandleMetaData;
  // Packs into exactly 8 bytes: 1 + 1 + 2 + 4. Zero-initialise the whole record so that the
  // reserved bytes do not carry stray values to the driver.
  struct {
    unsigned char compressionType;
    unsigned char gpuDirectRDMACapable;
    unsigned short usage;
    unsigned char reserved[4];
  } allocFlags;
};
static_assert(sizeof(CUmemAllocationProp) == 32);

// Creation settings of a memory pool. The first 24 bytes have the same arrangement as
// CUmemAllocationProp: kind, handle types, location and a Windows-only pointer.
struct CUmemPoolProps {
  CUmemAllocationType allocType;
  CUmemAllocationHandleType handleTypes;
  CUmemLocation location;
  void* win32SecurityAttributes;
  // Upper bound on the pool's size in bytes; zero leaves the bound to the system.
  std::size_t maxSize;
  unsigned short usage;
  // Fills the record to its fixed size: usage ends at byte 34, and 34 + 54 = 88. Taking a new
  // field out of this space means shrinking the array by the same number of bytes.
  unsigned char reserved[54];
};
static_assert(sizeof(CUmemPoolProps) == 88);

// Opaque token for one allocation from a shared pool. The importing process needs the pool itself
// as well, since the token only identifies memory within it.
struct CUmemPoolPtrExportData {
  unsigned char reserved[64];
};
static_assert(sizeof(CUmemPoolPtrExportData) == 64);

// The count takes 4 bytes and is followed by 4 bytes of padding, so that size starts at offset 8;
// three 8-byte fields then bring the record to 32.
struct CUmulticastObjectProp {
  unsigned int numDevices;
  std::size_t size;
  unsigned long long handleTypes;
  unsigned long long flags;
};
static_assert(sizeof(CUmulticastObjectProp) == 32);

// Copies a rectangle of bytes between any two of host, device and array memory. For linear memory
// the first byte is base + srcY * srcPitch + srcXInBytes: with pitch 512, row 2 and offset 16 that
// is base + 1040. The destination half follows the same rule.
struct CUDA_MEMCPY2D {
  std::size_t srcXInBytes;
  std::size_t srcY;
  // Selects which of the next three fields is read; the other two are ignored. The 4 bytes of
  // padding after it put srcHost at offset 24.
  CUmemorytype srcMemoryType;
  const void* srcHost;
  CUdeviceptr srcDevice;
  CUarray srcArray;
  std::size_t srcPitch;
  std::size_t dstXInBytes;
  std::size_t dstY;
  CUmemorytype dstMemoryType;
  void* dstHost;
  CUdeviceptr dstDevice;
  CUarray dstArray;
  std::size_t dstPitch;
  // Counted in bytes, while Height is counted in rows. A row of 100 floats is 400 here, and for
  // linear memory the pitch must not be smaller than the width.
  std::size_t WidthInBytes;
  std::size_t Height;
};
static_assert(sizeof(CUDA_MEMCPY2D) == 128);

// The 2D copy extended by slices. For linear memory the first byte is base + (srcZ * srcHeight +
// srcY) * srcPitch + srcXInBytes: with pitch 256, slice height 10, slice 1, row 2 and offset 8
// that is (10 + 2) * 256 + 8 = 3080.
struct CUDA_MEMCPY3D {
  std::size_t srcXInBytes;
  std::size_t srcY;
  std::size_t srcZ;
  std::size_t srcLOD;
  CUmemorytype srcMemoryType;
  const void* srcHost;
  CUdeviceptr srcDevice;
  CUarray srcArray;
  // Reserved slots, here and in the destination half, must be null. They also hold the later
  // fields at their offsets, so they cannot be dropped.
  void* reserved0;
  std::size_t srcPitch;
  // Rows from one slice to the next in the source memory. This is not the number of rows copied,
  // which is Height near the end; the two differ when a part of a taller volume is copied.
  std::size_t srcHeight;
  std::size_t dstXInBytes;
  std::size_t dstY;
  std::size_t dstZ;
  std::size_t dstLOD;
  CUmemorytype dstMemoryType;
  void* dstHost;
  CUdeviceptr dstDevice;
  CUarray dstArray;
  void* reserved1;
  std::size_t dstPitch;
  std::size_t dstHeight;
  std::size_t WidthInBytes;
  std::size_t Height;
  std::size_t Depth;
};
static_assert(sizeof(CUDA_MEMCPY3D) == 200);

// Shape of a 1D or 2D array. Width and Height count elements, not bytes, and a Height of 0 makes
// the array one-dimensional.
struct CUDA_ARRAY_DESCRIPTOR {
  std::size_t Width;
  std::size_t Height;
  CUarray_format Format;
  unsigned int NumChannels;
};
static_assert(sizeof(CUDA_ARRAY_DESCRIPTOR) == 24);

// Adds Depth and Flags to the plain descriptor. Depth sits before Format, so the two records agree
// only in their first 16 bytes and one cannot be cast to the other. Four trailing bytes of padding
// round 36 up to 40.
struct CUDA_ARRAY3D_DESCRIPTOR {
  std::size_t Width;
  std::size_t Height;
  std::size_t Depth;
  CUarray_format Format;
  unsigned int NumChannels;
  unsigned int Flags;
};
static_assert(sizeof(CUDA_ARRAY3D_DESCRIPTOR) == 40);

// Import descriptor of cuImportExternalMemory. For an opaque file descriptor set
// type = CU_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD (1) and handle.fd.
struct CUDA_EXTERNAL_MEMORY_HANDLE_DESC {
  // Picks the union member below: fd for an opaque descriptor, win32 for the Windows and Direct3D
  // kinds, nvSciBufObject for the NVSCIBUF kind. The union needs 8-byte alignment, hence the gap
  // of 4 bytes before it.
  CUexternalMemoryHandleType type;
  union {
    // A successful import hands an opaque descriptor over to the driver, so the caller must not
    // use or close it afterwards. If the import fails, the caller still owns it.
    int fd;
    struct {
      void* handle;
      const void* name;
    } win32;
    const void* nvSciBufObject;
  } handle;
  unsigned long long size;
  unsigned int flags;
  unsigned int reserved[16];
};
// The union is as large as its win32 member, two pointers or 16 bytes, so size starts at 24. The
// flags and the reserved words end at byte 100, and 8-byte alignment rounds that up to 104.
static_assert(sizeof(CUDA_EXTERNAL_MEMORY_HANDLE_DESC) == 104);
static_assert(offsetof(CUDA_EXTERNAL_MEMORY_HANDLE_DESC, handle) == 8);
static_assert(offsetof(CUDA_EXTERNAL_MEMORY_HANDLE_DESC, size) == 24);

// Selects the part of an imported memory object to map as a linear buffer; offset + size has to
// stay within the size given at import. The fields end at byte 84, and padding brings the record
// to 88.
struct CUDA_EXTERNAL_MEMORY_BUFFER_DESC {
  unsigned long long offset;
  unsigned long long size;
  unsigned int flags;
  unsigned int reserved[16];
};
static_assert(sizeof(CUDA_EXTERNAL_MEMORY_BUFFER_DESC) == 88);

// Describes a kernel launch stored in a graph. The grid is counted in blocks and the block in
// threads, so the launch runs the product of all six dimensions: a grid of 4 by 1 by 1 with blocks
// of 256 by 1 by 1 is 1024 threads.
struct CUDA_KERNEL_NODE_PARAMS_v2 {
  CUfunction func;
  unsigned int gridDimX;
  unsigned int gridDimY;
  unsigned int gridDimZ;
  unsigned int blockDimX;
  unsigned int blockDimY;
  unsigned int blockDimZ;
  unsigned int sharedMemBytes;
  // One pointer per kernel argument, each pointing to that argument's value. This and extra are
  // two ways of passing the same arguments, so only one of them may be used.
  void** kernelParams;
  void** extra;
  // Alternative to func, consulted when func is null. The 7 unsigned ints after func end at byte
  // 36, so padding puts kernelParams at 40 and this field at 56.
  CUkernel kern;
  CUcontext ctx;
};
using CUDA_KERNEL_NODE_PARAMS = CUDA_KERNEL_NODE_PARAMS_v2;
static_assert(sizeof(CUDA_KERNEL_NODE_PARAMS_v2) == 72);

// Host function to run as a graph node. The record holds the bare pointer, so userData must stay
// valid for as long as the graph may still run, and not just until the node is added.
struct CUDA_HOST_NODE_PARAMS {
  CUhostFn fn;
  void* userData;
};
static_assert(sizeof(CUDA_HOST_NODE_PARAMS) == 16);

// Fills height rows of width elements. Width counts elements and pitch counts bytes, so 100
// elements of size 4 write 400 bytes per row. The element size is 1, 2 or 4, and the pitch does
// not matter for a single row.
struct CUDA_MEMSET_NODE_PARAMS {
  CUdeviceptr dst;
  std::size_t pitch;
  unsigned int value;
  unsigned int elementSize;
  std::size_t width;
  std::size_t height;
};
static_assert(sizeof(CUDA_MEMSET_NODE_PARAMS) == 40);

// Carries data both ways: the caller fills flags and hUploadStream, and the driver fills the two
// _out fields. After a failed instantiation, result_out tells the reason and hErrNode_out the node
// concerned, if there is one.
struct CUDA_GRAPH_INSTANTIATE_PARAMS {
  cuuint64_t flags;
  CUstream hUploadStream;
  CUgraphNode hErrNode_out;
  CUgraphInstantiateResult result_out;
};
static_assert(sizeof(CUDA_GRAPH_INSTANTIATE_PARAMS) == 32);

// Qualifies one dependency between two graph nodes. A record of zeros is an ordinary full
// dependency, and the reserved bytes are to be left at zero.
struct CUgraphEdgeData {
  unsigned char from_port;
  unsigned char to_port;
  unsigned char type;
  unsigned char reserved[5];
};
static_assert(sizeof(CUgraphEdgeData) == 8);

// Value of a launch, kernel-node or stream attribute: a 64-byte union whose member the
// attribute id selects. We spell out the members our code may set.
struct CUaccessPolicyWindow {
  // Start and length of an address range whose caching is to be steered. The five fields take 28
  // bytes and are padded to 32, the largest of the named members of the union below.
  void* base_ptr;
  std::size_t num_bytes;
  // Share of the range, from 0.0 to 1.0, that is treated according to hitProp; the rest of the
  // range follows missProp.
  float hitRatio;
  int hitProp;
  int missProp;
};
union CUlaunchAttributeValue {
  // Fixes the union at 64 bytes, since the members spelled out here need at most 32. Because it
  // comes first, initialising with empty braces clears all 64 bytes, so no stale data lies behind
  // a short member.
  char pad[64];
  CUaccessPolicyWindow accessPolicyWindow;
  int cooperative;
  int syncPolicy;
  struct {
    unsigned int x;
    unsigned int y;
    unsigned int z;
  } clusterDim;
  int clusterSchedulingPolicyPreference;
  int programmaticStreamSerializationAllowed;
  struct {
    // The handle takes 8 bytes and the two ints 8 more. The launch completion variant below has
    // the same first two fields but no trigger choice, and it belongs to a different attribute id.
    CUevent event;
    int flags;
    int triggerAtBlockStart;
  } programmaticEvent;
  struct {
    CUevent event;
    int flags;
  } launchCompletionEvent;
  int priority;
  struct {
    // The trailing underscore is needed because default is a C++ keyword. The layout is
    // unaffected, as the driver sees offsets and not names.
    unsigned char default_;
    unsigned char remote;
  } memSyncDomainMap;
  int memSyncDomain;
  unsigned int sharedMemCarveout;
};
// The 8-byte alignment comes from the pointer and handle members. If it were lost, the value would
// still be 64 bytes long, but records that embed it could place it differently.
static_assert(sizeof(CUlaunchAttributeValue) == 64 && alignof(CUlaunchAttributeValue) == 8);
using CUkernelNodeAttrValue = CUlaunchAttributeValue;
using CUstreamAttrValue = CUlaunchAttributeValue;

// One id and value pair of a launch. These lie back to back in the array that CUlaunchConfig
// points to, so the 72-byte size is also the driver's stride.
struct CUlaunchAttribute {
  CUlaunchAttributeID id;
  // Spells out the gap between the 4-byte id and the 8-byte aligned value: 8 - 4 = 4 bytes, which
  // puts value at offset 8.
  char pad[8 - sizeof(CUlaunchAttributeID)];
  CUlaunchAttributeValue value;
};
static_assert(sizeof(CUlaunchAttribute) == 72);

// Launch configuration of cuLaunchKernelEx and the cluster occupancy queries.
struct CUlaunchConfig {
  unsigned int gridDimX;
  unsigned int gridDimY;
  unsigned int gridDimZ;
  unsigned int blockDimX;
  unsigned int blockDimY;
  unsigned int blockDimZ;
  unsigned int sharedMemBytes;
  // The seven unsigned ints before it end at byte 28, and the 8-byte alignment of a handle moves
  // it to 32, which the second assertion below checks.
  CUstream hStream;
  // Points to the caller's array, with its length in numAttrs. The array must stay alive during
  // the call, and with a count of 0 there is nothing to read through the pointer.
  CUlaunchAttribute* attrs;
  unsigned int numAttrs;
};
static_assert(sizeof(CUlaunchConfig) == 56);
static_assert(offsetof(CUlaunchConfig, hStream) == 32);

// Tensor-map descriptor: 128 opaque bytes, 64-byte aligned.
struct alignas(64) CUtensorMap {
  cuuint64_t opaque[16];
};
// The alignment is stricter than what plain malloc promises, so storage for a descriptor on the
// heap needs an aligned allocation. The 16 words of 8 bytes make up the 128 bytes.
static_assert(sizeof(CUtensorMap) == 128 && alignof(CUtensorMap) == 64);

// One operation of cuStreamBatchMemOp_v2: a 48-byte union tagged by its first word.
union CUstreamBatchMemOpParams {
  // Each variant struct below starts with the same operation field, so the tag sits at offset 0
  // whichever variant was filled in. Set it through the variant that matches the operation.
  CUstreamBatchMemOpType operation;
  struct CUstreamMemOpWaitValueParams {
    CUstreamBatchMemOpType operation;
    CUdeviceptr address;
    // The two widths share offset 16. The operation decides how much is read: a 32-bit wait or
    // write uses value, a 64-bit one uses value64.
    union {
      cuuint32_t value;
      cuuint64_t value64;
    };
    unsigned int flags;
    CUdeviceptr alias;
  } waitValue;
  struct CUstreamMemOpWriteValueParams {
    CUstreamBatchMemOpType operation;
    CUdeviceptr address;
    union {
      cuuint32_t value;
      cuuint64_t value64;
    };
    unsigned int flags;
    CUdeviceptr alias;
  } writeValue;
  // A flush has no address or value, just the tag and its flags, 8 bytes in all. The barrier
  // variant below has the same layout and is told apart by the tag alone.
  struct CUstreamMemOpFlushRemoteWritesParams {
    CUstreamBatchMemOpType operation;
    unsigned int flags;
  } flushRemoteWrites;
  struct CUstreamMemOpMemoryBarrierParams {
    CUstreamBatchMemOpType operation;
    unsigned int flags;
  } memoryBarrier;
  // Sets the size of an array element. The largest variants take 40 bytes with padding, and 6 * 8
  // = 48 is what the driver steps by, so without this member the second operation of a batch would
  // be read from the wrong place.
  cuuint64_t pad[6];
};
static_assert(sizeof(CUstreamBatchMemOpParams) == 48);

struct CUexecAffinitySmCount {
  unsigned int val;
};
// Tagged value: type says which union member counts, and so far that is the SM count. Tag and
// value take 4 bytes each.
struct CUexecAffinityParam {
  CUexecAffinityType type;
  union {
    CUexecAffinitySmCount smCount;
  } param;
};
static_assert(sizeof(CUexecAffinityParam) == 8);

struct CUctxCigParam;  // only passed through
// Optional settings for creating a context. The first two fields are an array and its length; the
// int leaves a gap of 4 bytes, so cigParams starts at offset 16.
struct CUctxCreateParams {
  CUexecAffinityParam* execAffinityParams;
  int numExecAffinityParams;
  CUctxCigParam* cigParams;
};
static_assert(sizeof(CUctxCreateParams) == 24);

// A device resource (green contexts): type, 92 reserved bytes, then a 48-byte union.
struct CUdevSmResource {
  unsigned int smCount;
};
struct CUdevResource {
  CUdevResourceType type;
  // Puts the union at offset 96: 4 bytes of type plus 92 here. The driver looks for the resource
  // at that offset, so the array must stay even though nothing uses its contents.
  unsigned char _internal_padding[92];
  union {
    CUdevSmResource sm;
    // Keeps the union at 48 bytes although the SM member needs just 4, which gives 96 + 48 = 144
    // for the whole record.
    unsigned char _oversize[48];
  };
};
static_assert(sizeof(CUdevResource) == 144);

// One mapping or unmapping step for a sparse array. There are three tagged unions in it, each read
// according to a separate type field: the resource, the part of the resource, and the memory
// behind it.
struct CUarrayMapInfo {
  CUresourcetype resourceType;
  union {
    CUmipmappedArray mipmap;
    CUarray array;
  } resource;
  CUarraySparseSubresourceType subresourceType;
  union {
    // Names a box of one mip level by its offset and extent. At 8 * 4 = 32 bytes it is the larger
    // variant and sets the union's size, so the union covers bytes 24 to 55.
    struct {
      unsigned int level;
      unsigned int layer;
      unsigned int offsetX;
      unsigned int offsetY;
      unsigned int offsetZ;
      unsigned int extentWidth;
      unsigned int extentHeight;
      unsigned int extentDepth;
    } sparseLevel;
    // Names a byte range of the mip tail instead of a box. Padding after layer aligns the 8-byte
    // offset, which makes this variant 24 bytes long.
    struct {
      unsigned int layer;
      unsigned long long offset;
      unsigned long long size;
    } miptail;
  } subresource;
  CUmemOperationType memOperationType;
  CUmemHandleType memHandleType;
  union {
    CUmemGenericAllocationHandle memHandle;
  } memHandle;
  unsigned long long offset;
  // One bit per device ordinal, so device 2 is written as 1 << 2 = 4 and not as 2.
  unsigned int deviceBitMask;
  unsigned int flags;
  unsigned int reserved[2];
};
static_assert(sizeof(CUarrayMapInfo) == 96);

// ---------------------------------------------------------------------------------
// Records that only travel by pointer between the caller and the driver; nothing of
// ours reads or builds them, so they stay incomplete.
struct CUDA_ARRAY_MEMORY_REQUIREMENTS;
// With no body, these can be passed on as pointers but not created, copied or measured with
// sizeof. Code that needs to look inside one must first add its full layout, together with a size
// assertion like those above.
struct CUDA_ARRAY_SPARSE_PROPERTIES;
struct CUDA_BATCH_MEM_OP_NODE_PARAMS;
struct CUDA_EXTERNAL_MEMORY_MIPMAPPED_ARRAY_DESC;
struct CUDA_EXTERNAL_SEMAPHORE_HANDLE_DESC;
struct CUDA_EXTERNAL_SEMAPHORE_SIGNAL_PARAMS;
struct CUDA_EXTERNAL_SEMAPHORE_WAIT_PARAMS;
struct CUDA_EXT_SEM_SIGNAL_NODE_PARAMS;
struct CUDA_EXT_SEM_WAIT_NODE_PARAMS;
struct CUDA_LAUNCH_PARAMS;
struct CUDA_MEMCPY3D_PEER;
struct CUDA_MEM_ALLOC_NODE_PARAMS;
struct CUDA_RESOURCE_DESC;
struct CUDA_RESOURCE_VIEW_DESC;
struct CUDA_TEXTURE_DESC;
struct CUgraphExecUpdateResultInfo;
struct CUgraphNodeParams;

}  // namespace ombrix::driver::sys
