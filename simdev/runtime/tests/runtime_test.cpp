// Runtime stand-in: status names and texts, the last error, device queries and properties,
// memory round trips and range refusals, streams and events, fault injection by name.
#include <dlfcn.h>

#include <string>
#include <thread>

#include "lib_support.hpp"
#include "ombrix/driver/sys/types.hpp"

namespace {

using namespace rtapi;

// A code with the exact answers expected from cudaGetErrorName and cudaGetErrorString. For a code
// outside the enum both give the same fixed text, as the cases 10 and -1 show.
struct ErrCase {
  cudaError_t code;
  const char* name;
  const char* text;
};
class ErrorTexts : public ::testing::TestWithParam<ErrCase> {};

TEST_P(ErrorTexts, NameAndString) {
  const ErrCase c = GetParam();
  EXPECT_STREQ(cudaGetErrorName(c.code), c.name);
  EXPECT_STREQ(cudaGetErrorString(c.code), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ErrorTexts,
    ::testing::Values(
        ErrCase{0, "cudaSuccess", "no error"},
        ErrCase{1, "cudaErrorInvalidValue", "invalid argument"},
        ErrCase{2, "cudaErrorMemoryAllocation", "out of memory"},
        ErrCase{100, "cudaErrorNoDevice", "no CUDA-capable device is detected"},
        ErrCase{101, "cudaErrorInvalidDevice", "invalid device ordinal"},
        ErrCase{400, "cudaErrorInvalidResourceHandle", "invalid resource handle"},
        ErrCase{600, "cudaErrorNotReady", "device not ready"},
        ErrCase{700, "cudaErrorIllegalAddress", "an illegal memory access was encountered"},
        ErrCase{801, "cudaErrorNotSupported", "operation not supported"},
        ErrCase{999, "cudaErrorUnknown", "unknown error"},
        ErrCase{10000, "cudaErrorApiFailureBase", "api failure base"},
        ErrCase{10, "unrecognized error code", "unrecognized error code"},
        ErrCase{-1, "unrecognized error code", "unrecognized error code"}));

// Every published code against NVIDIA's 12.6 runtime, which answers these without a GPU.
TEST(ErrorTexts, MatchTheVendorRuntimeForEveryCode) {
  const std::string path = std::string(SIMDEV_CUDA12_DIR) + "/nvidia/cuda_runtime/lib/libcudart.so.12";
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // The vendor library is optional on a test machine, so its absence skips the comparison instead
  // of failing it.
  if (!h) GTEST_SKIP() << "no CUDA 12 runtime at " << path;
  using Fn = const char* (*)(int);
  // These two pointers lead to the vendor's functions because they are looked up through its own
  // handle.
  auto name = reinterpret_cast<Fn>(dlsym(h, "cudaGetErrorName"));
  auto text = reinterpret_cast<Fn>(dlsym(h, "cudaGetErrorString"));
  ASSERT_TRUE(name && text);
  // The range runs past both ends of the codes 0 to 10000 and includes the gaps between them, so
  // the answer for unknown codes is compared too.
  for (int code = -2; code <= 10001; ++code) {
    ASSERT_STREQ(cudaGetErrorName(code), name(code)) << code;
    ASSERT_STREQ(cudaGetErrorString(code), text(code)) << code;
  }
}

class Runtime : public LibTest {};

TEST_F(Runtime, LastErrorIsPerThreadAndResetByGet) {
  (void)cudaGetLastError();
  void* p = nullptr;
  // A null output address is a refusal that needs no fault rule, and it sets the last error for
  // the checks below.
  EXPECT_EQ(cudaMalloc(nullptr, 16), cudaErrorInvalidValue);
  EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidValue);
  // The second peek shows that peeking does not clear the error.
  EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidValue);
  // Starts at a value that is not success, so the check below passes only if the thread really
  // stored its result.
  cudaError_t other = -1;
  std::thread([&] { other = cudaPeekAtLastError(); }).join();
  EXPECT_EQ(other, cudaSuccess);
  // The other thread's peek left this thread's error in place. This get returns it and resets it,
  // so the next one reports success.
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  ASSERT_RT(cudaMalloc(&p, 16));
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  ASSERT_RT(cudaFree(p));
}

TEST_F(Runtime, VersionsAndDeviceQueries) {
  int rt = 0, drv = 0, n = 0, dev = -1;
  ASSERT_RT(cudaRuntimeGetVersion(&rt));
  ASSERT_RT(cudaDriverGetVersion(&drv));
  // The version is coded as major * 1000 + minor * 10, so 12.6 gives 12060.
  EXPECT_EQ(rt, 12060);
  // The driver must be at least as new as the runtime it serves.
  EXPECT_GE(drv, rt);
  ASSERT_RT(cudaGetDeviceCount(&n));
  EXPECT_GE(n, 1);
  ASSERT_RT(cudaGetDevice(&dev));
  EXPECT_EQ(dev, 0);
  // Valid ordinals run from 0 to n - 1, so n is the first invalid one on any machine.
  EXPECT_EQ(cudaSetDevice(n), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
  cudaDeviceProp p;
  // Filling the struct with a non-zero pattern exposes fields the call leaves unwritten. Without
  // it the check of the reserved tail could pass on memory that happened to be zero.
  std::memset(&p, 0x5a, sizeof p);
  ASSERT_RT(cudaGetDeviceProperties_v2(&p, 0));
  int major = 0, minor = 0, sms = 0, pools = -1;
  ASSERT_RT(cudaDeviceGetAttribute(&major, cudaDevAttrComputeCapabilityMajor, 0));
  ASSERT_RT(cudaDeviceGetAttribute(&minor, cudaDevAttrComputeCapabilityMinor, 0));
  ASSERT_RT(cudaDeviceGetAttribute(&sms, cudaDevAttrMultiProcessorCount, 0));
  ASSERT_RT(cudaDeviceGetAttribute(&pools, cudaDevAttrMemoryPoolsSupported, 0));
  // The same facts are served by two calls, and these checks keep the struct and the attribute
  // query in agreement.
  EXPECT_EQ(p.major, major);
  EXPECT_EQ(p.minor, minor);
  EXPECT_EQ(p.multiProcessorCount, sms);
  EXPECT_EQ(p.memoryPoolsSupported, pools);
  EXPECT_GT(p.totalGlobalMem, 0u);
  EXPECT_GT(std::strlen(p.name), 0u);
  // A length below the array size proves that the terminator lies inside the field.
  EXPECT_LT(std::strlen(p.name), sizeof p.name);
  EXPECT_EQ(p.warpSize, 32);
  EXPECT_EQ(p.reserved[0], 0) << "the reserved tail is zeroed";
  size_t free_b = 0, total = 0;
  ASSERT_RT(cudaMemGetInfo(&free_b, &total));
  EXPECT_EQ(total, p.totalGlobalMem);
  // NVIDIA documents both addresses as outputs and cudaErrorInvalidValue as a result, with no
  // word that either may be null: a null is refused (as the driver's cuMemGetInfo_v2 does), so
  // code that passes one fails here as it may on a GPU. The other output stays untouched.
  size_t keep = 7;
  EXPECT_EQ(cudaMemGetInfo(nullptr, &keep), cudaErrorInvalidValue);
  EXPECT_EQ(keep, 7u);
  EXPECT_EQ(cudaMemGetInfo(&keep, nullptr), cudaErrorInvalidValue);
  EXPECT_EQ(keep, 7u);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(cudaGetDeviceProperties_v2(&p, n), cudaErrorInvalidDevice);
}

struct AllocCase {
  const char* name;
  int kind;  // 0 malloc, 1 malloc async, 2 managed, 3 host, 4 host alloc
};
class Allocations : public Runtime, public ::testing::WithParamInterface<AllocCase> {};

// Runs the same steps on every kind of allocation; only the calls that allocate and release
// differ.
TEST_P(Allocations, RoundTripCountsAndRangeRefusal) {
  const AllocCase c = GetParam();
  const size_t n = 4096;
  uint64_t before = 0, b0 = 0;
  // Taken inside the test, so the checks below measure this one allocation and not what was live
  // before.
  simdev_live_allocations(&before, &b0);
  void* p = nullptr;
  switch (c.kind) {
    case 0: ASSERT_RT(cudaMalloc(&p, n)); break;
    // The null stream selects the default stream.
    case 1: ASSERT_RT(cudaMallocAsync(&p, n, nullptr)); break;
    case 2: ASSERT_RT(cudaMallocManaged(&p, n, 1)); break;
    case 3: ASSERT_RT(cudaMallocHost(&p, n)); break;
    case 4: ASSERT_RT(cudaHostAlloc(&p, n, 2)); break;
  }
  uint64_t during = 0, b1 = 0;
  simdev_live_allocations(&during, &b1);
  EXPECT_EQ(during, before + 1);
  // The byte count grows by the size requested, with no rounding up.
  EXPECT_EQ(b1, b0 + n);
  std::vector<unsigned char> src(n), dst(n, 0);
  // The product wraps at 256, so i = 37 stores 259 - 256 = 3. Neighbouring bytes differ, which
  // makes a shifted copy visible.
  for (size_t i = 0; i < n; ++i) src[i] = static_cast<unsigned char>(i * 7);
  // The host kinds go through this same call, so a host allocation must be accepted as the target
  // of a host-to-device copy.
  ASSERT_RT(cudaMemcpy(p, src.data(), n, cudaMemcpyHostToDevice));
  // Sets bytes 100 to 109 only, so the comparison below also catches a memset that spills over
  // either edge.
  ASSERT_RT(cudaMemset(static_cast<char*>(p) + 100, 0xab, 10));
  ASSERT_RT(cudaMemcpy(dst.data(), p, n, cudaMemcpyDeviceToHost));
  for (size_t i = 0; i < n; ++i)
    ASSERT_EQ(dst[i], (i >= 100 && i < 110) ? 0xab : src[i]) << i;
  // One byte past the end: refused, nothing copied.
  (void)cudaGetLastError();
  // The source vector also holds only n bytes, so the refusal has to come before any data is read.
  EXPECT_EQ(cudaMemcpy(p, src.data(), n + 1, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  // The range starts inside the allocation at 4092 and ends at 4100, four bytes too far, so
  // checking the start address alone is not enough.
  EXPECT_EQ(cudaMemset(static_cast<char*>(p) + n - 4, 0, 8), cudaErrorInvalidValue);
  // Each kind has its matching release call. The asynchronous free is only queued, so the device
  // is synchronized before the live allocations are counted again.
  switch (c.kind) {
    case 0: case 2: ASSERT_RT(cudaFree(p)); break;
    case 1: ASSERT_RT(cudaFreeAsync(p, nullptr)); ASSERT_RT(cudaDeviceSynchronize()); break;
    case 3: case 4: ASSERT_RT(cudaFreeHost(p)); break;
  }
  uint64_t after = 0, b2 = 0;
  simdev_live_allocations(&after, &b2);
  EXPECT_EQ(after, before);
  EXPECT_EQ(b2, b0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Allocations,
                         ::testing::Values(AllocCase{"malloc", 0}, AllocCase{"malloc_async", 1},
                                           AllocCase{"managed", 2}, AllocCase{"host", 3},
                                           AllocCase{"host_alloc", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Runtime, UnknownFreesAndDeviceToDeviceCopies) {
  int local = 0;
  // The test fixes only that a foreign address is refused, not which error is returned.
  EXPECT_NE(cudaFree(&local), cudaSuccess);
  EXPECT_RT(cudaFree(nullptr));
  void *a = nullptr, *b = nullptr;
  ASSERT_RT(cudaMalloc(&a, 256));
  ASSERT_RT(cudaMalloc(&b, 256));
  std::vector<int> src(64), dst(64);
  for (int i = 0; i < 64; ++i) src[i] = i * i;
  ASSERT_RT(cudaMemcpy(a, src.data(), 256, cudaMemcpyHostToDevice));
  ASSERT_RT(cudaMemcpy(b, a, 256, cudaMemcpyDeviceToDevice));
  // The default kind leaves the direction to be worked out from the two addresses, here device to
  // host.
  ASSERT_RT(cudaMemcpy(dst.data(), b, 256, cudaMemcpyDefault));
  EXPECT_EQ(dst, src);
  EXPECT_EQ(cudaMemcpy(b, a, 256, static_cast<cudaMemcpyKind>(9)), cudaErrorInvalidMemcpyDirection);
  ASSERT_RT(cudaFree(a));
  // The variable still holds the old address, which must no longer count as a live allocation.
  EXPECT_NE(cudaFree(a), cudaSuccess) << "double free accepted";
  ASSERT_RT(cudaFree(b));
}

TEST_F(Runtime, StreamsAndEventsOrderWork) {
  cudaStream_t s1 = nullptr, s2 = nullptr;
  ASSERT_RT(cudaStreamCreate(&s1));
  ASSERT_RT(cudaStreamCreateWithFlags(&s2, 1));
  cudaEvent_t start = nullptr, stop = nullptr, done = nullptr;
  ASSERT_RT(cudaEventCreate(&start));
  ASSERT_RT(cudaEventCreate(&stop));
  // Flag 2 creates the event without timing, which the elapsed-time check below relies on.
  ASSERT_RT(cudaEventCreateWithFlags(&done, 2));
  const size_t n = 1 << 20;
  void* d = nullptr;
  ASSERT_RT(cudaMalloc(&d, n));
  std::vector<unsigned char> out(n, 0);
  ASSERT_RT(cudaEventRecord(start, s1));
  ASSERT_RT(cudaMemsetAsync(d, 0x3c, n, s1));
  // This must be recorded after the memset and before s2 is told to wait, since a wait covers only
  // what the event had captured by then. Waiting on an event that was never recorded holds nothing
  // back.
  ASSERT_RT(cudaEventRecord(done, s1));
  ASSERT_RT(cudaEventRecord(stop, s1));
  // s2 waits for s1's memset before reading.
  ASSERT_RT(cudaStreamWaitEvent(s2, done, 0));
  // Streams are not ordered among themselves. Without the wait above, this copy could read the
  // buffer before the memset had filled it.
  ASSERT_RT(cudaMemcpyAsync(out.data(), d, n, cudaMemcpyDeviceToHost, s2));
  // Synchronizing s2 is enough for the data, because its copy could not start until s1 had reached
  // the done event.
  ASSERT_RT(cudaStreamSynchronize(s2));
  // Samples one byte in every 4096, which makes 256 checks over the 1 MiB buffer.
  for (size_t i = 0; i < n; i += 4096) ASSERT_EQ(out[i], 0x3c);
  // The stop event follows done on s1, so the end of s2's work does not prove it has completed.
  // Synchronizing here keeps the two queries below from returning cudaErrorNotReady.
  ASSERT_RT(cudaEventSynchronize(stop));
  EXPECT_RT(cudaEventQuery(stop));
  EXPECT_RT(cudaStreamQuery(s1));
  float ms = -1;
  // Both events were recorded on s1 around the memset. Zero is accepted, since the work may be too
  // short to measure.
  ASSERT_RT(cudaEventElapsedTime(&ms, start, stop));
  EXPECT_GE(ms, 0.0f);
  EXPECT_NE(cudaEventElapsedTime(&ms, start, done), cudaSuccess) << "timing-disabled event";
  for (auto e : {start, stop, done}) ASSERT_RT(cudaEventDestroy(e));
  ASSERT_RT(cudaFree(d));
  ASSERT_RT(cudaStreamDestroy(s1));
  ASSERT_RT(cudaStreamDestroy(s2));
  // The handle is used after its destruction on purpose: it must be recognized as invalid.
  EXPECT_EQ(cudaStreamQuery(s1), cudaErrorInvalidResourceHandle);
}

TEST_F(Runtime, FunctionQueriesRefuseUnknownFunctions) {
  cudaFuncAttributes a{};
  int marker = 0;
  EXPECT_EQ(cudaFuncGetAttributes(&a, nullptr), cudaErrorInvalidDeviceFunction);
  // The marker is an ordinary host variable that was never registered as a kernel, so a non-null
  // address alone is not accepted.
  EXPECT_EQ(cudaFuncGetAttributes(&a, &marker), cudaErrorInvalidDeviceFunction);
  int blocks = 0;
  EXPECT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, &marker, 128, 0),
            cudaErrorInvalidDeviceFunction);
}

// The simulated driver's function handles stand for kernels in the function queries.
TEST_F(Runtime, FunctionQueriesAcceptDriverFunctionHandles) {
  using namespace ombrix::driver::sys;
  using LoadFn = CUresult (*)(CUmodule*, const char*);
  using GetFn = CUresult (*)(CUfunction*, CUmodule, const char*);
  using UnloadFn = CUresult (*)(CUmodule);
  // RTLD_NOLOAD returns a handle only if the driver is already in the process. The function handle
  // below therefore comes from that loaded driver and not from a newly loaded one.
  void* drv = dlopen("libcuda.so.1", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(drv, nullptr);
  auto load = reinterpret_cast<LoadFn>(dlsym(drv, "cuModuleLoad"));
  auto get = reinterpret_cast<GetFn>(dlsym(drv, "cuModuleGetFunction"));
  auto unload = reinterpret_cast<UnloadFn>(dlsym(drv, "cuModuleUnload"));
  ASSERT_TRUE(load && get && unload);
  CUmodule m = nullptr;
  CUfunction f = nullptr;
  ASSERT_EQ(load(&m, SIMDEV_TEST_MODULE), 0);
  ASSERT_EQ(get(&f, m, "empty_kernel"), 0);
  cudaFuncAttributes a;
  // The pattern makes the zero check on the reserved field meaningful, as in the device property
  // test.
  std::memset(&a, 0x5a, sizeof a);
  ASSERT_RT(cudaFuncGetAttributes(&a, f));
  EXPECT_GT(a.maxThreadsPerBlock, 0);
  EXPECT_EQ(a.reserved[0], 0);
  int blocks = 0;
  ASSERT_RT(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, f, 128, 0));
  EXPECT_GT(blocks, 0);
  // The function handle belongs to the module, so unloading has to wait until the last query on f
  // is done.
  EXPECT_EQ(unload(m), 0);
  // Gives back only the reference taken by dlopen above; the driver stays loaded for its other
  // users.
  dlclose(drv);
}

TEST_F(Runtime, FaultInjectionByNameAndDriverFailuresSurface) {
  void* p = nullptr;
  // Counting starts at the reset in SetUp, so 1 means the next cudaMalloc.
  simdev_fault_nth("cudaMalloc", 1, cudaErrorMemoryAllocation);
  EXPECT_EQ(cudaMalloc(&p, 64), cudaErrorMemoryAllocation);
  EXPECT_EQ(p, nullptr);
  // A failing driver allocation underneath is reported as the runtime's status.
  simdev_fault_nth("cuMemAlloc_v2", 1, 2);
  EXPECT_EQ(cudaMalloc(&p, 64), cudaErrorMemoryAllocation);
  EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
  // One firing for the rule on the runtime call and one for the rule on the driver call.
  EXPECT_EQ(simdev_faults_fired(), 2u);
  // Each rule names a single call, so both are used up and this allocation succeeds.
  ASSERT_RT(cudaMalloc(&p, 64));
  // Calls that failed by injection are logged as well: two failures and one success.
  EXPECT_EQ(simdev_calls("cudaMalloc"), 3u);
  ASSERT_RT(cudaFree(p));
}

}  // namespace
