// Shared helpers of the module and launch tests: the simulated device's control interface,
// the layer's fuel account, the test module's fuel verdict, and a fixture with a context and
// the test module loaded from its file.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "ombrix/driver/safe/launch.hpp"
#include "ombrix/rtsigfuel.hpp"
#include "simdev/control.h"

namespace launch_test {

using namespace ombrix::driver::safe;
using ombrix::Handle;
using ombrix::Panic;
using ombrix::driver::DriverError;
using ombrix::driver::DriverResult;
namespace sys = ombrix::driver::sys;

inline const char* const kKernels = OMBRIX_TEST_KERNELS;
inline const char* const kNoFinalizeKernels = OMBRIX_NO_FINALIZE_KERNELS;

inline std::vector<std::string> call_log() {
  std::vector<const char*> names(simdev_call_log(nullptr, 0));
  simdev_call_log(names.data(), names.size());
  return {names.begin(), names.end()};
}

// The log restricted to the given names, in order.
inline std::vector<std::string> call_log_of(std::initializer_list<std::string> keep) {
  std::vector<std::string> out;
  for (const std::string& n : call_log())
    if (std::find(keep.begin(), keep.end(), n) != keep.end()) out.push_back(n);
  return out;
}

inline std::uint64_t live_device_allocations() {
  std::uint64_t count = 0, bytes = 0;
  simdev_live_allocations_of_kind(SIMDEV_MEM_DEVICE, &count, &bytes);
  return count;
}

inline std::uint64_t fuel_account() {
  return std::atomic_ref<std::uint64_t>(__ombrix_fuel_used).load();
}
inline void set_fuel_account(std::uint64_t v) {
  std::atomic_ref<std::uint64_t>(__ombrix_fuel_used).store(v);
}

// The test module's finalize_kernel reports "out of fuel" when the fuel handed to it exceeds
// this limit. The module must be loaded from kKernels by path (the same loaded object).
inline void set_fuel_limit(std::uint64_t limit) {
  void* h = dlopen(kKernels, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(h, nullptr) << "the test module is not loaded";
  auto set = reinterpret_cast<void (*)(unsigned long long)>(dlsym(h, "nuvo_test_set_fuel_limit"));
  ASSERT_NE(set, nullptr);
  set(limit);
  dlclose(h);
}

inline constexpr int kInjected = static_cast<int>(sys::CUDA_ERROR_LAUNCH_FAILED);

// A context on device 0 and the test module; no faults, fresh counts, no leaked buffers.
class ModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv("NUVO_TEST_FUEL_LIMIT");
    auto made = CudaContext::create(0);
    ASSERT_TRUE(made.ok()) << made.error();
    ctx = std::move(made).value();
    auto m = ctx->load_module(Ptx::from_file(kKernels));
    ASSERT_TRUE(m.ok()) << m.error();
    module = std::move(m).value();
    set_fuel_limit(~0ull);
    baseline_allocations = live_device_allocations();
    simdev_reset();
  }
  void TearDown() override {
    simdev_fault_clear();
    (void)ctx->synchronize();
    EXPECT_EQ(live_device_allocations(), baseline_allocations) << "buffers left behind";
    set_fuel_account(0);
  }

  CudaFunction function(const char* name) {
    auto f = module->load_function(name);
    if (!f.ok()) ADD_FAILURE() << name << ": " << f.error();
    return std::move(f).value();
  }

  Handle<CudaContext> ctx;
  Handle<CudaModule> module;
  std::uint64_t baseline_allocations = 0;
};

}  // namespace launch_test
