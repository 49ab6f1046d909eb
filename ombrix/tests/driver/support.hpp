// Shared helpers of the driver tests: the simulated device's control interface and a
// fixture with a fresh context on device 0.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "ombrix/driver/safe/core.hpp"
#include "ombrix/rtsigfuel.hpp"
#include "simdev/control.h"

namespace driver_test {

using namespace ombrix::driver::safe;
using ombrix::Handle;
using ombrix::driver::DriverError;
namespace sys = ombrix::driver::sys;

// Child processes of the exit tests start afresh (the simulated device runs worker
// threads, which a plain fork would not carry over). Set when the tests start, not while
// static objects are made: the flag itself is a static object of GoogleTest's, which may
// not exist yet then.
struct ThreadsafeDeathTests : ::testing::Environment {
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
inline ::testing::Environment* const kThreadsafeDeathTests =
    ::testing::AddGlobalTestEnvironment(new ThreadsafeDeathTests);

// Two simulated devices, so that two contexts can differ. Set before the driver stand-in
// is first loaded (it reads its settings then); a setting from outside wins.
inline const bool kTwoDevices = [] {
  setenv("SIMDEV_DEVICES", "2", 0);
  return true;
}();

inline std::uint64_t live_device_allocations() {
  std::uint64_t count = 0, bytes = 0;
  simdev_live_allocations_of_kind(SIMDEV_MEM_DEVICE, &count, &bytes);
  return count;
}

inline std::vector<std::string> call_log() {
  std::vector<const char*> names(simdev_call_log(nullptr, 0));
  simdev_call_log(names.data(), names.size());
  return {names.begin(), names.end()};
}

// The call log restricted to the names in `names`, in call order.
inline std::vector<std::string> call_log_of(std::initializer_list<const char*> names) {
  std::vector<std::string> out;
  for (const std::string& call : call_log())
    for (const char* n : names)
      if (call == n) out.push_back(call);
  return out;
}

inline std::uint64_t exported_device_memory() {
  return std::atomic_ref<std::uint64_t>(__ombrix_device_memory_used).load();
}

// A context on device 0 made through the driver; the counters start at zero after it.
class DeviceTest : public testing::Test {
 protected:
  void SetUp() override {
    auto made = CudaContext::create(0);
    ASSERT_TRUE(made.ok()) << made.error();
    ctx = std::move(made).value();
    simdev_reset();
  }
  void TearDown() override { simdev_fault_clear(); }

  Handle<CudaContext> ctx;
};

}  // namespace driver_test
