// Loads a metered shared library as the host does and reads its exported counters.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "child_process.h"

namespace {

template <typename T>
T* symbol(void* lib, const char* name) {
  // The cast goes unchecked, so T must match the type the library defines; a missing name yields
  // null, which the caller tests.
  return static_cast<T*>(dlsym(lib, name));
}

TEST(MeteredSharedLibrary, LoadsWithLoadTimeCountersAndMetersCalls) {
  ChildResult r = run_in_child([] {
    // RTLD_NOW resolves undefined functions here, so a missing one fails the load and not a later
    // call. RTLD_LOCAL keeps the library's symbols out of global lookup, hence dlsym on this
    // handle.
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
    // This must print before plugin_work runs, because the pointers refer to live counters that
    // the call moves.
    std::printf("load fuel=%ld curr=%ld peak=%ld total=%lu sig_nonzero=%d\n", long(*fuel),
                long(*curr), long(*peak), static_cast<unsigned long>(*total), *sig != 0);
    // A copy is needed, as *sig itself changes during the call.
    const uint64_t sig0 = *sig;
    work(50);
    // Spent fuel and total are reduced to yes or no, so no exact cost is fixed here. Current usage
    // returns to 0 because plugin_work destroys its vector before returning.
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

}  // namespace
