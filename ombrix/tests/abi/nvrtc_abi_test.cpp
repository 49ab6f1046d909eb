// Checks our NVRTC function list and types against NVIDIA's nvrtc.h: for every entry point
// the result and each parameter must agree in size, alignment and kind, and our status
// constants must carry NVIDIA's values.
//
// Our side is formed before NVIDIA's header is seen, so a type that our header forgot to
// declare fails to compile instead of silently resolving to NVIDIA's global declaration.
#include "abi_check.hpp"
#include "ombrix/nvrtc/sys/types.hpp"

namespace ombrix::nvrtc::sys::abi_ours {
template <int I>
struct Fn;
#define OMBRIX_FN ABI_OUR_FN
#include "ombrix_lists/nvrtc/functions.inc"
#undef OMBRIX_FN
}  // namespace ombrix::nvrtc::sys::abi_ours

#include <cuda_runtime_api.h>  // CUDART_VERSION of the same toolkit
#include <nvrtc.h>

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

// Entry points whose installed declaration must not be compared with ours, each with the
// reason. Against the 12.x headers that we bind the list is empty.
#if CUDART_VERSION >= 13000
// The 13.0 toolkit drops the NVVM output of the 12.x library (libnvrtc.so.12 exports both).
#define ABI_SKIP_nvrtcGetNVVM ~, 1
#define ABI_SKIP_nvrtcGetNVVMSize ~, 1
inline constexpr int kExpectedSkips = 2;
#else
inline constexpr int kExpectedSkips = 0;
#endif

namespace {

namespace ours = ombrix::nvrtc::sys;

#define ABI_OURS(R, P, I) ours::abi_ours::Fn<I>::type
#define OMBRIX_FN ABI_LIST_ROW
// The 12.x header marks the NVVM output deprecated; the library still exports it and we
// bind it, so its declaration is compared like any other.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
constexpr abi_check::Row kRows[] = {
#include "ombrix_lists/nvrtc/functions.inc"
};
#pragma clang diagnostic pop
#undef OMBRIX_FN
#undef ABI_OURS
#undef ABI_OURS
static_assert(std::size(kRows) == OMBRIX_NVRTC_FUNCTION_COUNT);

TEST(NvrtcAbi, EveryEntryPointMatchesTheInstalledHeader) {
  abi_check::expect_all_match(kRows, kExpectedSkips, OMBRIX_NVRTC_FUNCTION_COUNT);
}

TEST(NvrtcAbi, HandleAndStatusHaveTheInstalledShape) {
  ABI_EXPECT_SAME_SHAPE(nvrtcProgram);
  ABI_EXPECT_SAME_SHAPE(nvrtcResult);
}

const abi_check::Constant kConstants[] = {
    ABI_CONSTANT(NVRTC_SUCCESS),
    ABI_CONSTANT(NVRTC_ERROR_OUT_OF_MEMORY),
    ABI_CONSTANT(NVRTC_ERROR_PROGRAM_CREATION_FAILURE),
    ABI_CONSTANT(NVRTC_ERROR_INVALID_INPUT),
    ABI_CONSTANT(NVRTC_ERROR_INVALID_PROGRAM),
    ABI_CONSTANT(NVRTC_ERROR_INVALID_OPTION),
    ABI_CONSTANT(NVRTC_ERROR_COMPILATION),
    ABI_CONSTANT(NVRTC_ERROR_BUILTIN_OPERATION_FAILURE),
    ABI_CONSTANT(NVRTC_ERROR_NO_NAME_EXPRESSIONS_AFTER_COMPILATION),
    ABI_CONSTANT(NVRTC_ERROR_NO_LOWERED_NAMES_BEFORE_COMPILATION),
    ABI_CONSTANT(NVRTC_ERROR_NAME_EXPRESSION_NOT_VALID),
    ABI_CONSTANT(NVRTC_ERROR_INTERNAL_ERROR),
    ABI_CONSTANT(NVRTC_ERROR_TIME_FILE_WRITE_FAILED),
};

class NvrtcConstant : public ::testing::TestWithParam<abi_check::Constant> {};

// Each status constant has NVIDIA's value, and our name table gives its own spelling back.
TEST_P(NvrtcConstant, HasTheInstalledValueAndName) {
  const abi_check::Constant& c = GetParam();
  abi_check::expect_same_value_and_name(c, ours::result_name(static_cast<ours::nvrtcResult>(c.ours)));
}

INSTANTIATE_TEST_SUITE_P(Statuses, NvrtcConstant, ::testing::ValuesIn(kConstants), abi_check::by_name);

TEST(NvrtcAbi, CodesOutsideThePublishedSetHaveNoName) {
  EXPECT_EQ(ours::result_name(-1), nullptr);
  EXPECT_EQ(ours::result_name(ours::NVRTC_ERROR_TIME_FILE_WRITE_FAILED + 1), nullptr);
}

}  // namespace
