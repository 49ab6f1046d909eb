// The fuel check after every launch on a fuel-check stream: the verdict of finalize_kernel,
// the hand-over of the layer's fuel account, failures of the check's own steps, and a
// module without finalize_kernel.
#include "support.hpp"

namespace launch_test {
namespace {

using FuelCheckTest = ModuleTest;

struct VerdictRow {
  const char* name;
  std::uint64_t fuel;   // in the layer's account before the launch
  std::uint64_t limit;  // finalize_kernel reports out of fuel above it
  bool out_of_fuel;
};
void PrintTo(const VerdictRow& row, std::ostream* os) { *os << row.name; }

class Verdict : public ModuleTest, public testing::WithParamInterface<VerdictRow> {};

TEST_P(Verdict, FinalizerVerdictDecidesTheLaunch) {
  const VerdictRow& row = GetParam();
  set_fuel_limit(row.limit);
  Handle<CudaStream> s = ctx->fuel_check_stream();
  ASSERT_TRUE(s->fuel_check());
  auto out = s->alloc_zeros<unsigned>(64).value();
  const CudaFunction write_index = function("write_index");
  set_fuel_account(row.fuel);
  simdev_reset();

  auto r = s->launch_builder(write_index).arg(out).launch(LaunchConfig{{2, 1, 1}, {32, 1, 1}, 0});

  EXPECT_EQ(fuel_account(), 0u) << "the check takes the whole account";
  if (row.out_of_fuel) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), DriverError(sys::NUVO_ERROR_OUT_OF_FUEL));
    EXPECT_EQ(r.error().to_string(), "DriverError(NUVO_ERROR_OUT_OF_FUEL, \"ran out of fuel\")");
  } else {
    ASSERT_TRUE(r.ok()) << r.error();
  }
  // Both kernels ran, the finaliser after the main kernel, then its verdict was read back.
  EXPECT_EQ(call_log_of({"cuLaunchKernel", "cuModuleGetFunction", "cuMemcpyDtoHAsync_v2"}),
            (std::vector<std::string>{"cuLaunchKernel", "cuModuleGetFunction", "cuLaunchKernel",
                                      "cuMemcpyDtoHAsync_v2"}));
  EXPECT_EQ(simdev_calls("cuMemcpyHtoDAsync_v2"), 1u) << "one upload: the fuel";
  EXPECT_EQ(simdev_calls("cuMemsetD8Async"), 2u) << "two zeroed buffers";
  // The main kernel's work is there whatever the verdict.
  const auto host = ctx->default_stream()->memcpy_dtov(out).value();
  for (unsigned i = 0; i < 64; ++i) ASSERT_EQ(host[i], i);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Verdict,
    testing::Values(VerdictRow{"NoFuelNoLimit", 0, ~0ull, false},
                    VerdictRow{"BelowLimit", 50, 100, false},
                    VerdictRow{"AtLimit", 100, 100, false},
                    VerdictRow{"OneAboveLimit", 101, 100, true},
                    VerdictRow{"AnyFuelAgainstZero", 7, 0, true},
                    VerdictRow{"HugeFuel", ~0ull, ~0ull - 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FuelCheckTest, FuelChargedBetweenLaunchesGoesToTheNextCheckOnly) {
  set_fuel_limit(10);
  Handle<CudaStream> s = ctx->fuel_check_stream();
  const CudaFunction empty = function("empty_kernel");
  set_fuel_account(8);
  EXPECT_TRUE(s->launch_builder(empty).launch(LaunchConfig{}).ok());
  // 8 was handed over; a further 8 alone stays within the limit, where 16 would not.
  set_fuel_account(8);
  EXPECT_TRUE(s->launch_builder(empty).launch(LaunchConfig{}).ok());
  set_fuel_account(11);
  EXPECT_EQ(s->launch_builder(empty).launch(LaunchConfig{}).error(),
            DriverError(sys::NUVO_ERROR_OUT_OF_FUEL));
}

TEST_F(FuelCheckTest, OutOfFuelReleasesTheTimingEventsAndTheCheckBuffers) {
  set_fuel_limit(0);
  Handle<CudaStream> s = ctx->fuel_check_stream();
  const CudaFunction empty = function("empty_kernel");
  set_fuel_account(1);
  simdev_reset();
  auto r = s->launch_builder(empty).record_timing().launch(LaunchConfig{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), DriverError(sys::NUVO_ERROR_OUT_OF_FUEL));
  // Timing: 2 events; the three check buffers: 2 events each.
  EXPECT_EQ(simdev_calls("cuEventCreate"), 8u);
  EXPECT_EQ(simdev_calls("cuEventDestroy_v2"), simdev_calls("cuEventCreate"));
  EXPECT_EQ(simdev_calls("cuMemFreeAsync"), 3u);
}

// A step of the check fails: the launch returns that failure, the account has been handed
// over all the same (it reads 0), and nothing the check made is left behind.
struct StepFault {
  const char* name;
  const char* function;
  std::uint64_t nth;  // counted from just before the launch
};
void PrintTo(const StepFault& row, std::ostream* os) { *os << row.name; }

class FailedStep : public ModuleTest, public testing::WithParamInterface<StepFault> {};

TEST_P(FailedStep, AccountReadsZeroAndNothingIsLeft) {
  const StepFault& row = GetParam();
  Handle<CudaStream> s = ctx->fuel_check_stream();
  const CudaFunction empty = function("empty_kernel");
  set_fuel_account(999);
  simdev_reset();
  simdev_fault_nth(row.function, row.nth, kInjected);
  auto r = s->launch_builder(empty).launch(LaunchConfig{});
  ASSERT_EQ(simdev_faults_fired(), 1u) << row.function << " #" << row.nth << " was never called";
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), DriverError(sys::CUDA_ERROR_LAUNCH_FAILED));
  EXPECT_EQ(fuel_account(), 0u);
  EXPECT_EQ(simdev_calls("cuEventDestroy_v2"), simdev_calls("cuEventCreate"));
  simdev_fault_clear();
  EXPECT_TRUE(ctx->check_err().ok()) << "the failure was returned, not also stored";
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FailedStep,
    testing::Values(StepFault{"FuelBufferAlloc", "cuMemAllocAsync", 1},
                    StepFault{"FuelUpload", "cuMemcpyHtoDAsync_v2", 1},
                    StepFault{"FirstZeroBufferAlloc", "cuMemAllocAsync", 2},
                    StepFault{"FirstZeroing", "cuMemsetD8Async", 1},
                    StepFault{"SecondZeroBufferAlloc", "cuMemAllocAsync", 3},
                    StepFault{"SecondZeroing", "cuMemsetD8Async", 2},
                    StepFault{"FinalizerLaunch", "cuLaunchKernel", 2},
                    StepFault{"VerdictReadBack", "cuMemcpyDtoHAsync_v2", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FuelCheckTest, ModuleWithoutFinalizerFailsEveryLaunchAfterTheKernelRan) {
  auto other = ctx->load_module(Ptx::from_file(kNoFinalizeKernels));
  ASSERT_TRUE(other.ok()) << other.error();
  const CudaFunction fill = (*other)->load_function("fill_u64").value();
  Handle<CudaStream> s = ctx->fuel_check_stream();
  auto out = s->alloc_zeros<std::uint64_t>(16).value();
  const unsigned n = 16;
  const unsigned long long v = 0xfeedull;
  set_fuel_account(55);
  for (int launch = 0; launch < 2; ++launch) {
    simdev_reset();
    auto r = s->launch_builder(fill).arg(out).arg(n).arg(v).launch(LaunchConfig{{1, 1, 1}, {16, 1, 1}, 0});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), DriverError(sys::CUDA_ERROR_NOT_FOUND));
    EXPECT_EQ(call_log_of({"cuLaunchKernel", "cuModuleGetFunction"}),
              (std::vector<std::string>{"cuLaunchKernel", "cuModuleGetFunction"}))
        << "the kernel is issued before the finaliser is looked up";
  }
  // The lookup is the check's first step: the account was not taken.
  EXPECT_EQ(fuel_account(), 55u);
  const auto host = ctx->default_stream()->memcpy_dtov(out).value();
  for (auto x : host) ASSERT_EQ(x, v);
}

TEST_F(FuelCheckTest, CheckInMultiStreamModeOrdersItsBuffersLikeAnyLaunch) {
  Handle<CudaStream> side = ctx->new_stream().value();
  ASSERT_TRUE(ctx->is_in_multi_stream_mode());
  set_fuel_limit(5);
  Handle<CudaStream> s = ctx->fuel_check_stream();
  const CudaFunction empty = function("empty_kernel");
  set_fuel_account(6);
  auto r = s->launch_builder(empty).launch(LaunchConfig{});
  EXPECT_EQ(r.error(), DriverError(sys::NUVO_ERROR_OUT_OF_FUEL));
  set_fuel_account(5);
  EXPECT_TRUE(s->launch_builder(empty).launch(LaunchConfig{}).ok());
}

}  // namespace
}  // namespace launch_test
