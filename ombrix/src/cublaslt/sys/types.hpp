// The types of cuBLASLt's C interface, as our own declarations. cuBLASLt reports cuBLAS's
// status codes and uses cuBLAS's compute types, so those come from the cuBLAS types; its
// attribute selectors are C enums (32-bit ints) with their values as named constants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "ombrix/cublas/sys/types.hpp"
#include "ombrix/cuda_types.hpp"

namespace ombrix::cublaslt::sys {

// The function list spells these without a namespace.
using std::FILE;
using std::int64_t;
using std::size_t;
using std::uint64_t;

using ombrix::cudaDataType;
using ombrix::cudaDataType_t;
using ombrix::cudaStream_t;
using ombrix::libraryPropertyType;

using ombrix::cublas::sys::cublasComputeType_t;
using ombrix::cublas::sys::cublasOperation_t;
using ombrix::cublas::sys::cublasStatus_t;

// Handles. The descriptors point at records the library fills in; their sizes matter to
// the *_Init_internal entry points, which initialise caller-provided storage.
struct cublasLtContext;
using cublasLtHandle_t = cublasLtContext*;

struct cublasLtMatrixLayoutOpaque_t {
  std::uint64_t data[8];
};
using cublasLtMatrixLayout_t = cublasLtMatrixLayoutOpaque_t*;

struct cublasLtMatmulDescOpaque_t {
  std::uint64_t data[32];
};
using cublasLtMatmulDesc_t = cublasLtMatmulDescOpaque_t*;

struct cublasLtMatrixTransformDescOpaque_t {
  std::uint64_t data[8];
};
using cublasLtMatrixTransformDesc_t = cublasLtMatrixTransformDescOpaque_t*;

struct cublasLtMatmulPreferenceOpaque_t {
  std::uint64_t data[8];
};
using cublasLtMatmulPreference_t = cublasLtMatmulPreferenceOpaque_t*;

// An algorithm description: plain bytes that may be copied and kept.
struct cublasLtMatmulAlgo_t {
  std::uint64_t data[8];
};

// One answer of the heuristic query. `state` is a status: the other fields are only
// meaningful when it is CUBLAS_STATUS_SUCCESS.
struct cublasLtMatmulHeuristicResult_t {
  cublasLtMatmulAlgo_t algo;
  std::size_t workspaceSize;
  cublasStatus_t state;
  float wavesCount;
  std::int32_t reserved[4];
};

using cublasLtMatrixLayoutAttribute_t = std::int32_t;
inline constexpr cublasLtMatrixLayoutAttribute_t CUBLASLT_MATRIX_LAYOUT_TYPE = 0;
inline constexpr cublasLtMatrixLayoutAttribute_t CUBLASLT_MATRIX_LAYOUT_ORDER = 1;
inline constexpr cublasLtMatrixLayoutAttribute_t CUBLASLT_MATRIX_LAYOUT_ROWS = 2;
inline constexpr cublasLtMatrixLayoutAttribute_t CUBLASLT_MATRIX_LAYOUT_COLS = 3;
inline constexpr cublasLtMatrixLayoutAttribute_t CUBLASLT_MATRIX_LAYOUT_LD = 4;
inline constexpr cublasLtMatrixLayoutAttribute_t CUBLASLT_MATRIX_LAYOUT_BATCH_COUNT = 5;          // int32
inline constexpr cublasLtMatrixLayoutAttribute_t CUBLASLT_MATRIX_LAYOUT_STRIDED_BATCH_OFFSET = 6; // int64
inline constexpr cublasLtMatrixLayoutAttribute_t CUBLASLT_MATRIX_LAYOUT_PLANE_OFFSET = 7;

using cublasLtMatmulDescAttributes_t = std::int32_t;
inline constexpr cublasLtMatmulDescAttributes_t CUBLASLT_MATMUL_DESC_COMPUTE_TYPE = 0;
inline constexpr cublasLtMatmulDescAttributes_t CUBLASLT_MATMUL_DESC_SCALE_TYPE = 1;
inline constexpr cublasLtMatmulDescAttributes_t CUBLASLT_MATMUL_DESC_POINTER_MODE = 2;
inline constexpr cublasLtMatmulDescAttributes_t CUBLASLT_MATMUL_DESC_TRANSA = 3;  // int32
inline constexpr cublasLtMatmulDescAttributes_t CUBLASLT_MATMUL_DESC_TRANSB = 4;  // int32
inline constexpr cublasLtMatmulDescAttributes_t CUBLASLT_MATMUL_DESC_TRANSC = 5;  // int32
inline constexpr cublasLtMatmulDescAttributes_t CUBLASLT_MATMUL_DESC_FILL_MODE = 6;
inline constexpr cublasLtMatmulDescAttributes_t CUBLASLT_MATMUL_DESC_EPILOGUE = 7;            // uint32
inline constexpr cublasLtMatmulDescAttributes_t CUBLASLT_MATMUL_DESC_BIAS_POINTER = 8;        // pointer
inline constexpr cublasLtMatmulDescAttributes_t CUBLASLT_MATMUL_DESC_BIAS_BATCH_STRIDE = 10;  // int64
inline constexpr cublasLtMatmulDescAttributes_t CUBLASLT_MATMUL_DESC_EPILOGUE_AUX_POINTER = 11;
inline constexpr cublasLtMatmulDescAttributes_t CUBLASLT_MATMUL_DESC_EPILOGUE_AUX_LD = 12;
inline constexpr cublasLtMatmulDescAttributes_t CUBLASLT_MATMUL_DESC_EPILOGUE_AUX_BATCH_STRIDE = 13;
inline constexpr cublasLtMatmulDescAttributes_t CUBLASLT_MATMUL_DESC_ALPHA_VECTOR_BATCH_STRIDE = 14;
inline constexpr cublasLtMatmulDescAttributes_t CUBLASLT_MATMUL_DESC_SM_COUNT_TARGET = 15;
inline constexpr cublasLtMatmulDescAttributes_t CUBLASLT_MATMUL_DESC_BIAS_DATA_TYPE = 26;

// The operation fused after the multiplication. The bias forms are the plain forms or-ed
// with CUBLASLT_EPILOGUE_BIAS.
using cublasLtEpilogue_t = std::int32_t;
inline constexpr cublasLtEpilogue_t CUBLASLT_EPILOGUE_DEFAULT = 1;
inline constexpr cublasLtEpilogue_t CUBLASLT_EPILOGUE_RELU = 2;
inline constexpr cublasLtEpilogue_t CUBLASLT_EPILOGUE_BIAS = 4;
inline constexpr cublasLtEpilogue_t CUBLASLT_EPILOGUE_RELU_BIAS = CUBLASLT_EPILOGUE_RELU | CUBLASLT_EPILOGUE_BIAS;
inline constexpr cublasLtEpilogue_t CUBLASLT_EPILOGUE_GELU = 32;
inline constexpr cublasLtEpilogue_t CUBLASLT_EPILOGUE_GELU_BIAS = CUBLASLT_EPILOGUE_GELU | CUBLASLT_EPILOGUE_BIAS;
static_assert(CUBLASLT_EPILOGUE_RELU_BIAS == 6 && CUBLASLT_EPILOGUE_GELU_BIAS == 36);

using cublasLtMatmulPreferenceAttributes_t = std::int32_t;
inline constexpr cublasLtMatmulPreferenceAttributes_t CUBLASLT_MATMUL_PREF_SEARCH_MODE = 0;
inline constexpr cublasLtMatmulPreferenceAttributes_t CUBLASLT_MATMUL_PREF_MAX_WORKSPACE_BYTES = 1;  // uint64
inline constexpr cublasLtMatmulPreferenceAttributes_t CUBLASLT_MATMUL_PREF_REDUCTION_SCHEME_MASK = 3;
inline constexpr cublasLtMatmulPreferenceAttributes_t CUBLASLT_MATMUL_PREF_MIN_ALIGNMENT_A_BYTES = 5;
inline constexpr cublasLtMatmulPreferenceAttributes_t CUBLASLT_MATMUL_PREF_MIN_ALIGNMENT_B_BYTES = 6;
inline constexpr cublasLtMatmulPreferenceAttributes_t CUBLASLT_MATMUL_PREF_MIN_ALIGNMENT_C_BYTES = 7;
inline constexpr cublasLtMatmulPreferenceAttributes_t CUBLASLT_MATMUL_PREF_MIN_ALIGNMENT_D_BYTES = 8;
inline constexpr cublasLtMatmulPreferenceAttributes_t CUBLASLT_MATMUL_PREF_MAX_WAVES_COUNT = 9;
inline constexpr cublasLtMatmulPreferenceAttributes_t CUBLASLT_MATMUL_PREF_IMPL_MASK = 12;

using cublasLtMatrixTransformDescAttributes_t = std::int32_t;
inline constexpr cublasLtMatrixTransformDescAttributes_t CUBLASLT_MATRIX_TRANSFORM_DESC_SCALE_TYPE = 0;
inline constexpr cublasLtMatrixTransformDescAttributes_t CUBLASLT_MATRIX_TRANSFORM_DESC_POINTER_MODE = 1;
inline constexpr cublasLtMatrixTransformDescAttributes_t CUBLASLT_MATRIX_TRANSFORM_DESC_TRANSA = 2;
inline constexpr cublasLtMatrixTransformDescAttributes_t CUBLASLT_MATRIX_TRANSFORM_DESC_TRANSB = 3;

// Selectors of the algorithm queries; we pass them through and name none.
using cublasLtMatmulAlgoCapAttributes_t = std::int32_t;
using cublasLtMatmulAlgoConfigAttributes_t = std::int32_t;

// Receives each log line when logging is routed to a callback.
using cublasLtLoggerCallback_t = void (*)(int logLevel, const char* functionName, const char* message);

static_assert(sizeof(cublasLtMatmulAlgo_t) == 64 && alignof(cublasLtMatmulAlgo_t) == 8);
static_assert(sizeof(cublasLtMatmulHeuristicResult_t) == 96);
static_assert(offsetof(cublasLtMatmulHeuristicResult_t, workspaceSize) == 64);
static_assert(offsetof(cublasLtMatmulHeuristicResult_t, state) == 72);
static_assert(offsetof(cublasLtMatmulHeuristicResult_t, wavesCount) == 76);
static_assert(offsetof(cublasLtMatmulHeuristicResult_t, reserved) == 80);
static_assert(sizeof(cublasLtMatrixLayoutOpaque_t) == 64);
static_assert(sizeof(cublasLtMatmulDescOpaque_t) == 256);
static_assert(sizeof(cublasLtMatrixTransformDescOpaque_t) == 64);
static_assert(sizeof(cublasLtMatmulPreferenceOpaque_t) == 64);

}  // namespace ombrix::cublaslt::sys
