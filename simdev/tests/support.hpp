// Shared helpers of the simulated device's tests: the driver's C prototypes (expanded from the
// function list, as any client of the library would declare them) and a primed context.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ombrix/driver/sys/types.hpp"
#include "simdev/control.h"

using namespace ombrix::driver::sys;

extern "C" {
#define OMBRIX_FN(ret, name, params, args, index) ret name params;
#include "ombrix_lists/driver/functions.inc"
#undef OMBRIX_FN
}

#define ASSERT_CU(expr) ASSERT_EQ(static_cast<unsigned>(expr), 0u) << #expr
#define EXPECT_CU(expr) EXPECT_EQ(static_cast<unsigned>(expr), 0u) << #expr

inline unsigned U(CUresult r) { return static_cast<unsigned>(r); }

// Initialises the driver and makes the primary context of device 0 current for the test.
class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_CU(cuInit(0));
    ASSERT_CU(cuDevicePrimaryCtxRetain(&ctx_, 0));
    ASSERT_CU(cuCtxSetCurrent(ctx_));
    simdev_reset();
    simdev_live_allocations(&live_count_, &live_bytes_);
  }
  void TearDown() override {
    simdev_reset();
    cuCtxSynchronize();
    uint64_t c = 0, b = 0;
    simdev_live_allocations(&c, &b);
    EXPECT_EQ(c, live_count_) << "allocations leaked by the test";
    EXPECT_EQ(b, live_bytes_);
    cuCtxSetCurrent(nullptr);
    cuDevicePrimaryCtxRelease_v2(0);
  }
  CUcontext ctx_ = nullptr;
  uint64_t live_count_ = 0, live_bytes_ = 0;
};

inline std::string test_module_path() { return SIMDEV_TEST_MODULE; }
