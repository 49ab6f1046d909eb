// Checks our NVRTC function list and types against NVIDIA's nvrtc.h: for every entry point
// the result and each parameter must agree in size, alignment and kind, and our status
// constants must carry NVIDIA's values.
//
// Our side is formed before NVIDIA's header is seen, so a type that our header forgot to
// declare fails to compile instead of silently resolving to NVIDIA's global declaration.
#include "abi_shape.hpp"
#include "ombrix/nvrtc/sys/types.hpp"

namespace ombrix::nvrtc::sys::abi_ours {
template <int I>
struct Fn;
#define OMBRIX_FN(R, N, P, A, I) \
  template <>                    \
  struct Fn<I> {                 \
    using type = R P;            \
  };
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

#define ABI_CAT_(a, b) a##b
#define ABI_CAT(a, b) ABI_CAT_(a, b)

namespace {

namespace ours = ombrix::nvrtc::sys;

struct Row {
  const char* name;
  int mismatch;  // abi_shape::first_mismatch, or kSkipped
};
constexpr int kSkipped = -100;

#define ABI_ROW_0(N, I) Row{#N, abi_shape::first_mismatch<ours::abi_ours::Fn<I>::type, decltype(::N)>()},
#define ABI_ROW_1(N, I) Row{#N, kSkipped},
#define OMBRIX_FN(R, N, P, A, I) ABI_CAT(ABI_ROW_, ABI_IS_SKIPPED(ABI_SKIP_##N))(N, I)
// The 12.x header marks the NVVM output deprecated; the library still exports it and we
// bind it, so its declaration is compared like any other.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
constexpr Row kRows[] = {
#include "ombrix_lists/nvrtc/functions.inc"
};
#pragma clang diagnostic pop
#undef OMBRIX_FN
static_assert(std::size(kRows) == OMBRIX_NVRTC_FUNCTION_COUNT);

std::string describe(int mismatch) {
  if (mismatch == -2) return "parameter count differs";
  if (mismatch == 0) return "result type differs";
  return "parameter " + std::to_string(mismatch - 1) + " differs";
}

TEST(NvrtcAbi, EveryEntryPointMatchesTheInstalledHeader) {
  std::vector<std::string> bad;
  int compared = 0, skipped = 0;
  for (const auto& row : kRows) {
    if (row.mismatch == kSkipped) {
      ++skipped;
      continue;
    }
    ++compared;
    if (row.mismatch != -1) bad.push_back(std::string(row.name) + ": " + describe(row.mismatch));
  }
  for (const auto& b : bad) ADD_FAILURE() << b;
  EXPECT_TRUE(bad.empty()) << bad.size() << " of " << compared << " entry points disagree";
  EXPECT_EQ(skipped, kExpectedSkips);
  EXPECT_EQ(compared + skipped, OMBRIX_NVRTC_FUNCTION_COUNT);
}

TEST(NvrtcAbi, HandleAndStatusHaveTheInstalledShape) {
  EXPECT_EQ(abi_shape::shape_of<ours::nvrtcProgram>(), abi_shape::shape_of<::nvrtcProgram>());
  EXPECT_EQ(abi_shape::shape_of<ours::nvrtcResult>(), abi_shape::shape_of<::nvrtcResult>());
}

struct Constant {
  const char* name;
  long long ours;
  long long theirs;
};

#define ABI_CONSTANT(N) Constant{#N, static_cast<long long>(ours::N), static_cast<long long>(::N)}
const Constant kConstants[] = {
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

class NvrtcConstant : public ::testing::TestWithParam<Constant> {};

// Each status constant has NVIDIA's value, and our name table gives its own spelling back.
TEST_P(NvrtcConstant, HasTheInstalledValueAndName) {
  const Constant& c = GetParam();
  EXPECT_EQ(c.ours, c.theirs) << c.name;
  const char* name = ours::result_name(static_cast<ours::nvrtcResult>(c.ours));
  ASSERT_NE(name, nullptr) << c.name;
  EXPECT_STREQ(name, c.name);
}

INSTANTIATE_TEST_SUITE_P(Statuses, NvrtcConstant, ::testing::ValuesIn(kConstants),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NvrtcAbi, CodesOutsideThePublishedSetHaveNoName) {
  EXPECT_EQ(ours::result_name(-1), nullptr);
  EXPECT_EQ(ours::result_name(ours::NVRTC_ERROR_TIME_FILE_WRITE_FAILED + 1), nullptr);
}

}  // namespace
