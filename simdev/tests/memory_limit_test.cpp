// The device memory limit and figures of the control library: every allocation is counted
// whatever call made it, one past the limit fails with CUDA_ERROR_OUT_OF_MEMORY, and the limit
// only goes down. The limit holds for the process, so each case runs in a child process of its
// own (a death test that re-executes the binary) and reports what did not hold on stderr.
#include <cstdio>
#include <cstdlib>

#include "support.hpp"

namespace {

constexpr unsigned kOutOfMemory = 2;
constexpr uint64_t kMiB = uint64_t{1} << 20;

struct Figures {
  uint64_t in_use = 0, peak = 0, limit = 0;
};
Figures figures() {
  Figures f;
  simdev_device_memory(&f.in_use, &f.peak, &f.limit);
  return f;
}

int g_failures = 0;
void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "did not hold: %s\n", what);
  ++g_failures;
}

class MemoryLimit : public SimTest {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SimTest::SetUp();
  }
};

void limit_counts_and_refuses() {
  const Figures start = figures();
  check(start.limit == ~uint64_t{0}, "no limit before one is set");
  const uint64_t limit = start.in_use + kMiB;
  check(simdev_lower_device_memory_limit(limit) == limit, "the limit is set");
  const uint64_t refused = simdev_device_memory_refusals();

  CUdeviceptr big = 0;
  check(U(cuMemAlloc_v2(&big, size_t{2} << 30)) == kOutOfMemory, "2 GiB past the limit fail");
  check(big == 0, "a refused allocation gives no address");
  check(simdev_device_memory_refusals() == refused + 1, "the refusal is counted");

  CUdeviceptr half = 0;
  check(U(cuMemAlloc_v2(&half, kMiB / 2)) == 0, "half the limit is allowed");
  check(figures().in_use == start.in_use + kMiB / 2, "in use counts the allocation");
  // Device and managed memory share the limit.
  CUdeviceptr managed = 0;
  check(U(cuMemAllocManaged(&managed, kMiB / 2 + 1, 1)) == kOutOfMemory, "managed memory counts against it");
  check(U(cuMemAllocManaged(&managed, kMiB / 4, 1)) == 0, "managed memory within it is allowed");
  // Page-locked host memory is not device memory.
  void* host = nullptr;
  check(U(cuMemAllocHost_v2(&host, 2 * kMiB)) == 0, "host memory is not limited");

  // Code running after the limit was set cannot lift it.
  check(simdev_lower_device_memory_limit(~uint64_t{0}) == limit, "a larger value changes nothing");
  check(figures().limit == limit, "the limit stays");
  check(simdev_lower_device_memory_limit(limit - 1) == limit - 1, "a smaller value lowers it");

  check(U(cuMemFree_v2(half)) == 0 && U(cuMemFree_v2(managed)) == 0 && U(cuMemFreeHost(host)) == 0,
        "the allocations are freed");
  const Figures end = figures();
  check(end.in_use == start.in_use, "freed memory leaves the count");
  check(end.peak >= start.in_use + kMiB / 2 + kMiB / 4, "the peak keeps the most in use");
  std::exit(g_failures == 0 ? 0 : 1);
}

TEST_F(MemoryLimit, CountsEveryAllocationAndRefusesThoseBeyondIt) {
  EXPECT_EXIT(limit_counts_and_refuses(), testing::ExitedWithCode(0), "^$");
}

void limit_from_the_environment() {
  check(figures().limit == 4 * kMiB, "SIMDEV_MEMORY_LIMIT is the limit from the start");
  CUdeviceptr p = 0;
  check(U(cuMemAlloc_v2(&p, 4 * kMiB + 1)) == kOutOfMemory, "an allocation past it fails");
  check(U(cuMemAlloc_v2(&p, 2 * kMiB)) == 0 && U(cuMemFree_v2(p)) == 0, "one within it is allowed");
  std::exit(g_failures == 0 ? 0 : 1);
}

TEST_F(MemoryLimit, CanBeSetFromTheEnvironment) {
  ::setenv("SIMDEV_MEMORY_LIMIT", "4194304", 1);
  EXPECT_EXIT(limit_from_the_environment(), testing::ExitedWithCode(0), "^$");
  ::unsetenv("SIMDEV_MEMORY_LIMIT");
}

}  // namespace
