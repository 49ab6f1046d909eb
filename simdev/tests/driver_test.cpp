// Driver behaviour of the simulated device: devices, contexts, memory and its range checks,
// streams and events, modules and launches, external memory and status names.
#include <elf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <malloc.h>

#include "support.hpp"


namespace {

// ---- devices and configuration (each case in a fresh process: configuration is read once) --

struct EnvCase {
  const char* var;
  const char* value;
  int attribute;  // 0: total memory; -1: device count; -2: name length check
  // Held as long long so that an int attribute, a device count and a size_t byte total can all be
  // compared through one field.
  long long expected;
};

// The fixture carries no state and is not built on SimTest: the parent process makes no driver
// call in this suite, and the child that EXPECT_EXIT starts does all the work.
class DeviceConfig : public ::testing::TestWithParam<EnvCase> {};

TEST_P(DeviceConfig, EnvironmentShapesTheDevice) {
  // The threadsafe style runs the test binary again for the child instead of only forking, so
  // setenv comes before the first cuInit of that process. A plain fork would inherit whatever
  // configuration earlier tests had already made the driver read.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const EnvCase c = GetParam();
  // The exit status carries the verdict: 90 to 93 name the driver call that failed, 1 means the
  // value differed and 0 means it matched. std::_Exit skips exit handlers and static destructors,
  // so nothing that runs later can change that status.
  EXPECT_EXIT(
      {
        setenv(c.var, c.value, 1);
        if (cuInit(0) != 0) std::_Exit(90);
        long long got = -12345;
        if (c.attribute > 0) {
          int v = 0;
          if (cuDeviceGetAttribute(&v, c.attribute, 0) != 0) std::_Exit(91);
          got = v;
        } else if (c.attribute == 0) {
          size_t v = 0;
          if (cuDeviceTotalMem_v2(&v, 0) != 0) std::_Exit(92);
          got = static_cast<long long>(v);
        } else {
          int v = 0;
          if (cuDeviceGetCount(&v) != 0) std::_Exit(93);
          got = v;
        }
        std::_Exit(got == c.expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Each row sets one variable and reads one value back. "8.6" needs two rows because it is split:
// attribute 75 must read 8 and attribute 76 must read 6. SIMDEV_MEMORY is a number of bytes,
// returned unchanged by cuDeviceTotalMem_v2.
INSTANTIATE_TEST_SUITE_P(
    Env, DeviceConfig,
    ::testing::Values(EnvCase{"SIMDEV_CC", "8.6", 75, 8}, EnvCase{"SIMDEV_CC", "8.6", 76, 6},
                      EnvCase{"SIMDEV_CC", "9.0", 75, 9}, EnvCase{"SIMDEV_POOLS", "0", 115, 0},
                      EnvCase{"SIMDEV_POOLS", "1", 115, 1},
                      EnvCase{"SIMDEV_MEMORY", "1048576", 0, 1048576},
                      EnvCase{"SIMDEV_DEVICES", "3", -1, 3},
                      EnvCase{"SIMDEV_SMS", "7", 16, 7}));

// Runs in a child for the same reason as DeviceConfig. Status 2 means a driver call failed and 1
// means the name differed. The buffer starts zeroed and has 64 bytes, enough for the 13 characters
// and their terminator.
TEST(Device, NameIsConfigurable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("SIMDEV_NAME", "Test Device X", 1);
        char name[64] = {};
        if (cuInit(0) != 0 || cuDeviceGetName(name, sizeof name, 0) != 0) std::_Exit(2);
        std::_Exit(std::strcmp(name, "Test Device X") == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Needs a process of its own: once any other test has called cuInit, the uninitialised state
// cannot be seen again. Both a device query and a context query must return 3,
// CUDA_ERROR_NOT_INITIALIZED.
TEST(Device, CallsBeforeInitFail) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int n = 0;
        CUcontext c = nullptr;
        bool ok = U(cuDeviceGetCount(&n)) == 3 && U(cuCtxGetCurrent(&c)) == 3;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Device, AttributesAndIdentity) {
  ASSERT_CU(cuInit(0));
  int v = 0;
  ASSERT_CU(cuDeviceGetAttribute(&v, CU_DEVICE_ATTRIBUTE_WARP_SIZE, 0));
  EXPECT_EQ(v, 32);
  ASSERT_CU(cuDeviceGetAttribute(&v, CU_DEVICE_ATTRIBUTE_MAX_THREADS_PER_BLOCK, 0));
  EXPECT_EQ(v, 1024);
  // Ordinal 7 is expected to lie beyond the configured devices, so a valid attribute still fails
  // with 101, the invalid device code. The test therefore relies on a configuration of at most
  // seven devices.
  EXPECT_EQ(U(cuDeviceGetAttribute(&v, CU_DEVICE_ATTRIBUTE_WARP_SIZE, 7)), 101u);
  CUuuid a{}, b{};
  ASSERT_CU(cuDeviceGetUuid_v2(&a, 0));
  ASSERT_CU(cuDeviceGetUuid(&b, 0));
  // The two UUID entry points must agree on all 16 bytes, since a client may compare an identity
  // obtained from one with an identity obtained from the other.
  EXPECT_EQ(std::memcmp(a.bytes, b.bytes, 16), 0);
  int ver = 0;
  ASSERT_CU(cuDriverGetVersion(&ver));
  // The version is encoded as 1000 times the major number plus 10 times the minor, so 12000 stands
  // for 12.0 and anything newer passes too.
  EXPECT_GE(ver, 12000);
}

// ---- contexts ----

TEST(Context, NoneCurrentIsSuccessAndNull) {
  // The check runs on a new thread because the current context belongs to a thread, and the main
  // thread may have one left. The handle starts as 0x1, so the null seen afterwards must have been
  // written by the call.
  ASSERT_CU(cuInit(0));
  std::thread t([] {
    CUcontext c = reinterpret_cast<CUcontext>(0x1);
    EXPECT_CU(cuCtxGetCurrent(&c));
    EXPECT_EQ(c, nullptr);
    CUdeviceptr p = 0;
    EXPECT_EQ(U(cuMemAlloc_v2(&p, 16)), 201u);  // no context: CUDA_ERROR_INVALID_CONTEXT
  });
  t.join();
}

// A thread's thread_local objects go before the process's static ones, which may still call
// the driver as they are destroyed (a context handle released at exit). Such a call finds an
// empty stack of its own, not the destroyed one, and can push and pop on it.
CUcontext g_exit_context = nullptr;
// Runs as an exit handler, after the thread_local objects of the exiting thread are gone. It
// checks for an empty stack, then one push, one read and one pop, and drops the reference taken by
// the test. Each failing step has its own status from 3 to 7. It ends with _exit, because calling
// exit again from a handler is undefined behaviour.
void call_the_driver_at_exit() {
  CUcontext c = reinterpret_cast<CUcontext>(0x1);
  if (cuCtxGetCurrent(&c) != 0 || c != nullptr) _exit(3);
  if (cuCtxPushCurrent_v2(g_exit_context) != 0) _exit(4);
  if (cuCtxGetCurrent(&c) != 0 || c != g_exit_context) _exit(5);
  if (cuCtxPopCurrent_v2(&c) != 0 || c != g_exit_context) _exit(6);
  if (cuDevicePrimaryCtxRelease_v2(0) != 0) _exit(7);
  _exit(0);
}

// The child succeeds only if the handler runs to its end: std::exit(1) asks for status 1, and the
// handler's _exit(0) replaces it. If the handler were not reached, the child would end with 1 and
// the test would fail.
TEST(Context, DriverCallsFromStaticDestructionFindAnEmptyStack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (cuInit(0) != 0 || cuDevicePrimaryCtxRetain(&g_exit_context, 0) != 0) _exit(2);
        // Enough entries that the stack's storage is its own heap block.
        for (int i = 0; i < 5; ++i)
          if (cuCtxPushCurrent_v2(g_exit_context) != 0) _exit(2);
        std::atexit(call_the_driver_at_exit);
        std::exit(1);  // runs the thread's destructors, then the handler
      },
      ::testing::ExitedWithCode(0), "");
}

// Traces the count 1, 2, 1, 0: both retains give the same handle, the context stays active after
// the first release and turns inactive after the second, and a third release is refused. The zero
// holds only if nothing else in the process retains the primary context at that moment.
TEST(Context, PrimaryRetainReleaseCounting) {
  ASSERT_CU(cuInit(0));
  unsigned flags = 0;
  int active = -1;
  CUcontext a = nullptr, b = nullptr;
  ASSERT_CU(cuDevicePrimaryCtxRetain(&a, 0));
  ASSERT_CU(cuDevicePrimaryCtxRetain(&b, 0));
  EXPECT_EQ(a, b);
  ASSERT_CU(cuDevicePrimaryCtxRelease_v2(0));
  ASSERT_CU(cuDevicePrimaryCtxGetState(0, &flags, &active));
  EXPECT_EQ(active, 1);
  ASSERT_CU(cuDevicePrimaryCtxRelease_v2(0));
  ASSERT_CU(cuDevicePrimaryCtxGetState(0, &flags, &active));
  EXPECT_EQ(active, 0);
  EXPECT_EQ(U(cuDevicePrimaryCtxRelease_v2(0)), 201u);  // more releases than retains
}

TEST_F(SimTest, CurrentContextIsPerThreadAndFlagsStick) {
  CUcontext c = nullptr;
  ASSERT_CU(cuCtxGetCurrent(&c));
  EXPECT_EQ(c, ctx_);
  ASSERT_CU(cuCtxSetFlags(CU_CTX_SCHED_BLOCKING_SYNC));
  unsigned f = 0;
  ASSERT_CU(cuCtxGetFlags(&f));
  EXPECT_EQ(f, static_cast<unsigned>(CU_CTX_SCHED_BLOCKING_SYNC));
  // Puts the flags back to 0, so the blocking mode does not stay on the context after the check.
  ASSERT_CU(cuCtxSetFlags(0));
  std::thread([] {
    // The main thread has ctx_ current at this point, yet the new thread must read null: a new
    // thread does not inherit the current context of the thread that started it.
    CUcontext other = reinterpret_cast<CUcontext>(0x1);
    EXPECT_CU(cuCtxGetCurrent(&other));
    EXPECT_EQ(other, nullptr);
  }).join();
  CUdevice d = -1;
  ASSERT_CU(cuCtxGetDevice(&d));
  EXPECT_EQ(d, 0);
}

// ---- memory ----

TEST_F(SimTest, RoundTripCopiesAndMemsets) {
  std::vector<uint32_t> host(1000), back(1000);
  for (size_t i = 0; i < host.size(); ++i) host[i] = static_cast<uint32_t>(i * 7 + 1);
  CUdeviceptr a = 0, b = 0;
  ASSERT_CU(cuMemAlloc_v2(&a, 4000));
  ASSERT_CU(cuMemAlloc_v2(&b, 4000));
  // Allocations must start on a 256-byte boundary, which the large-range tests check again for
  // their own allocations.
  EXPECT_EQ(a % 256, 0u);
  ASSERT_CU(cuMemcpyHtoD_v2(a, host.data(), 4000));
  ASSERT_CU(cuMemcpyDtoD_v2(b, a, 4000));
  ASSERT_CU(cuMemcpyDtoH_v2(back.data(), b, 4000));
  EXPECT_EQ(back, host);

  ASSERT_CU(cuMemsetD32_v2(a, 0xdeadbeefu, 1000));
  ASSERT_CU(cuMemcpyDtoH_v2(back.data(), a, 4000));
  for (uint32_t v : back) ASSERT_EQ(v, 0xdeadbeefu);
  // Memset counts are elements, not bytes: 2000 halfwords cover the 4000 bytes, then two bytes of
  // 0xab overwrite the start. On the little-endian host the first word 0x12341234 loses its two
  // low bytes and reads 0x1234abab, while the last word is unchanged.
  ASSERT_CU(cuMemsetD16_v2(a, 0x1234, 2000));
  ASSERT_CU(cuMemsetD8_v2(a, 0xab, 2));
  ASSERT_CU(cuMemcpyDtoH_v2(back.data(), a, 4000));
  EXPECT_EQ(back[0], 0x1234abab);
  EXPECT_EQ(back[999], 0x12341234u);

  CUstream s = nullptr;
  ASSERT_CU(cuStreamCreate(&s, CU_STREAM_NON_BLOCKING));
  // The order of these four operations is what is tested. The copy to b must see the fives and the
  // later clearing of a must not reach b; if the clear overtook the copy, the words read back
  // would be 0 instead of 5.
  ASSERT_CU(cuMemsetD32Async(a, 5, 1000, s));
  ASSERT_CU(cuMemcpyDtoDAsync_v2(b, a, 4000, s));
  ASSERT_CU(cuMemsetD8Async(a, 0, 4000, s));
  ASSERT_CU(cuMemcpyDtoHAsync_v2(back.data(), b, 4000, s));
  ASSERT_CU(cuStreamSynchronize(s));
  for (uint32_t v : back) ASSERT_EQ(v, 5u);
  ASSERT_CU(cuMemcpyHtoDAsync_v2(a, host.data(), 4000, s));
  ASSERT_CU(cuMemcpyAsync(b, a, 4000, s));
  ASSERT_CU(cuStreamSynchronize(s));
  // The generic copy has no direction in its name: the host pointer is passed as a CUdeviceptr and
  // the driver must tell from the addresses that this is a copy to the host.
  ASSERT_CU(cuMemcpy(reinterpret_cast<CUdeviceptr>(back.data()), b, 4000));
  EXPECT_EQ(back, host);
  ASSERT_CU(cuStreamDestroy_v2(s));
  ASSERT_CU(cuMemFree_v2(a));
  ASSERT_CU(cuMemFree_v2(b));
}

TEST_F(SimTest, LiveAllocationsAndMemoryInfo) {
  size_t free0 = 0, total = 0;
  ASSERT_CU(cuMemGetInfo_v2(&free0, &total));
  CUdeviceptr p = 0;
  ASSERT_CU(cuMemAlloc_v2(&p, 1 << 20));
  uint64_t c = 0, b = 0;
  simdev_live_allocations(&c, &b);
  // Compared with the fixture's starting counts rather than with zero, so allocations that were
  // alive before the test do not disturb the result.
  EXPECT_EQ(c, live_count_ + 1);
  EXPECT_EQ(b, live_bytes_ + (1 << 20));
  size_t free1 = 0;
  ASSERT_CU(cuMemGetInfo_v2(&free1, &total));
  // The free memory drops by exactly the requested 1 MiB, so the accounting adds no padding or
  // bookkeeping for this size.
  EXPECT_EQ(free0 - free1, size_t{1} << 20);
  CUdeviceptr base = 0;
  size_t size = 0;
  // An address inside the block, here 100 bytes in, must resolve to the start and full size of the
  // allocation.
  ASSERT_CU(cuMemGetAddressRange_v2(&base, &size, p + 100));
  EXPECT_EQ(base, p);
  EXPECT_EQ(size, size_t{1} << 20);
  // One byte more than the whole device must fail with 2, out of memory. The refused call must
  // leave p as it was, because the free at the end of the test still uses it.
  EXPECT_EQ(U(cuMemAlloc_v2(&p + 0, total + 1)), 2u);  // more than the device holds
  // With one output missing the call must fail before it writes the other, so the 7 has to survive
  // both attempts.
  size_t keep = 7;
  EXPECT_EQ(U(cuMemGetInfo_v2(nullptr, &keep)), 1u);  // both outputs are required
  EXPECT_EQ(U(cuMemGetInfo_v2(&keep, nullptr)), 1u);
  EXPECT_EQ(keep, 7u);
  ASSERT_CU(cuMemFree_v2(p));
}

TEST_F(SimTest, HostManagedAndStreamOrderedAllocations) {
  void* h = nullptr;
  ASSERT_CU(cuMemHostAlloc(&h, 4096, 0));
  CUdeviceptr hp = 0;
  ASSERT_CU(cuMemHostGetDevicePointer_v2(&hp, h, 0));
  // Host allocations have the same address on both sides, which lets tests pass a host pointer
  // wherever a device address is expected.
  EXPECT_EQ(hp, reinterpret_cast<CUdeviceptr>(h));
  void* h2 = nullptr;
  ASSERT_CU(cuMemAllocHost_v2(&h2, 64));
  CUdeviceptr m = 0;
  ASSERT_CU(cuMemAllocManaged(&m, 4096, CU_MEM_ATTACH_GLOBAL));
  std::memset(reinterpret_cast<void*>(m), 3, 4096);  // managed memory is host-accessible
  CUstream s = nullptr;
  ASSERT_CU(cuStreamCreate(&s, 0));
  CUdeviceptr a = 0;
  ASSERT_CU(cuMemAllocAsync(&a, 4096, s));
  ASSERT_CU(cuMemcpyDtoDAsync_v2(a, m, 4096, s));
  ASSERT_CU(cuMemcpyDtoHAsync_v2(h, a, 4096, s));
  // The free is queued behind both copies, so they still complete, and the last byte of h is
  // checked after the synchronise. New work that names the block is refused from this call on,
  // even though the stream may not have reached the free yet.
  ASSERT_CU(cuMemFreeAsync(a, s));
  EXPECT_EQ(U(cuMemcpyDtoDAsync_v2(a, m, 16, s)), 1u);  // freed in stream order: refused now
  ASSERT_CU(cuStreamSynchronize(s));
  EXPECT_EQ(static_cast<unsigned char*>(h)[4095], 3);
  ASSERT_CU(cuStreamDestroy_v2(s));
  // Managed memory has a host-accessible address but belongs to cuMemFree. The refused call must
  // leave it allocated, since the last line of the test frees it properly.
  EXPECT_EQ(U(cuMemFreeHost(reinterpret_cast<void*>(m))), 1u);  // not a host allocation
  ASSERT_CU(cuMemFreeHost(h));
  ASSERT_CU(cuMemFreeHost(h2));
  ASSERT_CU(cuMemFree_v2(m));
}

// Large ranges take other paths (own mappings, fills and copies on the pool, zero fills that
// discard whole pages): each must still act exactly as a byte-wise memset or memmove would,
// at unaligned offsets and sizes, and leave the bytes around the range alone.
struct LargeCase {
  // Becomes the test's name through the lambda of the suite below, so it may hold only letters,
  // digits and underscores and must be unique in the suite.
  const char* what;
  int kind;       // SIMDEV_MEM_DEVICE (cuMemAlloc), _HOST (cuMemHostAlloc), _MANAGED
  size_t size;    // allocation size
  // The tested range is [offset, size - tail). Offset and tail leave guard bytes on both sides
  // when they are not zero, and those bytes show a fill that runs too far.
  size_t offset;  // start of the filled / copied range
  size_t tail;    // bytes left out at the end
  bool async;
};

class LargeRanges : public SimTest, public ::testing::WithParamInterface<LargeCase> {
 protected:
  // Allocates by the kind of the current parameter. It returns a value, so it can only use the
  // EXPECT form; after a failure it returns 0 and the caller must check for that.
  CUdeviceptr alloc(size_t n) {
    const int kind = GetParam().kind;
    CUdeviceptr p = 0;
    if (kind == SIMDEV_MEM_HOST) {
      void* h = nullptr;
      EXPECT_CU(cuMemHostAlloc(&h, n, 0));
      p = reinterpret_cast<CUdeviceptr>(h);
    } else if (kind == SIMDEV_MEM_MANAGED) {
      EXPECT_CU(cuMemAllocManaged(&p, n, CU_MEM_ATTACH_GLOBAL));
    } else {
      EXPECT_CU(cuMemAlloc_v2(&p, n));
    }
    return p;
  }
  // Has to mirror alloc(): host memory goes back through cuMemFreeHost, device and managed memory
  // through cuMemFree. The wrong pairing is refused and would leave the block allocated.
  void release(CUdeviceptr p) {
    if (GetParam().kind == SIMDEV_MEM_HOST)
      EXPECT_CU(cuMemFreeHost(reinterpret_cast<void*>(p)));
    else
      EXPECT_CU(cuMemFree_v2(p));
  }
  // In the async cases the work is queued on the null stream and synchronised at once, so on
  // success both forms return with the memory in its final state. The test body can then read it
  // directly. An error from queuing is returned before the synchronise.
  CUresult memset8(CUdeviceptr p, unsigned char v, size_t n) {
    if (!GetParam().async) return cuMemsetD8_v2(p, v, n);
    if (CUresult r = cuMemsetD8Async(p, v, n, nullptr)) return r;
    return cuStreamSynchronize(nullptr);
  }
  // Here n counts 32-bit words, unlike the byte count of memset8, and callers pass a 4-byte
  // aligned address.
  CUresult memset32(CUdeviceptr p, unsigned v, size_t n) {
    if (!GetParam().async) return cuMemsetD32_v2(p, v, n);
    if (CUresult r = cuMemsetD32Async(p, v, n, nullptr)) return r;
    return cuStreamSynchronize(nullptr);
  }
  CUresult dtod(CUdeviceptr d, CUdeviceptr s, size_t n) {
    if (!GetParam().async) return cuMemcpyDtoD_v2(d, s, n);
    if (CUresult r = cuMemcpyDtoDAsync_v2(d, s, n, nullptr)) return r;
    return cuStreamSynchronize(nullptr);
  }
};

// Index of the first byte in [from, to) of `p` that differs from `v`, or `to`.
size_t first_not(const unsigned char* p, size_t from, size_t to, unsigned char v) {
  // An empty range also returns `to`, so callers compare the result with the end of the range. On
  // failure the assertion then prints the index of the first wrong byte instead of a bare false.
  for (size_t i = from; i < to; ++i)
    if (p[i] != v) return i;
  return to;
}

TEST_P(LargeRanges, FillsAndCopiesActAsBytewise) {
  const LargeCase c = GetParam();
  // For DeviceUnaligned the size is 25165841, so end is 25161744 and, with the offset of 4095, len
  // is 25157649. Neither the start nor the length is then a multiple of 4.
  const size_t end = c.size - c.tail;
  const size_t len = end - c.offset;
  CUdeviceptr p = alloc(c.size);
  ASSERT_NE(p, 0u);
  EXPECT_EQ(p % 256, 0u);
  auto* bytes = reinterpret_cast<unsigned char*>(p);  // device addresses are host addresses

  // A fresh allocation is written through completely by a non-zero fill.
  ASSERT_CU(memset8(p, 0x5a, c.size));
  // The whole block now holds 0x5a, the background against which the following checks recognise
  // bytes written outside the range.
  ASSERT_EQ(first_not(bytes, 0, c.size, 0x5a), c.size);

  // A zero fill clears exactly its range.
  ASSERT_CU(memset8(p + c.offset, 0, len));
  EXPECT_EQ(first_not(bytes, 0, c.offset, 0x5a), c.offset) << "before the range";
  EXPECT_EQ(first_not(bytes, c.offset, end, 0), end) << "inside the range";
  EXPECT_EQ(first_not(bytes, end, c.size, 0x5a), c.size) << "after the range";

  // The cleared memory is ordinary memory again: written and read back through copies.
  std::vector<uint32_t> host((len + 3) / 4), back(host.size());
  for (size_t i = 0; i < host.size(); ++i) host[i] = static_cast<uint32_t>(i * 2654435761u);
  // Rounds the length down to whole words: 25157649 gives 25157648. The host vectors are rounded
  // up instead, so they are large enough, and up to three bytes at the end of the range keep the
  // zero of the fill.
  const size_t n4 = len / 4 * 4;
  ASSERT_CU(cuMemcpyHtoD_v2(p + c.offset, host.data(), n4));
  ASSERT_CU(cuMemcpyDtoH_v2(back.data(), p + c.offset, n4));
  EXPECT_TRUE(std::memcmp(back.data(), host.data(), n4) == 0);
  EXPECT_EQ(first_not(bytes, 0, c.offset, 0x5a), c.offset);

  // Overlapping device-to-device copies move as memmove does, in both directions.
  std::vector<unsigned char> expect(bytes, bytes + c.size);
  // One byte more than 4096, so source and destination differ in their alignment within a page.
  // Each case must have a len above this value, or the unsigned len - shift would wrap; the
  // shortest case, BelowThresholds, has 1048476 bytes.
  const size_t shift = 4097;
  // The destination lies above the source, so a simple copy from low to high addresses would
  // overwrite source bytes before reading them. The second copy goes the other way, where copying
  // from high to low would do the same damage.
  ASSERT_CU(dtod(p + c.offset + shift, p + c.offset, len - shift));
  std::memmove(expect.data() + c.offset + shift, expect.data() + c.offset, len - shift);
  EXPECT_TRUE(std::memcmp(bytes, expect.data(), c.size) == 0) << "forward overlap";
  ASSERT_CU(dtod(p + c.offset, p + c.offset + shift, len - shift));
  std::memmove(expect.data() + c.offset, expect.data() + c.offset + shift, len - shift);
  EXPECT_TRUE(std::memcmp(bytes, expect.data(), c.size) == 0) << "backward overlap";

  // A 32-bit pattern over the aligned part of the range, then zero through the D32 form.
  const size_t a0 = (c.offset + 3) / 4 * 4;
  // a0 is the offset rounded up to a multiple of 4, which is aligned in memory too because p is a
  // multiple of 256. With offset 4095 it is 4096, and the range then holds 6289412 words.
  const size_t words = (end - a0) / 4;
  ASSERT_CU(memset32(p + a0, 0x01020304u, words));
  const auto* w = reinterpret_cast<const uint32_t*>(bytes + a0);
  // Starts at `words`, meaning that no mismatch was found. The loop stops at the first wrong word,
  // so a failure is reported once with its index instead of millions of times.
  size_t bad = words;
  for (size_t i = 0; i < words && bad == words; ++i)
    if (w[i] != 0x01020304u) bad = i;
  EXPECT_EQ(bad, words);
  ASSERT_CU(memset32(p + a0, 0, words));
  EXPECT_EQ(first_not(bytes, a0, a0 + words * 4, 0), a0 + words * 4);

  // A copy between two large allocations (disjoint: the pool's threads share it).
  CUdeviceptr q = alloc(c.size);
  ASSERT_NE(q, 0u);
  // Two different values give the source visible borders at both ends of the range, so a piece of
  // the copy that lands in the wrong place near them changes the comparison.
  ASSERT_CU(memset8(p, 0x77, c.size));
  ASSERT_CU(memset8(p + c.offset, 0x11, len));
  ASSERT_CU(dtod(q, p, c.size));
  EXPECT_TRUE(std::memcmp(reinterpret_cast<const void*>(q), bytes, c.size) == 0);

  // The range checks still hold for large ranges.
  EXPECT_EQ(U(cuMemsetD8_v2(p + 1, 0, c.size)), 1u);
  EXPECT_EQ(U(cuMemcpyDtoD_v2(q, p + 1, c.size)), 1u);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(q)[c.size - 1], bytes[c.size - 1]);
  release(q);
  release(p);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, LargeRanges,
    ::testing::Values(
        LargeCase{"DeviceWholePages", SIMDEV_MEM_DEVICE, size_t{8} << 20, 0, 0, false},
        LargeCase{"DeviceUnaligned", SIMDEV_MEM_DEVICE, (size_t{24} << 20) + 17, 4095, 4097, false},
        LargeCase{"DeviceUnalignedAsync", SIMDEV_MEM_DEVICE, (size_t{24} << 20) + 17, 1, 3, true},
        LargeCase{"DeviceJustMapped", SIMDEV_MEM_DEVICE, (size_t{2} << 20) + 256, 8, 8, false},
        LargeCase{"DeviceJustParallel", SIMDEV_MEM_DEVICE, (size_t{4} << 20) + 4096 * 3 + 5, 4096,
                  1, true},
        LargeCase{"BelowThresholds", SIMDEV_MEM_DEVICE, (size_t{1} << 20) + 100, 100, 100, false},
        LargeCase{"Host", SIMDEV_MEM_HOST, (size_t{12} << 20) + 5, 7, 9, false},
        LargeCase{"Managed", SIMDEV_MEM_MANAGED, (size_t{12} << 20) + 5, 8191, 8193, true}),
    [](const auto& info) { return std::string(info.param.what); });

// Every out-of-range device access is refused and leaves memory untouched.
struct RangeCase {
  // Printed with each failed check. It is not used as a test name, which is why it may contain
  // spaces.
  const char* what;
  // Signed, because one case starts one byte before the allocation.
  long long offset;  // device address relative to the allocation
  size_t bytes;
};

class RangeChecks : public SimTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeChecks, RefusedWithoutTouchingMemory) {
  const RangeCase c = GetParam();
  constexpr size_t kSize = 1024;
  CUdeviceptr p = 0;
  ASSERT_CU(cuMemAlloc_v2(&p, kSize));
  // Device and host start with different bytes, 0x5a and 0x11, so a partial transfer in either
  // direction changes one of the two buffers.
  ASSERT_CU(cuMemsetD8_v2(p, 0x5a, kSize));
  std::vector<unsigned char> host(4096, 0x11);
  // For the offset -1 the conversion to the unsigned address type wraps, and the sum is p - 1 as
  // intended.
  CUdeviceptr d = p + c.offset;
  CUstream s = nullptr;
  ASSERT_CU(cuStreamCreate(&s, 0));
  EXPECT_EQ(U(cuMemcpyHtoD_v2(d, host.data(), c.bytes)), 1u) << c.what;
  EXPECT_EQ(U(cuMemcpyDtoH_v2(host.data(), d, c.bytes)), 1u) << c.what;
  EXPECT_EQ(U(cuMemcpyDtoD_v2(d, p, c.bytes)), 1u) << c.what;
  EXPECT_EQ(U(cuMemcpyHtoDAsync_v2(d, host.data(), c.bytes, s)), 1u) << c.what;
  EXPECT_EQ(U(cuMemcpyDtoHAsync_v2(host.data(), d, c.bytes, s)), 1u) << c.what;
  EXPECT_EQ(U(cuMemsetD8_v2(d, 0, c.bytes)), 1u) << c.what;
  EXPECT_EQ(U(cuMemsetD8Async(d, 0, c.bytes, s)), 1u) << c.what;
  // Waits before the comparison, so that an operation queued in spite of its error code would have
  // run by then and be noticed.
  ASSERT_CU(cuStreamSynchronize(s));
  for (unsigned char v : host) ASSERT_EQ(v, 0x11) << c.what;
  std::vector<unsigned char> dev(kSize);
  ASSERT_CU(cuMemcpyDtoH_v2(dev.data(), p, kSize));
  for (unsigned char v : dev) ASSERT_EQ(v, 0x5a) << c.what;
  ASSERT_CU(cuStreamDestroy_v2(s));
  ASSERT_CU(cuMemFree_v2(p));
}

// The allocation has 1024 bytes. The cases cover a range that starts inside and ends one byte
// late, one that starts exactly at the end, one that starts early, one that is far outside, and
// one that runs from 1000 to 1100.
INSTANTIATE_TEST_SUITE_P(Ranges, RangeChecks,
                         ::testing::Values(RangeCase{"one byte past the end", 0, 1025},
                                           RangeCase{"starts at the end", 1024, 1},
                                           RangeCase{"starts before", -1, 16},
                                           RangeCase{"far away", 1 << 30, 8},
                                           RangeCase{"tail overrun", 1000, 100}));

TEST_F(SimTest, UnknownAndDoubleFreesAreRefused) {
  CUdeviceptr p = 0;
  ASSERT_CU(cuMemAlloc_v2(&p, 64));
  EXPECT_EQ(U(cuMemFree_v2(p + 8)), 1u);  // inside, but not the start
  EXPECT_EQ(U(cuMemFree_v2(0x1234)), 1u);
  int local = 0;
  // The address of a stack variable is valid for the host but is no allocation of the driver, so
  // it must be refused like any other unknown address.
  EXPECT_EQ(U(cuMemFree_v2(reinterpret_cast<CUdeviceptr>(&local))), 1u);
  ASSERT_CU(cuMemFree_v2(p));
  EXPECT_EQ(U(cuMemFree_v2(p)), 1u);
  EXPECT_EQ(U(cuMemcpyDtoH_v2(&local, p, 4)), 1u);  // use after free
  // Freeing the null address is a success that does nothing, as with free() in C.
  EXPECT_CU(cuMemFree_v2(0));
}

// ---- streams and events ----

struct Latch {
  // Guards `open`, which the stream's callback reads and the test thread writes.
  std::mutex mu;
  std::condition_variable cv;
  // Goes from false to true once and is not closed again, so a latch serves for one hold. A latch
  // must outlive the host function that waits on it; the tests synchronise the stream before their
  // local latch goes away.
  bool open = false;
  // Static, because cuLaunchHostFunc takes a plain function and a user pointer, through which the
  // latch arrives. The predicate covers a release() that comes before the callback starts: the
  // wait then returns at once. Until release the stream cannot move past this function.
  static void wait_fn(void* self) {
    auto* l = static_cast<Latch*>(self);
    std::unique_lock<std::mutex> lock(l->mu);
    l->cv.wait(lock, [&] { return l->open; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mu);
    open = true;
    cv.notify_all();
  }
};

TEST_F(SimTest, StreamsRunInOrderAndEventsTrackCompletion) {
  CUstream s = nullptr, t = nullptr;
  ASSERT_CU(cuStreamCreate(&s, 0));
  ASSERT_CU(cuStreamCreate(&t, 0));
  CUevent e = nullptr, start = nullptr;
  ASSERT_CU(cuEventCreate(&e, 0));
  ASSERT_CU(cuEventCreate(&start, 0));
  EXPECT_CU(cuEventQuery(e));  // never recorded: complete
  Latch latch;
  CUdeviceptr p = 0;
  ASSERT_CU(cuMemAlloc_v2(&p, 4));
  ASSERT_CU(cuMemsetD32_v2(p, 0, 1));
  // Taken before `start` is recorded, this gives the upper bound further down: the time between
  // the events cannot exceed the time between this point and after_end.
  const auto before_start = std::chrono::steady_clock::now();
  ASSERT_CU(cuEventRecord(start, s));
  ASSERT_CU(cuLaunchHostFunc(s, &Latch::wait_fn, &latch));
  ASSERT_CU(cuMemsetD32Async(p, 7, 1, s));
  ASSERT_CU(cuEventRecord(e, s));
  // t waits for e: its copy must see the 7 written on s. The target is page-locked host
  // memory: a copy into pageable memory returns only once it is done, which would block here.
  void* pinned = nullptr;
  ASSERT_CU(cuMemAllocHost_v2(&pinned, 4));
  uint32_t& seen = *static_cast<uint32_t*>(pinned);
  seen = 0;
  ASSERT_CU(cuStreamWaitEvent(t, e, 0));
  ASSERT_CU(cuMemcpyDtoHAsync_v2(pinned, p, 4, t));
  // One latch holds up everything: s is stuck in the host function, e is recorded behind it, and t
  // waits for e. All three must report not ready, and so must the elapsed time, because its end
  // event has not completed.
  EXPECT_EQ(U(cuStreamQuery(s)), 600u);  // CUDA_ERROR_NOT_READY while blocked
  EXPECT_EQ(U(cuEventQuery(e)), 600u);
  EXPECT_EQ(U(cuStreamQuery(t)), 600u);
  float ms = 0;
  EXPECT_EQ(U(cuEventElapsedTime(&ms, start, e)), 600u);
  // Hold the stream for a while after `start` has completed: e completes only after the
  // release, so the elapsed time covers at least the held interval (real milliseconds).
  // The pause synchronises nothing: both bounds checked below follow from the order of the
  // events under any load; it only makes the held interval clearly longer than zero.
  while (U(cuEventQuery(start)) == 600u) std::this_thread::yield();
  // Read only after `start` is known to be complete, so the interval up to held_to lies wholly
  // between the two events and is a true lower bound.
  const auto held_from = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const auto held_to = std::chrono::steady_clock::now();
  latch.release();
  ASSERT_CU(cuStreamSynchronize(t));
  EXPECT_EQ(seen, 7u);
  EXPECT_CU(cuEventQuery(e));
  ASSERT_CU(cuEventSynchronize(e));
  ASSERT_CU(cuEventElapsedTime(&ms, start, e));
  const auto after_end = std::chrono::steady_clock::now();
  using Ms = std::chrono::duration<double, std::milli>;
  // The driver returns a float while the bounds are doubles, so both comparisons allow a
  // thousandth of a millisecond for rounding.
  EXPECT_GE(ms, Ms(held_to - held_from).count() - 1e-3);
  EXPECT_LE(ms, Ms(after_end - before_start).count() + 1e-3);
  CUevent untimed = nullptr;
  ASSERT_CU(cuEventCreate(&untimed, CU_EVENT_DISABLE_TIMING));
  ASSERT_CU(cuEventRecord(untimed, s));
  ASSERT_CU(cuEventSynchronize(untimed));
  // An event created without timing can still be recorded and waited for, but it has no time to
  // report, so the query fails with 400 rather than 600.
  EXPECT_EQ(U(cuEventElapsedTime(&ms, start, untimed)), 400u);
  for (CUevent x : {e, start, untimed}) ASSERT_CU(cuEventDestroy_v2(x));
  EXPECT_EQ(U(cuEventDestroy_v2(e)), 400u);
  ASSERT_CU(cuMemFreeHost(pinned));
  ASSERT_CU(cuStreamDestroy_v2(s));
  ASSERT_CU(cuStreamDestroy_v2(t));
  EXPECT_EQ(U(cuStreamDestroy_v2(s)), 400u);
  ASSERT_CU(cuMemFree_v2(p));
}

// Heap bytes the process holds.
size_t heap_in_use() { return mallinfo2().uordblks; }

// Destroyed events are freed: a loop that makes and destroys them (the layer makes two per
// buffer) holds no more memory as it goes on.
TEST_F(SimTest, DestroyedEventsAreFreed) {
  CUstream s = nullptr;
  ASSERT_CU(cuStreamCreate(&s, 0));
  // ASSERT_CU inside the lambda returns from the lambda only, so a failure ends this cycle while
  // the test body goes on.
  auto cycle = [&](int n) {
    for (int i = 0; i < n; ++i) {
      CUevent e = nullptr;
      ASSERT_CU(cuEventCreate(&e, 0));
      ASSERT_CU(cuEventRecord(e, s));
      ASSERT_CU(cuEventSynchronize(e));
      ASSERT_CU(cuEventDestroy_v2(e));
    }
  };
  cycle(1000);  // the tables reach their working size
  const size_t before = heap_in_use();
  cycle(20000);
  const size_t after = heap_in_use();
  // The allowance of 65536 bytes over 20000 events is a little more than 3 bytes per event. Even a
  // leak of 4 bytes each, 80000 in total, would fail, while small changes of the heap from other
  // sources pass.
  EXPECT_LT(after, before + 64 * 1024) << "grew by " << (after - before) << " bytes";
  ASSERT_CU(cuStreamDestroy_v2(s));
}

// A destroyed event's handle is refused by every call, also once later events exist, and
// work queued before the destruction still signals and waits on it.
TEST_F(SimTest, DestroyedEventHandlesStayRefused) {
  CUstream s = nullptr, t = nullptr;
  ASSERT_CU(cuStreamCreate(&s, 0));
  ASSERT_CU(cuStreamCreate(&t, 0));
  Latch latch;
  CUevent e = nullptr;
  ASSERT_CU(cuEventCreate(&e, 0));
  // The host function keeps s busy, so the record and the wait that follow are still pending when
  // the event is destroyed. Without it they could finish first, and the test would show nothing
  // about pending work.
  ASSERT_CU(cuLaunchHostFunc(s, &Latch::wait_fn, &latch));
  ASSERT_CU(cuEventRecord(e, s));
  ASSERT_CU(cuStreamWaitEvent(t, e, 0));
  ASSERT_CU(cuEventDestroy_v2(e));
  // All 64 later events stay alive while the old handle is tried, and none may get the same value.
  // Otherwise a call on the destroyed handle would act on a newer event.
  std::vector<CUevent> later(64);
  for (auto& x : later) {
    ASSERT_CU(cuEventCreate(&x, 0));
    EXPECT_NE(x, e);
  }
  float ms = 0;
  EXPECT_EQ(U(cuEventQuery(e)), 400u);
  EXPECT_EQ(U(cuEventRecord(e, s)), 400u);
  EXPECT_EQ(U(cuEventSynchronize(e)), 400u);
  EXPECT_EQ(U(cuStreamWaitEvent(s, e, 0)), 400u);
  EXPECT_EQ(U(cuEventElapsedTime(&ms, e, later[0])), 400u);
  EXPECT_EQ(U(cuEventDestroy_v2(e)), 400u);
  EXPECT_EQ(U(cuStreamQuery(t)), 600u);  // still waiting for the record held up on s
  latch.release();
  // Returns only if the pending record still signals the destroyed event and frees t from its
  // wait.
  ASSERT_CU(cuStreamSynchronize(t));
  ASSERT_CU(cuStreamSynchronize(s));
  for (CUevent x : later) {
    EXPECT_CU(cuEventQuery(x));
    ASSERT_CU(cuEventDestroy_v2(x));
  }
  ASSERT_CU(cuStreamDestroy_v2(s));
  ASSERT_CU(cuStreamDestroy_v2(t));
}

// Once the last event recorded on a stream is seen complete, the stream is seen idle.
TEST_F(SimTest, StreamIsIdleOnceItsLastEventCompleted) {
  CUstream s = nullptr;
  ASSERT_CU(cuStreamCreate(&s, 0));
  CUevent e = nullptr;
  ASSERT_CU(cuEventCreate(&e, CU_EVENT_DISABLE_TIMING));
  int not_ready = 0;
  // The order between completing an event and marking the stream idle is a matter of timing, so
  // the pair is repeated 5000 times. Recording the same event again replaces its earlier record.
  for (int i = 0; i < 5000; ++i) {
    ASSERT_CU(cuEventRecord(e, s));
    ASSERT_CU(cuEventSynchronize(e));
    // Counted rather than asserted at once, so a failure tells how often the stream was still seen
    // busy.
    if (U(cuStreamQuery(s)) != 0u) ++not_ready;
    // The other way round: a synchronised stream has its events complete.
    ASSERT_CU(cuEventRecord(e, s));
    ASSERT_CU(cuStreamSynchronize(s));
    ASSERT_CU(cuEventQuery(e));
  }
  EXPECT_EQ(not_ready, 0);
  ASSERT_CU(cuEventDestroy_v2(e));
  ASSERT_CU(cuStreamDestroy_v2(s));
}

// ---- modules and launches ----

class ModuleTest : public SimTest {
 protected:
  // The base fixture comes first because loading a module needs its context; TearDown goes the
  // other way and unloads the module while that context still exists.
  void SetUp() override {
    SimTest::SetUp();
    ASSERT_CU(cuModuleLoad(&mod_, test_module_path().c_str()));
  }
  void TearDown() override {
    EXPECT_CU(cuModuleUnload(mod_));
    SimTest::TearDown();
  }
  // Returns null after a failed lookup, with the failure already recorded, because a function with
  // a return value cannot use the ASSERT form.
  CUfunction fn(const char* name) {
    CUfunction f = nullptr;
    EXPECT_CU(cuModuleGetFunction(&f, mod_, name));
    return f;
  }
  CUmodule mod_ = nullptr;
};

TEST_F(ModuleTest, SaxpyOverManyBlocks) {
  // Deliberately no multiple of the block size: 391 blocks of 256 give 100096 threads, so the last
  // 93 have no element of their own. That is why the kernel also receives n.
  const unsigned n = 100003;
  std::vector<float> x(n), y(n, 1.0f), out(n);
  // The values are whole numbers below 1000, so 3x + 1 is at most 2998 and exact in a float. The
  // results can be compared for equality without a tolerance.
  for (unsigned i = 0; i < n; ++i) x[i] = static_cast<float>(i % 1000);
  CUdeviceptr dx = 0, dy = 0;
  ASSERT_CU(cuMemAlloc_v2(&dx, n * 4));
  ASSERT_CU(cuMemAlloc_v2(&dy, n * 4));
  ASSERT_CU(cuMemcpyHtoD_v2(dx, x.data(), n * 4));
  ASSERT_CU(cuMemcpyHtoD_v2(dy, y.data(), n * 4));
  float a = 3.0f;
  unsigned nn = n;
  void* params[] = {&a, &dx, &dy, &nn};
  ASSERT_CU(cuLaunchKernel(fn("saxpy"), (n + 255) / 256, 1, 1, 256, 1, 1, 0, nullptr, params,
                           nullptr));
  ASSERT_CU(cuMemcpyDtoH_v2(out.data(), dy, n * 4));
  for (unsigned i = 0; i < n; ++i) ASSERT_EQ(out[i], 3.0f * x[i] + 1.0f) << i;
  ASSERT_CU(cuMemFree_v2(dx));
  ASSERT_CU(cuMemFree_v2(dy));
}

struct Shape {
  // g is the grid measured in blocks and b is the block measured in threads, each in x, y, z
  // order.
  unsigned g[3], b[3];
};
class IndexShapes : public ModuleTest, public ::testing::WithParamInterface<Shape> {};

TEST_P(IndexShapes, EveryThreadRunsOnceWithItsIndices) {
  const Shape s = GetParam();
  // The first factor is widened to size_t, so the whole product is computed in that type. The
  // shape 3, 4, 5 by 2, 3, 4 gives 1440 threads.
  size_t total = size_t{s.g[0]} * s.g[1] * s.g[2] * s.b[0] * s.b[1] * s.b[2];
  CUdeviceptr d = 0;
  ASSERT_CU(cuMemAlloc_v2(&d, total * 4));
  // 0xffffffff is larger than any index used here, so a slot that no thread wrote is recognised.
  ASSERT_CU(cuMemsetD32_v2(d, 0xffffffffu, total));
  void* params[] = {&d};
  ASSERT_CU(cuLaunchKernel(fn("write_index"), s.g[0], s.g[1], s.g[2], s.b[0], s.b[1], s.b[2], 0,
                           nullptr, params, nullptr));
  std::vector<uint32_t> out(total);
  ASSERT_CU(cuMemcpyDtoH_v2(out.data(), d, total * 4));
  for (size_t i = 0; i < total; ++i) ASSERT_EQ(out[i], i);
  ASSERT_CU(cuMemFree_v2(d));
}

// The shapes include a single thread, a block of 33 that is one more than a warp, and blocks of
// 1024 threads, the limit, in one dimension and as 8 by 8 by 16.
INSTANTIATE_TEST_SUITE_P(Shapes, IndexShapes,
                         ::testing::Values(Shape{{1, 1, 1}, {1, 1, 1}}, Shape{{7, 1, 1}, {33, 1, 1}},
                                           Shape{{3, 4, 5}, {2, 3, 4}},
                                           Shape{{1000, 1, 1}, {1024, 1, 1}},
                                           Shape{{2, 2, 2}, {8, 8, 16}}));

// The execution model: the blocks of a grid run at the same time on the pool (block 0 waits
// for a flag that only block 1 sets, which would never happen if one thread ran the blocks in
// turn), and the threads of a block run one after another (each sees its predecessor's write).
TEST_F(ModuleTest, BlocksRunInParallelThreadsOfABlockInTurn) {
  // With one pool thread, block 0 would wait for block 1 while occupying the only thread that
  // could run it, so the test cannot be carried out.
  if (simdev_pool_threads() < 2) GTEST_SKIP() << "one pool thread";
  CUfunction f = nullptr;
  ASSERT_CU(cuModuleGetFunction(&f, mod_, "block_handshake"));
  constexpr unsigned kBlocks = 64, kThreads = 96;
  CUdeviceptr flags = 0, seq = 0, bad = 0;
  ASSERT_CU(cuMemAlloc_v2(&flags, 8));
  ASSERT_CU(cuMemAlloc_v2(&seq, kBlocks * 4));
  ASSERT_CU(cuMemAlloc_v2(&bad, 4));
  ASSERT_CU(cuMemsetD32_v2(flags, 0, 2));
  ASSERT_CU(cuMemsetD32_v2(seq, 0, kBlocks));
  ASSERT_CU(cuMemsetD32_v2(bad, 0, 1));
  void* params[] = {&flags, &seq, &bad};
  ASSERT_CU(cuLaunchKernel(f, kBlocks, 1, 1, kThreads, 1, 1, 0, nullptr, params, nullptr));
  ASSERT_CU(cuCtxSynchronize());
  int got_flags[2] = {0, 0};
  // Starts at the failing value 1, so the check passes only if the copy really delivered a zero
  // from the device.
  unsigned got_bad = 1;
  std::vector<unsigned> got_seq(kBlocks);
  ASSERT_CU(cuMemcpyDtoH_v2(got_flags, flags, 8));
  ASSERT_CU(cuMemcpyDtoH_v2(&got_bad, bad, 4));
  ASSERT_CU(cuMemcpyDtoH_v2(got_seq.data(), seq, kBlocks * 4));
  EXPECT_EQ(got_flags[1], 1) << "block 0 never saw block 1 run while it waited";
  EXPECT_EQ(got_bad, 0u) << "a thread did not see its predecessor's write";
  for (unsigned v : got_seq) EXPECT_EQ(v, kThreads);
  for (CUdeviceptr x : {flags, seq, bad}) ASSERT_CU(cuMemFree_v2(x));
}

TEST_F(ModuleTest, AtomicsFromManyBlocks) {
  const unsigned n = 65536;
  std::vector<float> x(n, 1.0f);
  CUdeviceptr dx = 0, acc = 0;
  ASSERT_CU(cuMemAlloc_v2(&dx, n * 4));
  ASSERT_CU(cuMemAlloc_v2(&acc, 24));
  ASSERT_CU(cuMemcpyHtoD_v2(dx, x.data(), n * 4));
  ASSERT_CU(cuMemsetD8_v2(acc, 0, 24));
  // Three results share the 24 bytes: a float at 0, a 64-bit counter at 8 and an int at 16. The
  // gap after the float keeps the counter aligned to 8 bytes.
  CUdeviceptr sum = acc, count = acc + 8, isum = acc + 16;
  unsigned nn = n;
  void* params[] = {&dx, &nn, &sum, &count, &isum};
  ASSERT_CU(cuLaunchKernel(fn("atomic_sum"), n / 64, 1, 1, 64, 1, 1, 0, nullptr, params, nullptr));
  float fs = 0;
  unsigned long long c = 0;
  int is = 0;
  ASSERT_CU(cuMemcpyDtoH_v2(&fs, sum, 4));
  ASSERT_CU(cuMemcpyDtoH_v2(&c, count, 8));
  ASSERT_CU(cuMemcpyDtoH_v2(&is, isum, 4));
  EXPECT_EQ(fs, static_cast<float>(n));  // exact: integers below 2^24
  EXPECT_EQ(c, n);
  EXPECT_EQ(is, static_cast<int>(n));
  ASSERT_CU(cuMemFree_v2(dx));
  ASSERT_CU(cuMemFree_v2(acc));
}

TEST_F(ModuleTest, ParametersAreCopiedAtLaunch) {
  CUstream s = nullptr;
  ASSERT_CU(cuStreamCreate(&s, 0));
  CUdeviceptr d = 0;
  ASSERT_CU(cuMemAlloc_v2(&d, 16 * 4));
  Latch latch;
  // Keeps the stream busy so that the kernel cannot start before v and n are changed below. A
  // launch that kept only the pointers would then see 99 and a length of 0.
  ASSERT_CU(cuLaunchHostFunc(s, &Latch::wait_fn, &latch));
  unsigned long long n = 16;
  unsigned v = 41;
  void* params[] = {&d, &n, &v};
  ASSERT_CU(cuLaunchKernel(fn("fill_u32"), 1, 1, 1, 16, 1, 1, 0, s, params, nullptr));
  v = 99;  // the launch already took 41
  n = 0;
  latch.release();
  ASSERT_CU(cuStreamSynchronize(s));
  std::vector<uint32_t> out(16);
  ASSERT_CU(cuMemcpyDtoH_v2(out.data(), d, 64));
  for (uint32_t x : out) EXPECT_EQ(x, 41u);

  // The same launch through the packed-buffer form of `extra`.
  struct {
    CUdeviceptr p;
    unsigned long long n;
    unsigned v;
  } packed{d, 16, 7};
  size_t size = sizeof packed;
  // `extra` is a list of key and value pairs ended by a null: key 1 is followed by the buffer and
  // key 2 by the address of its size. The struct puts its members at offsets 0, 8 and 16, the
  // natural alignment that the kernel's parameters need.
  void* extra[] = {reinterpret_cast<void*>(1), &packed, reinterpret_cast<void*>(2), &size,
                   nullptr};
  ASSERT_CU(cuLaunchKernel(fn("fill_u32"), 1, 1, 1, 16, 1, 1, 0, s, nullptr, extra));
  ASSERT_CU(cuStreamSynchronize(s));
  ASSERT_CU(cuMemcpyDtoH_v2(out.data(), d, 64));
  for (uint32_t x : out) EXPECT_EQ(x, 7u);
  ASSERT_CU(cuStreamDestroy_v2(s));
  ASSERT_CU(cuMemFree_v2(d));
}

TEST_F(ModuleTest, LaunchValidation) {
  CUfunction f = fn("empty_kernel");
  // Each refused launch breaks one rule: 1025 threads exceed the limit of 1024, a grid dimension
  // is 0, 32 by 32 by 2 makes 2048 threads although no single dimension is large, and 1 MiB of
  // dynamic shared memory is too much.
  EXPECT_EQ(U(cuLaunchKernel(f, 1, 1, 1, 1025, 1, 1, 0, nullptr, nullptr, nullptr)), 1u);
  EXPECT_EQ(U(cuLaunchKernel(f, 0, 1, 1, 1, 1, 1, 0, nullptr, nullptr, nullptr)), 1u);
  EXPECT_EQ(U(cuLaunchKernel(f, 1, 1, 1, 32, 32, 2, 0, nullptr, nullptr, nullptr)), 1u);
  EXPECT_EQ(U(cuLaunchKernel(f, 1, 1, 1, 1, 1, 1, 1 << 20, nullptr, nullptr, nullptr)), 1u);
  EXPECT_CU(cuLaunchKernel(f, 1, 1, 1, 1, 1, 1, 0, nullptr, nullptr, nullptr));
  CUfunction saxpy = fn("saxpy");
  // This kernel takes parameters, so giving neither `params` nor `extra` is an error. The same
  // call is valid for the empty kernel above.
  EXPECT_EQ(U(cuLaunchKernel(saxpy, 1, 1, 1, 1, 1, 1, 0, nullptr, nullptr, nullptr)), 1u);
}

TEST_F(ModuleTest, LookupAttributesAndOccupancy) {
  CUfunction f = nullptr;
  EXPECT_EQ(U(cuModuleGetFunction(&f, mod_, "no_such_kernel")), 500u);
  f = fn("saxpy");
  const char* name = nullptr;
  ASSERT_CU(cuFuncGetName(&name, f));
  EXPECT_STREQ(name, "saxpy");
  int v = 0;
  ASSERT_CU(cuFuncGetAttribute(&v, CU_FUNC_ATTRIBUTE_MAX_THREADS_PER_BLOCK, f));
  EXPECT_EQ(v, 1024);
  ASSERT_CU(cuFuncSetAttribute(f, CU_FUNC_ATTRIBUTE_MAX_DYNAMIC_SHARED_SIZE_BYTES, 65536));
  ASSERT_CU(cuFuncGetAttribute(&v, CU_FUNC_ATTRIBUTE_MAX_DYNAMIC_SHARED_SIZE_BYTES, f));
  EXPECT_EQ(v, 65536);
  EXPECT_EQ(U(cuFuncSetAttribute(f, CU_FUNC_ATTRIBUTE_NUM_REGS, 3)), 1u);  // read-only
  ASSERT_CU(cuFuncSetCacheConfig(f, CU_FUNC_CACHE_PREFER_L1));
  EXPECT_EQ(U(cuFuncSetCacheConfig(f, 9)), 1u);

  int blocks = 0;
  ASSERT_CU(cuOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, f, 256, 0));
  // 2048 threads divided by 256 per block allow 8 blocks. With 32 per block the same division
  // gives 64, so the separate limit of 32 blocks decides in the next check.
  EXPECT_EQ(blocks, 8);  // 2048 threads per multiprocessor
  ASSERT_CU(cuOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(&blocks, f, 32, 0, 0));
  EXPECT_EQ(blocks, 32);  // the block limit
  int grid = 0, block = 0;
  ASSERT_CU(cuOccupancyMaxPotentialBlockSize(&grid, &block, f, nullptr, 0, 0));
  EXPECT_GT(block, 0);
  EXPECT_LE(block, 1024);
  EXPECT_EQ(block % 32, 0);
  int sms = 0;
  ASSERT_CU(cuDeviceGetAttribute(&sms, CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT, 0));
  ASSERT_CU(cuOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, f, block, 0));
  // The suggested grid must fill the device exactly once: the blocks that fit on one
  // multiprocessor at the suggested block size, times the number of multiprocessors.
  EXPECT_EQ(grid, blocks * sms);
  ASSERT_CU(cuOccupancyMaxPotentialBlockSizeWithFlags(&grid, &block, f, nullptr, 0, 100, 0));
  EXPECT_LE(block, 100);
  size_t smem = 0;
  ASSERT_CU(cuOccupancyAvailableDynamicSMemPerBlock(&smem, f, 2, 128));
  EXPECT_GT(smem, 0u);
  CUlaunchConfig cfg{};
  cfg.gridDimX = cfg.gridDimY = cfg.gridDimZ = 1;
  cfg.blockDimX = 128;
  cfg.blockDimY = cfg.blockDimZ = 1;
  int clusters = 0, csize = 0;
  ASSERT_CU(cuOccupancyMaxActiveClusters(&clusters, f, &cfg));
  EXPECT_GT(clusters, 0);
  ASSERT_CU(cuOccupancyMaxPotentialClusterSize(&csize, f, &cfg));
  EXPECT_GT(csize, 0);
}

TEST_F(ModuleTest, FinalizeKernelVerdict) {
  CUfunction f = fn("finalize_kernel");
  CUdeviceptr d = 0;
  ASSERT_CU(cuMemAlloc_v2(&d, 24));
  for (unsigned long long fuel : {5ull, 500ull}) {
    // The first 8 bytes are the kernel's input and the next 16 are its two outputs, cleared in
    // each round so that results of the round before cannot pass.
    ASSERT_CU(cuMemcpyHtoD_v2(d, &fuel, 8));
    ASSERT_CU(cuMemsetD8_v2(d + 8, 0, 16));
    CUdeviceptr a = d, b = d + 8, c = d + 16;
    void* params[] = {&a, &b, &c};
    setenv("NUVO_TEST_FUEL_LIMIT", "100", 1);
    ASSERT_CU(cuLaunchKernel(f, 1, 1, 1, 1, 1, 1, 0, nullptr, params, nullptr));
    unsigned long long out[2] = {};
    // This copy waits for the launch, so it has to come before unsetenv: the limit must stay set
    // until the kernel has finished. With a limit of 100, fuel 5 gives the verdict 0 and fuel 500
    // gives 1.
    ASSERT_CU(cuMemcpyDtoH_v2(out, d + 8, 16));
    unsetenv("NUVO_TEST_FUEL_LIMIT");
    EXPECT_EQ(out[0], fuel);
    EXPECT_EQ(out[1], fuel > 100 ? 1u : 0u);
  }
  ASSERT_CU(cuMemFree_v2(d));
}

TEST_F(SimTest, ModuleFromBytesAndRefusedImages) {
  std::ifstream in(test_module_path(), std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as the declaration
  // of a function.
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 64u);
  CUmodule m = nullptr;
  // The call takes no length, so the size of the image has to follow from the image itself.
  ASSERT_CU(cuModuleLoadData(&m, bytes.data()));
  CUfunction f = nullptr;
  ASSERT_CU(cuModuleGetFunction(&f, m, "empty_kernel"));
  ASSERT_CU(cuLaunchKernel(f, 4, 1, 1, 32, 1, 1, 0, nullptr, nullptr, nullptr));
  ASSERT_CU(cuCtxSynchronize());
  ASSERT_CU(cuModuleUnload(m));
  // Unloading ends both handles: the module can no longer be searched, and the function taken from
  // it can no longer be launched.
  EXPECT_EQ(U(cuModuleGetFunction(&f, m, "empty_kernel")), 400u);
  EXPECT_EQ(U(cuLaunchKernel(f, 1, 1, 1, 1, 1, 1, 0, nullptr, nullptr, nullptr)), 400u);

  // PTX is source text that would need a compiler, so it is refused as an invalid image with 200,
  // whether it starts with a comment or with the version directive. The file holding the same text
  // must also give 200, while a missing file gives 301.
  const char* ptx = "//\n// Generated by NVIDIA NVVM Compiler\n.version 8.5\n.target sm_80\n";
  EXPECT_EQ(U(cuModuleLoadData(&m, ptx)), 200u);
  EXPECT_EQ(U(cuModuleLoadData(&m, ".version 8.5\n.target sm_80\n")), 200u);
  EXPECT_EQ(U(cuModuleLoad(&m, "/nonexistent/module.so")), 301u);
  char tmpl[] = "/tmp/simdev-ptx-XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, ptx, std::strlen(ptx)), static_cast<ssize_t>(std::strlen(ptx)));
  close(fd);
  EXPECT_EQ(U(cuModuleLoad(&m, tmpl)), 200u);
  unlink(tmpl);
}

// Bytes placed so that they end exactly where an inaccessible page begins: reading one byte
// past them faults.
class GuardedBytes {
 public:
  explicit GuardedBytes(const std::vector<char>& bytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds the size up to whole pages and adds one for the guard. With pages of 4096, 5 bytes
    // need a span of 8192 and the data starts at 4091, directly before the guard at 4096.
    span_ = (bytes.size() + page - 1) / page * page + page;
    base_ = static_cast<char*>(
        mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    // Aborts because a constructor cannot use the ASSERT macros, and a test that went on without
    // its guard page would prove nothing.
    if (base_ == MAP_FAILED) std::abort();
    if (mprotect(base_ + span_ - page, page, PROT_NONE) != 0) std::abort();
    data_ = base_ + span_ - page - bytes.size();
    std::memcpy(data_, bytes.data(), bytes.size());
  }
  ~GuardedBytes() { munmap(base_, span_); }
  // The end of the data is fixed to the page border, so the start has no particular alignment, and
  // readers of the image must cope with that.
  const void* data() const { return data_; }

 private:
  char* base_ = nullptr;
  char* data_ = nullptr;
  size_t span_ = 0;
};

// A file that cannot be opened gives an empty vector, so the caller checks the size before it uses
// the bytes.
std::vector<char> module_bytes() {
  std::ifstream in(test_module_path(), std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Overwrites sizeof(T) bytes at the offset. It uses memcpy because header fields need not be
// aligned in the vector; the caller must choose the right T and keep the field within the bytes.
template <class T>
void put(std::vector<char>& bytes, size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// An image ending right at a guard page loads when it is whole, and is refused without being
// read past its end when it is short or its header's offsets and sizes do not fit.
TEST_F(SimTest, ImageBytesAreReadOnlyWithinWhatTheImageDeclares) {
  const std::vector<char> good = module_bytes();
  ASSERT_GT(good.size(), 4096u);
  CUmodule m = nullptr;
  {
    GuardedBytes whole(good);
    ASSERT_CU(cuModuleLoadData(&m, whole.data()));
    ASSERT_CU(cuModuleUnload(m));
  }
  // Field offsets of the 64-bit ELF header.
  constexpr size_t kPhoff = 32, kShoff = 40, kPhentsize = 54, kPhnum = 56, kShentsize = 58,
                   kShnum = 60;
  uint64_t shoff = 0, phoff = 0;
  uint16_t shnum = 0;
  std::memcpy(&shoff, good.data() + kShoff, 8);
  std::memcpy(&phoff, good.data() + kPhoff, 8);
  std::memcpy(&shnum, good.data() + kShnum, 2);
  // The patches below rely on this layout. Section headers are 64 bytes each, and with their table
  // at the very end, the end of the table is also the end of the file and the start of the guard
  // page.
  ASSERT_EQ(shoff + uint64_t{shnum} * 64, good.size()) << "the section table ends the file";

  struct Case {
    const char* what;
    std::vector<char> bytes;
  };
  std::vector<Case> cases = {
      {"one byte", {'x'}},
      {"magic cut short", {'\x7f', 'L'}},
      {"32-bit class", {'\x7f', 'E', 'L', 'F', 1}},
  };
  // Each case starts from the intact image and changes only what its edit touches, so a refusal
  // can be put down to that field.
  auto patched = [&](const char* what, auto&& edit) {
    Case c{what, good};
    edit(c.bytes);
    cases.push_back(std::move(c));
  };
  patched("section table far away", [&](auto& b) { put<uint64_t>(b, kShoff, uint64_t{1} << 40); });
  // The offset is 2^64 - 9. Adding the size of the table wraps round to a small number, so a check
  // that adds first and compares afterwards would accept it.
  patched("section table offset wraps", [&](auto& b) { put<uint64_t>(b, kShoff, ~uint64_t{0} - 8); });
  patched("program headers far away", [&](auto& b) { put<uint64_t>(b, kPhoff, uint64_t{1} << 40); });
  patched("program headers after the section table",
          [&](auto& b) { put<uint64_t>(b, kPhoff, shoff + 64); });
  patched("program header entry size", [&](auto& b) { put<uint16_t>(b, kPhentsize, 4096); });
  patched("section header entry size", [&](auto& b) { put<uint16_t>(b, kShentsize, 4096); });
  patched("many program headers", [&](auto& b) { put<uint16_t>(b, kPhnum, 0xfffe); });
  patched("first segment runs past the end", [&](auto& b) {
    put<uint64_t>(b, phoff + 32, uint64_t{1} << 39);  // p_filesz of the first segment
  });
  patched("last section runs past the end", [&](auto& b) {
    const size_t last = shoff + (shnum - 1u) * 64u;
    // The type is set as well because a section without file contents takes no bytes of the image,
    // and its offset and size would then not have to fit.
    put<uint32_t>(b, last + 4, SHT_PROGBITS);        // sh_type
    put<uint64_t>(b, last + 24, uint64_t{1} << 35);  // sh_offset
    put<uint64_t>(b, last + 32, 16);                 // sh_size
  });
  for (const Case& c : cases) {
    GuardedBytes image(c.bytes);
    EXPECT_EQ(U(cuModuleLoadData(&m, image.data())), 200u) << c.what;
  }
}

// A function handle that cuModuleGetFunction did not give out is refused without being read
// (here: one byte just before an inaccessible page), and so is one of an unloaded module.
TEST_F(SimTest, ForeignFunctionHandlesAreRefusedUnread) {
  GuardedBytes foreign(std::vector<char>{0});
  // The handle points at a single readable byte, so reading a larger structure through it would
  // run into the guard page and crash the test.
  auto f = reinterpret_cast<CUfunction>(const_cast<void*>(foreign.data()));
  int v = 0;
  EXPECT_EQ(U(cuFuncGetAttribute(&v, CU_FUNC_ATTRIBUTE_NUM_REGS, f)), 400u);
  EXPECT_EQ(U(cuFuncSetAttribute(f, CU_FUNC_ATTRIBUTE_MAX_DYNAMIC_SHARED_SIZE_BYTES, 0)), 400u);
  EXPECT_EQ(U(cuLaunchKernel(f, 1, 1, 1, 1, 1, 1, 0, nullptr, nullptr, nullptr)), 400u);
  CUmodule m = nullptr;
  CUfunction g = nullptr;
  ASSERT_CU(cuModuleLoad(&m, test_module_path().c_str()));
  ASSERT_CU(cuModuleGetFunction(&g, m, "empty_kernel"));
  // The same query succeeds on a real handle, so the refusals come from the handle and not from
  // the attribute.
  EXPECT_CU(cuFuncGetAttribute(&v, CU_FUNC_ATTRIBUTE_NUM_REGS, g));
  ASSERT_CU(cuModuleUnload(m));
  EXPECT_EQ(U(cuFuncGetAttribute(&v, CU_FUNC_ATTRIBUTE_NUM_REGS, g)), 400u);
}

// ---- external memory ----

TEST_F(SimTest, ExternalMemoryFromAnOpaqueFd) {
  int fd = memfd_create("simdev-test", 0);
  ASSERT_GE(fd, 0);
  constexpr size_t kSize = 1 << 16;
  ASSERT_EQ(ftruncate(fd, kSize), 0);
  int keep = dup(fd);  // the driver takes over `fd`; `keep` lets the test look at the memory
  auto* view = static_cast<uint32_t*>(mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED,
                                           keep, 0));
  ASSERT_NE(view, MAP_FAILED);
  // Every word holds its own index, so a value read through the mapping tells its place: offset
  // 4096 is word 1024.
  for (size_t i = 0; i < kSize / 4; ++i) view[i] = static_cast<uint32_t>(i);

  CUDA_EXTERNAL_MEMORY_HANDLE_DESC desc{};
  desc.type = 1;
  desc.handle.fd = fd;
  desc.size = kSize;
  CUexternalMemory ext = nullptr;
  ASSERT_CU(cuImportExternalMemory(&ext, &desc));
  CUDA_EXTERNAL_MEMORY_BUFFER_DESC bd{};
  bd.offset = 4096;
  bd.size = 8192;
  CUdeviceptr buf = 0;
  ASSERT_CU(cuExternalMemoryGetMappedBuffer(&buf, ext, &bd));
  uint32_t first = 0;
  ASSERT_CU(cuMemcpyDtoH_v2(&first, buf, 4));
  EXPECT_EQ(first, 1024u);
  uint32_t v = 0xabcdef;
  ASSERT_CU(cuMemcpyHtoD_v2(buf + 4, &v, 4));
  EXPECT_EQ(view[1025], 0xabcdefu);  // the same pages
  // The external memory goes on after this point, up to 65536, but the mapping covers only 8192
  // bytes, and the range check uses the mapping.
  EXPECT_EQ(U(cuMemcpyDtoH_v2(&first, buf + 8192, 4)), 1u);  // past the mapped buffer
  // 65520 plus 32 is 65552, which is 16 bytes more than the imported size, so the mapping is
  // refused although its start is inside.
  bd.offset = kSize - 16;
  bd.size = 32;
  CUdeviceptr bad = 0;
  EXPECT_EQ(U(cuExternalMemoryGetMappedBuffer(&bad, ext, &bd)), 1u);
  // The mapped buffer is given back with cuMemFree, before the external memory that it came from
  // is destroyed.
  ASSERT_CU(cuMemFree_v2(buf));
  ASSERT_CU(cuDestroyExternalMemory(ext));
  EXPECT_EQ(U(cuDestroyExternalMemory(ext)), 400u);
  desc.type = 2;  // win32 handles do not exist here
  EXPECT_EQ(U(cuImportExternalMemory(&ext, &desc)), 801u);
  munmap(view, kSize);
  close(keep);
}

TEST_F(SimTest, ProfilerSwitch) {
  EXPECT_CU(cuProfilerStart());
  EXPECT_CU(cuProfilerStop());
}

// ---- status names ----

// Every CUresult code of the published 12.6 header has its name and a description.
TEST(ErrorNames, EveryPublishedCodeIsNamed) {
  std::ifstream in(SIMDEV_CUDA_HEADER);
  if (!in) GTEST_SKIP() << "the 12.6 header the bootstrap unpacks is not at " << SIMDEV_CUDA_HEADER;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  auto begin = text.find("typedef enum cudaError_enum");
  auto end = text.find("} CUresult;");
  ASSERT_NE(begin, std::string::npos);
  std::string body = text.substr(begin, end - begin);
  // The first group catches the name and the second the decimal value, so the header itself
  // provides the expected pairs and the test holds no list of its own.
  std::regex entry(R"((CUDA_(?:SUCCESS|ERROR_[A-Z0-9_]+))\s*=\s*(\d+))");
  int n = 0;
  for (auto it = std::sregex_iterator(body.begin(), body.end(), entry);
       it != std::sregex_iterator(); ++it, ++n) {
    unsigned code = static_cast<unsigned>(std::stoul((*it)[2]));
    const char* name = nullptr;
    const char* desc = nullptr;
    ASSERT_CU(cuGetErrorName(static_cast<CUresult>(code), &name)) << code;
    ASSERT_CU(cuGetErrorString(static_cast<CUresult>(code), &desc)) << code;
    EXPECT_EQ(std::string(name), (*it)[1].str());
    ASSERT_NE(desc, nullptr);
    EXPECT_GT(std::strlen(desc), 3u) << code;
  }
  // Makes sure that the pattern really matched the header: with no match the loop would not run,
  // and nothing would have been checked.
  EXPECT_GE(n, 90);
}

TEST(ErrorNames, CommonDescriptionsAndUnknownCodes) {
  const char* s = nullptr;
  ASSERT_CU(cuGetErrorString(static_cast<CUresult>(0), &s));
  EXPECT_STREQ(s, "no error");
  ASSERT_CU(cuGetErrorString(static_cast<CUresult>(2), &s));
  EXPECT_STREQ(s, "out of memory");
  ASSERT_CU(cuGetErrorString(static_cast<CUresult>(500), &s));
  EXPECT_STREQ(s, "named symbol not found");
  for (unsigned code : {9u, 1000u, 123456u}) {
    // Set to a non-null text before each call, so the null found afterwards shows that the refused
    // call cleared the output.
    s = "x";
    EXPECT_EQ(U(cuGetErrorName(static_cast<CUresult>(code), &s)), 1u);
    EXPECT_EQ(s, nullptr);
    s = "x";
    EXPECT_EQ(U(cuGetErrorString(static_cast<CUresult>(code), &s)), 1u);
    EXPECT_EQ(s, nullptr);
  }
}

}  // namespace
