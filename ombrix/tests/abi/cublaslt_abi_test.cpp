// Checks our cuBLASLt function list and types against the installed toolkit's cublasLt.h:
// for every entry point, the result and each parameter must agree in size, alignment and
// kind; the records we read must have NVIDIA's layout; our named constants NVIDIA's values.
#include <cublasLt.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "abi_check.hpp"
#include "ombrix/cublaslt/sys/types.hpp"

// Entry points whose installed declaration must not be compared with ours, each with the
// reason. The list is empty: the installed toolkit declares all 44 entry points with the
// same parameter types as the 12.x headers we bind. A function that a later toolkit drops
// or changes goes here as
//   #define ABI_SKIP_<name> ~, 1  // <why>

namespace ombrix::cublaslt::sys::abi_rows {
// Expanded here so that the list's type names resolve to our declarations.
#define ABI_OURS(R, P, I) R P
#define OMBRIX_FN ABI_LIST_ROW
inline constexpr ::abi_check::Row kRows[] = {
#include "ombrix_lists/cublaslt/functions.inc"
};
#undef OMBRIX_FN
#undef ABI_OURS
static_assert(std::size(kRows) == OMBRIX_CUBLASLT_FUNCTION_COUNT);
}  // namespace ombrix::cublaslt::sys::abi_rows

namespace {

namespace ours = ombrix::cublaslt::sys;

TEST(CublasLtAbi, EveryEntryPointMatchesTheInstalledHeader) {
  abi_check::expect_all_match(ours::abi_rows::kRows, 0, OMBRIX_CUBLASLT_FUNCTION_COUNT);
}

// The heuristic result is read field by field and the algorithm is copied by value, so
// their complete layouts must be NVIDIA's.
TEST(CublasLtAbi, RecordsHaveTheInstalledLayout) {
  using OurResult = ours::cublasLtMatmulHeuristicResult_t;
  using TheirResult = ::cublasLtMatmulHeuristicResult_t;
  EXPECT_EQ(sizeof(OurResult), sizeof(TheirResult));
  EXPECT_EQ(alignof(OurResult), alignof(TheirResult));
  EXPECT_EQ(offsetof(OurResult, algo), offsetof(TheirResult, algo));
  EXPECT_EQ(offsetof(OurResult, workspaceSize), offsetof(TheirResult, workspaceSize));
  EXPECT_EQ(offsetof(OurResult, state), offsetof(TheirResult, state));
  EXPECT_EQ(offsetof(OurResult, wavesCount), offsetof(TheirResult, wavesCount));
  EXPECT_EQ(offsetof(OurResult, reserved), offsetof(TheirResult, reserved));
  EXPECT_EQ(sizeof(OurResult::reserved), sizeof(TheirResult::reserved));

  ABI_EXPECT_SAME_SHAPE(cublasLtMatmulAlgo_t);
  ABI_EXPECT_SAME_SHAPE(cublasLtMatrixLayoutOpaque_t);
  ABI_EXPECT_SAME_SHAPE(cublasLtMatmulDescOpaque_t);
  ABI_EXPECT_SAME_SHAPE(cublasLtMatrixTransformDescOpaque_t);
  ABI_EXPECT_SAME_SHAPE(cublasLtMatmulPreferenceOpaque_t);
  ABI_EXPECT_SAME_SHAPE(cublasLtLoggerCallback_t);
  ABI_EXPECT_SAME_SHAPE(cublasLtEpilogue_t);
}

const abi_check::Constant kConstants[] = {
    ABI_CONSTANT(CUBLASLT_MATRIX_LAYOUT_TYPE),
    ABI_CONSTANT(CUBLASLT_MATRIX_LAYOUT_ORDER),
    ABI_CONSTANT(CUBLASLT_MATRIX_LAYOUT_ROWS),
    ABI_CONSTANT(CUBLASLT_MATRIX_LAYOUT_COLS),
    ABI_CONSTANT(CUBLASLT_MATRIX_LAYOUT_LD),
    ABI_CONSTANT(CUBLASLT_MATRIX_LAYOUT_BATCH_COUNT),
    ABI_CONSTANT(CUBLASLT_MATRIX_LAYOUT_STRIDED_BATCH_OFFSET),
    ABI_CONSTANT(CUBLASLT_MATRIX_LAYOUT_PLANE_OFFSET),
    ABI_CONSTANT(CUBLASLT_MATMUL_DESC_COMPUTE_TYPE),
    ABI_CONSTANT(CUBLASLT_MATMUL_DESC_SCALE_TYPE),
    ABI_CONSTANT(CUBLASLT_MATMUL_DESC_POINTER_MODE),
    ABI_CONSTANT(CUBLASLT_MATMUL_DESC_TRANSA),
    ABI_CONSTANT(CUBLASLT_MATMUL_DESC_TRANSB),
    ABI_CONSTANT(CUBLASLT_MATMUL_DESC_TRANSC),
    ABI_CONSTANT(CUBLASLT_MATMUL_DESC_FILL_MODE),
    ABI_CONSTANT(CUBLASLT_MATMUL_DESC_EPILOGUE),
    ABI_CONSTANT(CUBLASLT_MATMUL_DESC_BIAS_POINTER),
    ABI_CONSTANT(CUBLASLT_MATMUL_DESC_BIAS_BATCH_STRIDE),
    ABI_CONSTANT(CUBLASLT_MATMUL_DESC_EPILOGUE_AUX_POINTER),
    ABI_CONSTANT(CUBLASLT_MATMUL_DESC_EPILOGUE_AUX_LD),
    ABI_CONSTANT(CUBLASLT_MATMUL_DESC_EPILOGUE_AUX_BATCH_STRIDE),
    ABI_CONSTANT(CUBLASLT_MATMUL_DESC_ALPHA_VECTOR_BATCH_STRIDE),
    ABI_CONSTANT(CUBLASLT_MATMUL_DESC_SM_COUNT_TARGET),
    ABI_CONSTANT(CUBLASLT_MATMUL_DESC_BIAS_DATA_TYPE),
    ABI_CONSTANT(CUBLASLT_EPILOGUE_DEFAULT),
    ABI_CONSTANT(CUBLASLT_EPILOGUE_RELU),
    ABI_CONSTANT(CUBLASLT_EPILOGUE_BIAS),
    ABI_CONSTANT(CUBLASLT_EPILOGUE_RELU_BIAS),
    ABI_CONSTANT(CUBLASLT_EPILOGUE_GELU),
    ABI_CONSTANT(CUBLASLT_EPILOGUE_GELU_BIAS),
    ABI_CONSTANT(CUBLASLT_MATMUL_PREF_SEARCH_MODE),
    ABI_CONSTANT(CUBLASLT_MATMUL_PREF_MAX_WORKSPACE_BYTES),
    ABI_CONSTANT(CUBLASLT_MATMUL_PREF_REDUCTION_SCHEME_MASK),
    ABI_CONSTANT(CUBLASLT_MATMUL_PREF_MIN_ALIGNMENT_A_BYTES),
    ABI_CONSTANT(CUBLASLT_MATMUL_PREF_MIN_ALIGNMENT_B_BYTES),
    ABI_CONSTANT(CUBLASLT_MATMUL_PREF_MIN_ALIGNMENT_C_BYTES),
    ABI_CONSTANT(CUBLASLT_MATMUL_PREF_MIN_ALIGNMENT_D_BYTES),
    ABI_CONSTANT(CUBLASLT_MATMUL_PREF_MAX_WAVES_COUNT),
    ABI_CONSTANT(CUBLASLT_MATMUL_PREF_IMPL_MASK),
    ABI_CONSTANT(CUBLASLT_MATRIX_TRANSFORM_DESC_SCALE_TYPE),
    ABI_CONSTANT(CUBLASLT_MATRIX_TRANSFORM_DESC_POINTER_MODE),
    ABI_CONSTANT(CUBLASLT_MATRIX_TRANSFORM_DESC_TRANSA),
    ABI_CONSTANT(CUBLASLT_MATRIX_TRANSFORM_DESC_TRANSB),
};

class CublasLtConstant : public ::testing::TestWithParam<abi_check::Constant> {};

TEST_P(CublasLtConstant, HasTheInstalledValue) { abi_check::expect_same_value(GetParam()); }

INSTANTIATE_TEST_SUITE_P(All, CublasLtConstant, ::testing::ValuesIn(kConstants), abi_check::by_name);

}  // namespace
