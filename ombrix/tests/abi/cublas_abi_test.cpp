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

#include "abi_check.hpp"
#include "ombrix/cublas/sys/types.hpp"

// Entry points whose installed declaration must not be compared with ours, each with the
// reason. No entry point is skipped outright: the installed toolkit declares all 505, under
// the same names and with the same parameter types as the 12.x headers we bind. A function
// that a later toolkit drops or changes goes here as
//   #define ABI_SKIP_<name> ~, 1  // <why>
//
// Marked "~, 2": in C++ the installed header overloads these with static inline wrappers
// that take the compute type as a cudaDataType, so ::name is an overload set. The exported
// declaration is picked out by NVIDIA's own spelling of our prototype (see abi_theirs below),
// which also checks that such a declaration exists, and then compared like all others.
#define ABI_SKIP_cublasGemmEx ~, 2
#define ABI_SKIP_cublasGemmBatchedEx ~, 2
#define ABI_SKIP_cublasGemmStridedBatchedEx ~, 2

// Our prototypes spelled with NVIDIA's types: the same text read outside our namespace.
namespace abi_theirs {
#define OMBRIX_FN(R, N, P, A, I) using N = R P;
#include "ombrix_lists/cublas/functions.inc"
#undef OMBRIX_FN
}  // namespace abi_theirs

// The prototype is picked by our own spelling of it in NVIDIA's types (see above).
#define ABI_ROW_2(S, N, OURS)                                                                           \
  ::abi_check::Row{S, ::abi_shape::first_mismatch<OURS, std::remove_pointer_t<decltype(static_cast<::abi_theirs::N*>(&::N))>>(), \
                   ABI_STR(N)},

namespace ombrix::cublas::sys::abi_rows {
// Expanded here so that the list's type names resolve to our declarations.
#define ABI_OURS(R, P, I) R P
#define OMBRIX_FN ABI_LIST_ROW
inline constexpr ::abi_check::Row kRows[] = {
#include "ombrix_lists/cublas/functions.inc"
};
#undef OMBRIX_FN
#undef ABI_OURS
static_assert(std::size(kRows) == OMBRIX_CUBLAS_FUNCTION_COUNT);
}  // namespace ombrix::cublas::sys::abi_rows

namespace {

namespace ours = ombrix::cublas::sys;

TEST(CublasAbi, EveryEntryPointMatchesTheInstalledHeader) {
  abi_check::expect_all_match(ours::abi_rows::kRows, 0, OMBRIX_CUBLAS_FUNCTION_COUNT);
}

// Our types must have the layout of NVIDIA's, not merely the same shape in one position.
TEST(CublasAbi, TypesHaveTheInstalledLayout) {
  ABI_EXPECT_SAME_SHAPE(cublasStatus_t);
  ABI_EXPECT_SAME_SHAPE(cublasHandle_t);
  ABI_EXPECT_SAME_SHAPE(cublasComputeType_t);
  ABI_EXPECT_SAME_SHAPE(cublasGemmAlgo_t);
  ABI_EXPECT_SAME_SHAPE(cublasLogCallback);
  ABI_EXPECT_SAME_SHAPE(cuComplex);
  ABI_EXPECT_SAME_SHAPE(cuDoubleComplex);
  ABI_EXPECT_SAME_SHAPE(__half);
  ABI_EXPECT_SAME_SHAPE(__nv_bfloat16);
}

const abi_check::Constant kConstants[] = {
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

class CublasConstant : public ::testing::TestWithParam<abi_check::Constant> {};

TEST_P(CublasConstant, HasTheInstalledValue) { abi_check::expect_same_value(GetParam()); }

INSTANTIATE_TEST_SUITE_P(All, CublasConstant, ::testing::ValuesIn(kConstants), abi_check::by_name);

}  // namespace
