// Loads a metered shared library as the host does and reads its exported counters.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "child_process.h"

namespace {

// Looks up a data symbol and gives null when the library does not export it, so callers test each
// pointer before use. The type is the caller's claim; dlsym cannot check it.
template <typename T>
T* symbol(void* lib, const char* name) {
  return static_cast<T*>(dlsym(lib, name));
}

TEST(MeteredSharedLibrary, LoadsWithLoadTimeCountersAndMetersCalls) {
  // Loading in a forked child gives the test a library whose counters nothing has touched, and a
  // process that ends early shows up as a status: 2 for a failed load, 3 for a missing symbol, -1
  // for death by signal.
  ChildResult r = run_in_child([] {
    void* lib = dlopen(NUVO_TEST_PLUGIN_LIB, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      std::printf("dlopen: %s\n", dlerror());
      std::exit(2);
    }
    auto* fuel = symbol<int64_t>(lib, "__fuel_remaining");
    auto* sig = symbol<uint64_t>(lib, "__runtime_signature");
    auto* curr = symbol<int64_t>(lib, "__curr_memory_usage");
    auto* peak = symbol<int64_t>(lib, "__max_memory_usage");
    auto* total = symbol<uint64_t>(lib, "__total_memory_usage");
    auto* work = reinterpret_cast<uint64_t (*)(int)>(dlsym(lib, "plugin_work"));
    if (!fuel || !sig || !curr || !peak || !total || !work) std::exit(3);
    // Must come before the first call into the library: it captures what loading left behind, even
    // though the plug-in's static initialisers allocate.
    std::printf("load fuel=%ld curr=%ld peak=%ld total=%lu sig_nonzero=%d\n", long(*fuel),
                long(*curr), long(*peak), static_cast<unsigned long>(*total), *sig != 0);
    const uint64_t sig0 = *sig;
    work(50);
    // The call's vector is gone by its return, so current usage is back at 0 while the total keeps
    // what was allocated.
    std::printf("after fuel_spent=%d curr=%ld total_grew=%d sig_changed=%d\n",
                *fuel < 10000, long(*curr), *total > 0, *sig != sig0);
    // Not exported: the accumulators and the runtime functions.
    std::printf("hidden=%d\n", dlsym(lib, "__thread_local_fuel_used") == nullptr &&
                                   dlsym(lib, "__commit_tls") == nullptr &&
                                   dlsym(lib, "__nuvo_alloc") == nullptr);
    std::fflush(stdout);
    std::exit(0);
  });
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("load fuel=10000 curr=0 peak=0 total=0 sig_nonzero=1\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("after fuel_spent=1 curr=0 total_grew=1 sig_changed=1\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("hidden=1\n"), std::string::npos) << r.out;
}

// A function whose address load-time code stored (in a pointer, a std::function, a map
// filled by a registrar, an object's virtual table) runs metered ever after: each round of
// its loop costs the same fuel whichever way it is reached, and its heap calls count.
TEST(MeteredSharedLibrary, FunctionsRegisteredAtLoadTimeRunMetered) {
  ChildResult r = run_in_child([] {
    void* lib = dlopen(NUVO_TEST_PLUGIN_LIB, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) std::exit(2);
    auto* fuel = symbol<int64_t>(lib, "__fuel_remaining");
    auto* total = symbol<uint64_t>(lib, "__total_memory_usage");
    auto* call = reinterpret_cast<uint64_t (*)(int, int)>(dlsym(lib, "plugin_registered"));
    if (!fuel || !total || !call) std::exit(3);
    std::printf("load fuel=%ld total=%lu\n", long(*fuel), static_cast<unsigned long>(*total));
    *fuel = int64_t{1} << 60;
    for (int way = 0; way < 5; ++way)
      for (int n : {1000, 2000}) {
        const int64_t f0 = *fuel;
        const uint64_t t0 = *total;
        const uint64_t result = call(way, n);
        std::printf("%d %d %ld %lu %lu\n", way, n, long(f0 - *fuel),
                    static_cast<unsigned long>(*total - t0), static_cast<unsigned long>(result));
      }
    std::fflush(stdout);
    std::exit(0);
  });
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.rfind("load fuel=10000 total=0\n", 0), 0u) << r.out;
  // Skips the load line, leaving ten lines of five numbers in the order the child's loops printed
  // them.
  std::istringstream in(r.out.substr(r.out.find('\n') + 1));
  long fuel_per_1000_rounds = -1;
  unsigned long result_at[2] = {0, 0};
  for (int way = 0; way < 5; ++way) {
    long fuel[2];
    for (int k = 0; k < 2; ++k) {
      int w, n;
      unsigned long heap, result;
      ASSERT_TRUE(in >> w >> n >> fuel[k] >> heap >> result) << r.out;
      ASSERT_EQ(w, way);
      // One 64-byte block per round: 64000 bytes for n = 1000. Reaching the function must add no
      // heap use of its own.
      EXPECT_EQ(heap, 64ul * static_cast<unsigned long>(n)) << "way " << way << " n " << n;
      if (way == 0) result_at[k] = result;
      EXPECT_EQ(result, result_at[k]) << "way " << way;
    }
    // Each way has its own fixed cost, such as the map lookup. Subtracting the 1000-round run from
    // the 2000-round run cancels it and leaves the price of 1000 rounds.
    const long per_1000 = fuel[1] - fuel[0];
    // The direct call sets the reference the other four ways must match.
    if (way == 0) {
      fuel_per_1000_rounds = per_1000;
      EXPECT_GE(per_1000, 1000) << "at least one unit per round";
    }
    EXPECT_EQ(per_1000, fuel_per_1000_rounds) << "way " << way << "\n" << r.out;
  }
}

}  // namespace
