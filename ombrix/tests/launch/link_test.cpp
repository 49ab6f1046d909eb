// The linker object: an algorithm's kernels linked behind a finalize object make one module
// whose fuel-checked launches find that finalize_kernel; a second definition is refused
// with the driver's log; a failed destroy is left as the context's pending error.
#include <fstream>
#include <iterator>

#include "ombrix/driver/safe/link.hpp"
#include "ombrix/driver/sys/sys.hpp"
#include "support.hpp"

namespace launch_test {
namespace {

const char* const kFinalizeObject = OMBRIX_FINALIZE_OBJECT;

std::vector<char> bytes_of(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

using LinkTest = ModuleTest;

TEST_F(LinkTest, KernelsLinkedBehindTheFinalizeObjectAreFuelChecked) {
  CudaLinker linker = CudaLinker::create(*ctx).value();
  ASSERT_TRUE(linker.add_file(sys::CU_JIT_INPUT_LIBRARY, kFinalizeObject).ok()) << linker.error_log();
  const std::vector<char> kernels = bytes_of(kNoFinalizeKernels);
  ASSERT_TRUE(linker.add_data(sys::CU_JIT_INPUT_LIBRARY, kernels, "algorithm").ok()) << linker.error_log();
  auto image = linker.complete();
  ASSERT_TRUE(image.ok()) << image.error() << linker.error_log();
  EXPECT_NE(linker.info_log().find("'algorithm'"), std::string::npos) << linker.info_log();
  Handle<CudaModule> composed = ctx->load_module(Ptx::compiled(std::move(*image))).value();

  // The same kernel fails every fuel-checked launch in a module of its own (no
  // finalize_kernel there); linked, the check runs and its total is readable.
  const CudaFunction fill = composed->load_function("fill_u64").value();
  Handle<CudaStream> s = ctx->fuel_check_stream();
  auto out = s->alloc_zeros<std::uint64_t>(4).value();
  const unsigned n = 4;
  const unsigned long long v = 9;
  set_fuel_account(70);
  ASSERT_TRUE(s->launch_builder(fill).arg(out).arg(n).arg(v).launch(LaunchConfig{{1, 1, 1}, {4, 1, 1}, 0}).ok());
  EXPECT_EQ(fuel_account(), 0u);  // taken by the check
  const auto [total, size] = module_global(*composed, "nuvo_gpu_fuel_total").value();
  EXPECT_EQ(size, 8u);
  std::uint64_t seen = 0;
  ASSERT_EQ(sys::loaded::cuMemcpyDtoH_v2(&seen, total, sizeof seen), 0);
  EXPECT_EQ(seen, 70u);
  EXPECT_EQ(module_global(*composed, "no_such_global").error(), DriverError(sys::CUDA_ERROR_NOT_FOUND));
}

TEST_F(LinkTest, ASecondFinalizeKernelIsRefusedWithTheLog) {
  CudaLinker linker = CudaLinker::create(*ctx).value();
  ASSERT_TRUE(linker.add_file(sys::CU_JIT_INPUT_LIBRARY, kFinalizeObject).ok());
  ASSERT_TRUE(linker.add_file(sys::CU_JIT_INPUT_LIBRARY, kKernels).ok());
  auto image = linker.complete();
  ASSERT_FALSE(image.ok());
  EXPECT_EQ(image.error(), DriverError(sys::CUDA_ERROR_INVALID_IMAGE));
  EXPECT_NE(linker.error_log().find("'finalize_kernel'"), std::string::npos) << linker.error_log();
}

TEST_F(LinkTest, AFailedDestroyIsLeftAsThePendingError) {
  {
    CudaLinker linker = CudaLinker::create(*ctx).value();
    CudaLinker moved = std::move(linker);  // only the last owner destroys
    simdev_fault_nth("cuLinkDestroy", 1, kInjected);
  }
  EXPECT_EQ(simdev_faults_fired(), 1u);
  EXPECT_EQ(ctx->check_err().error(), DriverError(sys::CUDA_ERROR_LAUNCH_FAILED));
  EXPECT_TRUE(ctx->check_err().ok());
}

}  // namespace
}  // namespace launch_test
