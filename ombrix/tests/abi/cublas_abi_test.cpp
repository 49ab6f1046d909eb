// Checks our cuBLAS function list and types against the installed toolkit's cublas_api.h:
// for every entry point, the result and each parameter must agree in size, alignment and
// kind, and our named constants must have NVIDIA's values.
//
// cublas_api.h declares the exported names (cublasSgemm_v2, cublasSgemm_v2_64); only
// cublas_v2.h #defines the plain names onto them, so it is deliberately not included here,
// and decltype(::name) below always names the exported symbol we bind.
#include <cublas_api.h>

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "abi_shape.hpp"
#include "ombrix/cublas/sys/types.hpp"

// Entry points whose installed declaration must not be compared with ours, each with the
// reason. No entry point is skipped outright: the installed toolkit declares all 505, under
// the same names and with the same parameter types as the 12.x headers we bind. A function
// that a later toolkit drops or changes goes here as
//   #define ABI_SKIP_<name> ~, 1  // <why>
//
// Marked "~, 2": in C++ the installed header overloads these with static inline wrappers
// that take the compute type as a cudaDataType, so ::name is an overload set. The exported
// declaration is picked out by NVIDIA's own spelling of our prototype (see kTheirs below),
// which also checks that such a declaration exists, and then compared like all others.
#define ABI_SKIP_cublasGemmEx ~, 2
#define ABI_SKIP_cublasGemmBatchedEx ~, 2
#define ABI_SKIP_cublasGemmStridedBatchedEx ~, 2

#define ABI_CAT_(a, b) a##b
#define ABI_CAT(a, b) ABI_CAT_(a, b)

// Our prototypes spelled with NVIDIA's types: the same text read outside our namespace.
namespace abi_theirs {
#define OMBRIX_FN(R, N, P, A, I) using N = R P;
#include "ombrix_lists/cublas/functions.inc"
#undef OMBRIX_FN
}  // namespace abi_theirs

namespace ombrix::cublas::sys::abi_check {

struct Row {
  const char* name;
  int mismatch;  // abi_shape::first_mismatch, or kSkipped
  int arity;
};
inline constexpr int kSkipped = -100;

#define ABI_ROW_0(R, N, P)                                                        \
  Row{#N, abi_shape::first_mismatch<R P, decltype(::N)>(),                        \
      static_cast<int>(abi_shape::FnShape<R P>::arity)},
#define ABI_ROW_1(R, N, P) Row{#N, kSkipped, 0},
#define ABI_ROW_2(R, N, P)                                                                      \
  Row{#N, abi_shape::first_mismatch<R P, std::remove_pointer_t<decltype(static_cast<::abi_theirs::N*>(&::N))>>(), \
      static_cast<int>(abi_shape::FnShape<R P>::arity)},
#define OMBRIX_FN(R, N, P, A, I) ABI_CAT(ABI_ROW_, ABI_IS_SKIPPED(ABI_SKIP_##N))(R, N, P)
inline constexpr Row kRows[] = {
#include "ombrix_lists/cublas/functions.inc"
};
#undef OMBRIX_FN
static_assert(std::size(kRows) == OMBRIX_CUBLAS_FUNCTION_COUNT);

}  // namespace ombrix::cublas::sys::abi_check

namespace {

namespace ours = ombrix::cublas::sys;
using ours::abi_check::kRows;
using ours::abi_check::kSkipped;

std::string describe(int mismatch) {
  if (mismatch == -2) return "parameter count differs";
  if (mismatch == 0) return "result type differs";
  return "parameter " + std::to_string(mismatch - 1) + " differs";
}

TEST(CublasAbi, EveryEntryPointMatchesTheInstalledHeader) {
  std::vector<std::string> bad;
  int compared = 0;
  for (const auto& row : kRows) {
    if (row.mismatch == kSkipped) continue;
    ++compared;
    if (row.mismatch != -1) bad.push_back(std::string(row.name) + ": " + describe(row.mismatch));
  }
  for (const auto& b : bad) ADD_FAILURE() << b;
  EXPECT_TRUE(bad.empty()) << bad.size() << " of " << compared << " entry points disagree";
  EXPECT_EQ(compared, OMBRIX_CUBLAS_FUNCTION_COUNT);
}

// Our types must have the layout of NVIDIA's, not merely the same shape in one position.
TEST(CublasAbi, TypesHaveTheInstalledLayout) {
  EXPECT_EQ(abi_shape::shape_of<ours::cublasStatus_t>(), abi_shape::shape_of<cublasStatus_t>());
  EXPECT_EQ(abi_shape::shape_of<ours::cublasHandle_t>(), abi_shape::shape_of<cublasHandle_t>());
  EXPECT_EQ(abi_shape::shape_of<ours::cublasComputeType_t>(), abi_shape::shape_of<cublasComputeType_t>());
  EXPECT_EQ(abi_shape::shape_of<ours::cublasGemmAlgo_t>(), abi_shape::shape_of<cublasGemmAlgo_t>());
  EXPECT_EQ(abi_shape::shape_of<ours::cublasLogCallback>(), abi_shape::shape_of<cublasLogCallback>());
  EXPECT_EQ(abi_shape::shape_of<ours::cuComplex>(), abi_shape::shape_of<::cuComplex>());
  EXPECT_EQ(abi_shape::shape_of<ours::cuDoubleComplex>(), abi_shape::shape_of<::cuDoubleComplex>());
  EXPECT_EQ(abi_shape::shape_of<ours::__half>(), abi_shape::shape_of<::__half>());
  EXPECT_EQ(abi_shape::shape_of<ours::__nv_bfloat16>(), abi_shape::shape_of<::__nv_bfloat16>());
}

struct Constant {
  const char* name;
  long long ours;
  long long theirs;
};

#define ABI_CONSTANT(N) Constant{#N, static_cast<long long>(ours::N), static_cast<long long>(::N)}
const Constant kConstants[] = {
    ABI_CONSTANT(CUBLAS_STATUS_SUCCESS),
    ABI_CONSTANT(CUBLAS_STATUS_NOT_INITIALIZED),
    ABI_CONSTANT(CUBLAS_STATUS_ALLOC_FAILED),
    ABI_CONSTANT(CUBLAS_STATUS_INVALID_VALUE),
    ABI_CONSTANT(CUBLAS_STATUS_ARCH_MISMATCH),
    ABI_CONSTANT(CUBLAS_STATUS_MAPPING_ERROR),
    ABI_CONSTANT(CUBLAS_STATUS_EXECUTION_FAILED),
    ABI_CONSTANT(CUBLAS_STATUS_INTERNAL_ERROR),
    ABI_CONSTANT(CUBLAS_STATUS_NOT_SUPPORTED),
    ABI_CONSTANT(CUBLAS_STATUS_LICENSE_ERROR),
    ABI_CONSTANT(CUBLAS_FILL_MODE_LOWER),
    ABI_CONSTANT(CUBLAS_FILL_MODE_UPPER),
    ABI_CONSTANT(CUBLAS_FILL_MODE_FULL),
    ABI_CONSTANT(CUBLAS_DIAG_NON_UNIT),
    ABI_CONSTANT(CUBLAS_DIAG_UNIT),
    ABI_CONSTANT(CUBLAS_SIDE_LEFT),
    ABI_CONSTANT(CUBLAS_SIDE_RIGHT),
    ABI_CONSTANT(CUBLAS_OP_N),
    ABI_CONSTANT(CUBLAS_OP_T),
    ABI_CONSTANT(CUBLAS_OP_C),
    ABI_CONSTANT(CUBLAS_OP_HERMITAN),
    ABI_CONSTANT(CUBLAS_OP_CONJG),
    ABI_CONSTANT(CUBLAS_POINTER_MODE_HOST),
    ABI_CONSTANT(CUBLAS_POINTER_MODE_DEVICE),
    ABI_CONSTANT(CUBLAS_ATOMICS_NOT_ALLOWED),
    ABI_CONSTANT(CUBLAS_ATOMICS_ALLOWED),
    ABI_CONSTANT(CUBLAS_GEMM_DEFAULT),
    ABI_CONSTANT(CUBLAS_GEMM_DFALT),
    ABI_CONSTANT(CUBLAS_GEMM_ALGO0),
    ABI_CONSTANT(CUBLAS_GEMM_ALGO23),
    ABI_CONSTANT(CUBLAS_GEMM_DEFAULT_TENSOR_OP),
    ABI_CONSTANT(CUBLAS_GEMM_DFALT_TENSOR_OP),
    ABI_CONSTANT(CUBLAS_GEMM_ALGO0_TENSOR_OP),
    ABI_CONSTANT(CUBLAS_GEMM_ALGO15_TENSOR_OP),
    ABI_CONSTANT(CUBLAS_DEFAULT_MATH),
    ABI_CONSTANT(CUBLAS_TENSOR_OP_MATH),
    ABI_CONSTANT(CUBLAS_PEDANTIC_MATH),
    ABI_CONSTANT(CUBLAS_TF32_TENSOR_OP_MATH),
    ABI_CONSTANT(CUBLAS_MATH_DISALLOW_REDUCED_PRECISION_REDUCTION),
    ABI_CONSTANT(CUBLAS_COMPUTE_16F),
    ABI_CONSTANT(CUBLAS_COMPUTE_16F_PEDANTIC),
    ABI_CONSTANT(CUBLAS_COMPUTE_32F),
    ABI_CONSTANT(CUBLAS_COMPUTE_32F_PEDANTIC),
    ABI_CONSTANT(CUBLAS_COMPUTE_64F),
    ABI_CONSTANT(CUBLAS_COMPUTE_64F_PEDANTIC),
    ABI_CONSTANT(CUBLAS_COMPUTE_32I),
    ABI_CONSTANT(CUBLAS_COMPUTE_32I_PEDANTIC),
    ABI_CONSTANT(CUBLAS_COMPUTE_32F_FAST_16F),
    ABI_CONSTANT(CUBLAS_COMPUTE_32F_FAST_16BF),
    ABI_CONSTANT(CUBLAS_COMPUTE_32F_FAST_TF32),
};
#undef ABI_CONSTANT

class CublasConstant : public ::testing::TestWithParam<Constant> {};

TEST_P(CublasConstant, HasTheInstalledValue) {
  EXPECT_EQ(GetParam().ours, GetParam().theirs) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(All, CublasConstant, ::testing::ValuesIn(kConstants),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
