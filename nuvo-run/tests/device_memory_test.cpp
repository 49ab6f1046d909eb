// The runner's reading of device memory at the driver level, in this process on the
// simulated driver: the simulated device's own figures and limit, and the GPU's way
// (cuMemGetInfo before and after, relative to when the context was ready), which the
// simulated driver answers too.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cstdint>
#include <string>
#include <vector>

#include "device_memory.hpp"
#include "ombrix/driver/safe/core.hpp"
#include "ombrix/driver/sys/sys.hpp"

namespace {
namespace safe = ombrix::driver::safe;
namespace sys = ombrix::driver::sys;
using nuvo_run::Device;
using nuvo_run::DriverMemory;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

class DriverMemoryReading : public testing::Test {
 protected:
  void SetUp() override {
    auto c = safe::CudaContext::create(0);
    ASSERT_TRUE(c.ok()) << c.error();
    ctx_ = std::move(c).value();
  }
  // Allocated past the layer, as a plug-in calling the driver itself would.
  sys::CUdeviceptr raw_alloc(std::uint64_t bytes, int* status = nullptr) {
    sys::CUdeviceptr p = 0;
    const int st = sys::loaded::cuMemAlloc_v2(&p, bytes);
    if (status) *status = st;
    else EXPECT_EQ(st, 0);
    if (st == 0) held_.push_back(p);
    return p;
  }
  void TearDown() override {
    for (sys::CUdeviceptr p : held_) EXPECT_EQ(sys::loaded::cuMemFree_v2(p), 0);
  }
  ombrix::Handle<safe::CudaContext> ctx_;
  std::vector<sys::CUdeviceptr> held_;
};

TEST_F(DriverMemoryReading, OnTheSimulatedDeviceLimitsAndCountsRawAllocations) {
  std::string why;
  // A limit far above what any test here holds: it stays for the process.
  DriverMemory m = DriverMemory::start(Device::Simulated, std::uint64_t{1} << 30, &why);
  ASSERT_EQ(why, "");
  m.context_ready();
  m.before_call();
  raw_alloc(3 * kMiB);
  int status = 0;
  raw_alloc(std::uint64_t{2} << 30, &status);
  EXPECT_EQ(status, 2);  // CUDA_ERROR_OUT_OF_MEMORY
  const nlohmann::json e = m.after_call(kMiB);
  EXPECT_EQ(e["event"], "device_memory");
  EXPECT_EQ(e["source"], "simulated device driver");
  EXPECT_EQ(e["limit"], std::uint64_t{1} << 30);
  EXPECT_EQ(e["in_use_after_call"].get<std::uint64_t>() - e["in_use_before_call"].get<std::uint64_t>(), 3 * kMiB);
  EXPECT_EQ(e["untracked_after_call"], static_cast<std::int64_t>(2 * kMiB));  // 3 MiB, 1 MiB of it the layer's
  EXPECT_GE(e["refused_allocations"].get<std::uint64_t>(), 1u);
  EXPECT_GE(e["peak"].get<std::uint64_t>(), e["in_use_after_call"].get<std::uint64_t>());
  EXPECT_EQ(e["over_limit"], false);
}

TEST_F(DriverMemoryReading, TheGpuWayComparesMemoryInUseBeforeAndAfterTheCall) {
  std::string why;
  DriverMemory m = DriverMemory::start(Device::Gpu, 4 * kMiB, &why);
  ASSERT_EQ(why, "");
  m.context_ready();
  raw_alloc(kMiB);  // the instance, say: before the call, and within the limit
  m.before_call();
  raw_alloc(2 * kMiB);
  const nlohmann::json within = m.after_call(0);
  EXPECT_EQ(within["source"], "cuMemGetInfo");
  EXPECT_EQ(within["in_use_before_call"], kMiB);
  EXPECT_EQ(within["in_use_after_call"], 3 * kMiB);
  EXPECT_EQ(within["untracked_after_call"], static_cast<std::int64_t>(2 * kMiB));
  EXPECT_TRUE(within["peak"].is_null());  // a GPU gives no peak
  EXPECT_EQ(within["over_limit"], false);
  raw_alloc(2 * kMiB);  // now 5 MiB in use past the baseline: over the 4 MiB limit
  const nlohmann::json over = m.after_call(2 * kMiB);
  EXPECT_EQ(over["in_use_after_call"], 5 * kMiB);
  EXPECT_EQ(over["untracked_after_call"], static_cast<std::int64_t>(2 * kMiB));
  EXPECT_EQ(over["over_limit"], true);
}

TEST_F(DriverMemoryReading, AFailedQueryLeavesTheFiguresUnknownAndSaysWhy) {
  std::string why;
  DriverMemory m = DriverMemory::start(Device::Gpu, std::nullopt, &why);
  m.context_ready();
  m.before_call();
  void* control = ::dlopen("libsimdev_control.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(control, nullptr) << ::dlerror();
  auto* fault = reinterpret_cast<void (*)(const char*, std::uint64_t, int)>(::dlsym(control, "simdev_fault_nth"));
  ASSERT_NE(fault, nullptr);
  fault("cuMemGetInfo_v2", 1, 999);
  const nlohmann::json e = m.after_call(0);
  EXPECT_TRUE(e["in_use_after_call"].is_null());
  EXPECT_TRUE(e["untracked_after_call"].is_null());
  EXPECT_EQ(e["over_limit"], false);
  EXPECT_NE(e.value("error", "").find("cuMemGetInfo_v2"), std::string::npos) << e.dump();
}

}  // namespace
