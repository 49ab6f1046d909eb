// Checks our cuBLASLt function list and types against the installed toolkit's cublasLt.h:
// for every entry point, the result and each parameter must agree in size, alignment and
// kind; the records we read must have NVIDIA's layout; our named constants NVIDIA's values.
#include <cublasLt.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "abi_shape.hpp"
#include "ombrix/cublaslt/sys/types.hpp"

// Entry points whose installed declaration must not be compared with ours, each with the
// reason. The list is empty: the installed toolkit declares all 44 entry points with the
// same parameter types as the 12.x headers we bind. A function that a later toolkit drops
// or changes goes here as
//   #define ABI_SKIP_<name> ~, 1  // <why>

#define ABI_CAT_(a, b) a##b
#define ABI_CAT(a, b) ABI_CAT_(a, b)

namespace ombrix::cublaslt::sys::abi_check {

struct Row {
  const char* name;
  int mismatch;  // abi_shape::first_mismatch, or kSkipped
};
inline constexpr int kSkipped = -100;

#define ABI_ROW_0(R, N, P) Row{#N, abi_shape::first_mismatch<R P, decltype(::N)>()},
#define ABI_ROW_1(R, N, P) Row{#N, kSkipped},
#define OMBRIX_FN(R, N, P, A, I) ABI_CAT(ABI_ROW_, ABI_IS_SKIPPED(ABI_SKIP_##N))(R, N, P)
inline constexpr Row kRows[] = {
#include "ombrix_lists/cublaslt/functions.inc"
};
#undef OMBRIX_FN
static_assert(std::size(kRows) == OMBRIX_CUBLASLT_FUNCTION_COUNT);

}  // namespace ombrix::cublaslt::sys::abi_check

namespace {

namespace ours = ombrix::cublaslt::sys;
using ours::abi_check::kRows;
using ours::abi_check::kSkipped;

std::string describe(int mismatch) {
  if (mismatch == -2) return "parameter count differs";
  if (mismatch == 0) return "result type differs";
  return "parameter " + std::to_string(mismatch - 1) + " differs";
}

TEST(CublasLtAbi, EveryEntryPointMatchesTheInstalledHeader) {
  std::vector<std::string> bad;
  int compared = 0;
  for (const auto& row : kRows) {
    if (row.mismatch == kSkipped) continue;
    ++compared;
    if (row.mismatch != -1) bad.push_back(std::string(row.name) + ": " + describe(row.mismatch));
  }
  for (const auto& b : bad) ADD_FAILURE() << b;
  EXPECT_TRUE(bad.empty()) << bad.size() << " of " << compared << " entry points disagree";
  EXPECT_EQ(compared, OMBRIX_CUBLASLT_FUNCTION_COUNT);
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

  EXPECT_EQ(abi_shape::shape_of<ours::cublasLtMatmulAlgo_t>(), abi_shape::shape_of<::cublasLtMatmulAlgo_t>());
  EXPECT_EQ(abi_shape::shape_of<ours::cublasLtMatrixLayoutOpaque_t>(),
            abi_shape::shape_of<::cublasLtMatrixLayoutOpaque_t>());
  EXPECT_EQ(abi_shape::shape_of<ours::cublasLtMatmulDescOpaque_t>(),
            abi_shape::shape_of<::cublasLtMatmulDescOpaque_t>());
  EXPECT_EQ(abi_shape::shape_of<ours::cublasLtMatrixTransformDescOpaque_t>(),
            abi_shape::shape_of<::cublasLtMatrixTransformDescOpaque_t>());
  EXPECT_EQ(abi_shape::shape_of<ours::cublasLtMatmulPreferenceOpaque_t>(),
            abi_shape::shape_of<::cublasLtMatmulPreferenceOpaque_t>());
  EXPECT_EQ(abi_shape::shape_of<ours::cublasLtLoggerCallback_t>(),
            abi_shape::shape_of<::cublasLtLoggerCallback_t>());
  EXPECT_EQ(abi_shape::shape_of<ours::cublasLtEpilogue_t>(), abi_shape::shape_of<::cublasLtEpilogue_t>());
}

struct Constant {
  const char* name;
  long long ours;
  long long theirs;
};

#define ABI_CONSTANT(N) Constant{#N, static_cast<long long>(ours::N), static_cast<long long>(::N)}
const Constant kConstants[] = {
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
#undef ABI_CONSTANT

class CublasLtConstant : public ::testing::TestWithParam<Constant> {};

TEST_P(CublasLtConstant, HasTheInstalledValue) {
  EXPECT_EQ(GetParam().ours, GetParam().theirs) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(All, CublasLtConstant, ::testing::ValuesIn(kConstants),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
