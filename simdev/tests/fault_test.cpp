// Fault injection and call introspection: rules fire exactly where asked and the injected call
// does no work.
#include <cstdlib>
#include <string>
#include <vector>

#include "support.hpp"

namespace {

// The first call, with no buffer, yields the number of entries; the second fills a vector of that
// size. No driver call may come between them, or the size would be stale. Copying into std::string
// lets tests compare text, not pointers.
std::vector<std::string> call_log() {
  size_t n = simdev_call_log(nullptr, 0);
  std::vector<const char*> names(n);
  simdev_call_log(names.data(), n);
  return {names.begin(), names.end()};
}

// Runs `calls` allocations and returns which of them (1-based) failed, with which status.
std::vector<std::pair<int, unsigned>> alloc_run(int calls) {
  std::vector<std::pair<int, unsigned>> failed;
  // A successful allocation is freed in the same round, so the run leaves nothing live. Those
  // frees count as calls too for a rule that spans functions.
  for (int i = 1; i <= calls; ++i) {
    CUdeviceptr p = 0;
    unsigned st = U(cuMemAlloc_v2(&p, 64));
    if (st != 0) {
      failed.emplace_back(i, st);
      // p was zeroed at the start of this round, so a nonzero value here can come only from the
      // failed call.
      EXPECT_EQ(p, 0u) << "an injected failure must not write the output";
    } else {
      EXPECT_CU(cuMemFree_v2(p));
    }
  }
  return failed;
}

using Failures = std::vector<std::pair<int, unsigned>>;

// arm is a plain function pointer, so the lambdas given for it can't capture anything. expected
// lists pairs of 1-based allocation number and status, in the order alloc_run reports them.
struct RuleCase {
  const char* what;
  void (*arm)();
  Failures expected;
};

class FaultRules : public SimTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(FaultRules, FireExactlyWhereAsked) {
  GetParam().arm();
  EXPECT_EQ(alloc_run(6), GetParam().expected) << GetParam().what;
}

// simdev_fault_nth takes a function, a call number and a status and fires once: with 3 and 2,
// allocation 3 returns 2 while 4 to 6 succeed. simdev_fault_from keeps firing, so allocations 4, 5
// and 6 fail. The memset rule stays silent because alloc_run makes no memset call.
INSTANTIATE_TEST_SUITE_P(
    Rules, FaultRules,
    ::testing::Values(
        RuleCase{"nth", [] { simdev_fault_nth("cuMemAlloc_v2", 3, 2); }, {{3, 2u}}},
        RuleCase{"first", [] { simdev_fault_nth("cuMemAlloc_v2", 1, 999); }, {{1, 999u}}},
        RuleCase{"from", [] { simdev_fault_from("cuMemAlloc_v2", 4, 1); },
                 {{4, 1u}, {5, 1u}, {6, 1u}}},
        // any-nth counts every call: alloc, free, alloc, free, alloc(5th call) ...
        RuleCase{"any nth", [] { simdev_fault_any_nth(5, 2); }, {{3, 2u}}},
        RuleCase{"other function", [] { simdev_fault_nth("cuMemsetD8_v2", 1, 1); }, {}},
        RuleCase{"two rules", [] {
                   // Both rules count the same calls independently. Were the second to start
                   // counting after the first fired at 2, it would be due at call 7, past the end
                   // of the run.
                   simdev_fault_nth("cuMemAlloc_v2", 2, 2);
                   simdev_fault_nth("cuMemAlloc_v2", 5, 3);
                 },
                 {{2, 2u}, {5, 3u}}}));

TEST_F(SimTest, RuleCountsFromWhenItIsSet) {
  alloc_run(2);
  simdev_fault_nth("cuMemAlloc_v2", 1, 2);  // the next call, not the first ever
  EXPECT_EQ(alloc_run(2), (Failures{{1, 2u}}));
  EXPECT_EQ(simdev_faults_fired(), 1u);
}

TEST_F(SimTest, CountsAndOrderedLog) {
  CUdeviceptr p = 0;
  ASSERT_CU(cuMemAlloc_v2(&p, 8));
  ASSERT_CU(cuMemsetD8_v2(p, 1, 8));
  ASSERT_CU(cuMemFree_v2(p));
  EXPECT_EQ(simdev_calls("cuMemAlloc_v2"), 1u);
  EXPECT_EQ(simdev_calls("cuMemsetD8_v2"), 1u);
  EXPECT_EQ(simdev_calls("cuMemFree_v2"), 1u);
  EXPECT_EQ(simdev_calls("cuInit"), 0u);
  EXPECT_EQ(simdev_calls("noSuchFunction"), 0u);
  // The simdev_ queries above are not counted, just the three driver calls.
  EXPECT_EQ(simdev_total_calls(), 3u);
  EXPECT_EQ(call_log(), (std::vector<std::string>{"cuMemAlloc_v2", "cuMemsetD8_v2", "cuMemFree_v2"}));
  simdev_reset();
  EXPECT_EQ(simdev_total_calls(), 0u);
  EXPECT_TRUE(call_log().empty());
}

TEST_F(SimTest, InjectedStatusSkipsTheWork) {
  CUdeviceptr p = 0;
  ASSERT_CU(cuMemAlloc_v2(&p, 16));
  uint32_t v = 0;
  ASSERT_CU(cuMemsetD32_v2(p, 0, 4));
  // Armed after the zero fill, so call 1 is the next memset. If that call did its work, the copy
  // below would read 5.
  simdev_fault_nth("cuMemsetD32_v2", 1, 700);
  EXPECT_EQ(U(cuMemsetD32_v2(p, 5, 4)), 700u);
  ASSERT_CU(cuMemcpyDtoH_v2(&v, p, 4));
  EXPECT_EQ(v, 0u);
  simdev_fault_nth("cuMemFree_v2", 1, 1);
  EXPECT_EQ(U(cuMemFree_v2(p)), 1u);
  uint64_t c = 0;
  simdev_live_allocations(&c, nullptr);
  EXPECT_EQ(c, live_count_ + 1);  // the failed free kept the allocation
  ASSERT_CU(cuMemFree_v2(p));
  simdev_fault_clear();
  EXPECT_CU(cuMemAlloc_v2(&p, 16));
  EXPECT_CU(cuMemFree_v2(p));
}

// A sweep as the layer's tests run it: fail call k of an operation for k = 1, 2, ... until a run
// injects nothing; each failing run reports an error, and once the owner retries the releases
// that failed (as a stored pending error would make it do) nothing is left allocated.
TEST_F(SimTest, SweepOverAnOperation) {
  // Makes five calls when all goes well: two allocations, a copy and two frees. It returns the
  // first error and hands addresses whose free failed to the caller, who must free them again.
  auto op = [](std::vector<CUdeviceptr>& unreleased) -> unsigned {
    CUdeviceptr a = 0, b = 0;
    unsigned st = U(cuMemAlloc_v2(&a, 32));
    if (st) return st;
    st = U(cuMemAlloc_v2(&b, 32));
    if (st) {
      if (U(cuMemFree_v2(a))) unreleased.push_back(a);
      return st;
    }
    st = U(cuMemcpyDtoD_v2(b, a, 32));
    // Both frees are tried even after an error; stopping at a failed first free would leave b
    // allocated with no record of it.
    for (CUdeviceptr p : {a, b}) {
      unsigned f = U(cuMemFree_v2(p));
      if (f) {
        unreleased.push_back(p);
        if (!st) st = f;
      }
    }
    return st;
  };
  int runs = 0;
  for (uint64_t k = 1; k < 100; ++k) {
    simdev_reset();
    simdev_fault_any_nth(k, 2);
    std::vector<CUdeviceptr> unreleased;
    unsigned st = op(unreleased);
    bool fired = simdev_faults_fired() != 0;
    // fired is read first, and the rule is removed before the retries so that no injection can hit
    // them.
    simdev_fault_clear();
    for (CUdeviceptr p : unreleased) EXPECT_CU(cuMemFree_v2(p));
    uint64_t c = 0;
    simdev_live_allocations(&c, nullptr);
    EXPECT_EQ(c, live_count_) << "call " << k;
    // With k = 6 the five calls end before the rule is due, so the run succeeds and the sweep
    // stops.
    if (!fired) {
      EXPECT_EQ(st, 0u);
      break;
    }
    ++runs;
    EXPECT_EQ(st, 2u) << "call " << k;
  }
  EXPECT_EQ(runs, 5);  // alloc, alloc, copy, free, free
}

TEST(FaultEnv, RulesFromTheEnvironment) {
  // The default style forks the running process, where the library is already loaded and would not
  // read the variable again.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The control library reads SIMDEV_FAULT when it loads: the child process re-executes the
  // test binary and inherits the variable.
  setenv("SIMDEV_FAULT", "cuMemAlloc_v2:2:2,bogus", 1);
  // The rule fails allocation 2 with status 2, so the three results are 0, 2 and 0; the malformed
  // entry after it must not disable it. Exit code 3 tells a lost variable from a wrong result,
  // which gives 1.
  EXPECT_EXIT(
      {
        const char* env = std::getenv("SIMDEV_FAULT");
        if (!env) std::_Exit(3);
        cuInit(0);
        CUcontext c = nullptr;
        cuDevicePrimaryCtxRetain(&c, 0);
        cuCtxSetCurrent(c);
        CUdeviceptr p = 0;
        unsigned r1 = U(cuMemAlloc_v2(&p, 8));
        unsigned r2 = U(cuMemAlloc_v2(&p, 8));
        unsigned r3 = U(cuMemAlloc_v2(&p, 8));
        std::_Exit(r1 == 0 && r2 == 2 && r3 == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  unsetenv("SIMDEV_FAULT");
}

TEST(Stubs, UnimplementedFunctionsAreNotSupportedAndImplementedOnesAreWired) {
  CUarray arr = nullptr;
  EXPECT_EQ(U(cuArrayCreate_v2(&arr, nullptr)), 801u);
  // 1 means implemented, 0 a known function that is just a stub answering 801, and -1 an unknown
  // name.
  EXPECT_EQ(simdev_implemented("cuArrayCreate_v2"), 0);
  EXPECT_EQ(simdev_implemented("cublasNothing"), -1);
  // Functions this stand-in implements: a signature typo would silently make one a stub.
  for (const char* fn :
       {"cuInit", "cuDeviceGet", "cuDeviceGetAttribute", "cuDevicePrimaryCtxRetain",
        "cuDevicePrimaryCtxRelease_v2", "cuCtxGetCurrent", "cuCtxSetCurrent", "cuCtxSynchronize",
        "cuCtxSetFlags", "cuStreamCreate", "cuStreamDestroy_v2", "cuStreamSynchronize",
        "cuStreamWaitEvent", "cuStreamQuery", "cuEventCreate", "cuEventRecord",
        "cuEventElapsedTime", "cuEventDestroy_v2", "cuMemAlloc_v2", "cuMemFree_v2",
        "cuMemAllocAsync", "cuMemFreeAsync", "cuMemsetD8_v2", "cuMemsetD16_v2", "cuMemsetD32_v2",
        "cuMemsetD8Async", "cuMemsetD16Async", "cuMemsetD32Async", "cuMemcpy", "cuMemcpyAsync",
        "cuMemcpyHtoD_v2", "cuMemcpyDtoH_v2", "cuMemcpyDtoD_v2", "cuMemcpyHtoDAsync_v2",
        "cuMemcpyDtoHAsync_v2", "cuMemcpyDtoDAsync_v2", "cuMemGetInfo_v2", "cuMemHostAlloc",
        "cuMemAllocHost_v2", "cuMemFreeHost", "cuMemAllocManaged", "cuModuleLoad",
        "cuModuleLoadData", "cuModuleGetFunction", "cuModuleUnload", "cuLaunchKernel",
        "cuFuncGetAttribute", "cuFuncSetAttribute", "cuFuncSetCacheConfig",
        "cuOccupancyMaxActiveBlocksPerMultiprocessor",
        "cuOccupancyMaxActiveBlocksPerMultiprocessorWithFlags",
        "cuOccupancyMaxPotentialBlockSize", "cuOccupancyMaxPotentialBlockSizeWithFlags",
        "cuOccupancyAvailableDynamicSMemPerBlock", "cuOccupancyMaxActiveClusters",
        "cuOccupancyMaxPotentialClusterSize", "cuStreamBeginCapture_v2", "cuStreamEndCapture",
        "cuStreamIsCapturing", "cuGraphInstantiateWithFlags", "cuGraphLaunch",
        "cuGraphExecDestroy", "cuGraphDestroy", "cuImportExternalMemory",
        "cuExternalMemoryGetMappedBuffer", "cuDestroyExternalMemory", "cuProfilerStart",
        "cuProfilerStop", "cuLaunchHostFunc", "cuGetErrorName", "cuGetErrorString"})
    EXPECT_EQ(simdev_implemented(fn), 1) << fn;
}

}  // namespace
