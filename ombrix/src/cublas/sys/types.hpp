// The types of cuBLAS's C interface, as our own declarations. The library's enumerations
// are C enums, passed as 32-bit ints, so each one is a std::int32_t alias with its named
// values as constants; the handle is an opaque pointer. The shared value types (streams,
// data-type codes, complex numbers) come from cuda_types.hpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ombrix/cuda_types.hpp"

namespace ombrix::cublas::sys {

// The function list spells these without a namespace.
using std::int64_t;
using std::size_t;
using std::uint64_t;

using ombrix::cuComplex;
using ombrix::cuDoubleComplex;
using ombrix::cudaDataType;
using ombrix::cudaDataType_t;
using ombrix::cudaStream_t;
using ombrix::libraryPropertyType;
using ombrix::__half;
using ombrix::__nv_bfloat16;

// Status of every call. Only these values are ever returned.
using cublasStatus_t = std::int32_t;
inline constexpr cublasStatus_t CUBLAS_STATUS_SUCCESS = 0;
inline constexpr cublasStatus_t CUBLAS_STATUS_NOT_INITIALIZED = 1;
inline constexpr cublasStatus_t CUBLAS_STATUS_ALLOC_FAILED = 3;
inline constexpr cublasStatus_t CUBLAS_STATUS_INVALID_VALUE = 7;
inline constexpr cublasStatus_t CUBLAS_STATUS_ARCH_MISMATCH = 8;
inline constexpr cublasStatus_t CUBLAS_STATUS_MAPPING_ERROR = 11;
inline constexpr cublasStatus_t CUBLAS_STATUS_EXECUTION_FAILED = 13;
inline constexpr cublasStatus_t CUBLAS_STATUS_INTERNAL_ERROR = 14;
inline constexpr cublasStatus_t CUBLAS_STATUS_NOT_SUPPORTED = 15;
inline constexpr cublasStatus_t CUBLAS_STATUS_LICENSE_ERROR = 16;

// The library's context; we only ever hold a pointer to it.
struct cublasContext;
using cublasHandle_t = cublasContext*;

using cublasFillMode_t = std::int32_t;
inline constexpr cublasFillMode_t CUBLAS_FILL_MODE_LOWER = 0;
inline constexpr cublasFillMode_t CUBLAS_FILL_MODE_UPPER = 1;
inline constexpr cublasFillMode_t CUBLAS_FILL_MODE_FULL = 2;

using cublasDiagType_t = std::int32_t;
inline constexpr cublasDiagType_t CUBLAS_DIAG_NON_UNIT = 0;
inline constexpr cublasDiagType_t CUBLAS_DIAG_UNIT = 1;

using cublasSideMode_t = std::int32_t;
inline constexpr cublasSideMode_t CUBLAS_SIDE_LEFT = 0;
inline constexpr cublasSideMode_t CUBLAS_SIDE_RIGHT = 1;

using cublasOperation_t = std::int32_t;
inline constexpr cublasOperation_t CUBLAS_OP_N = 0;
inline constexpr cublasOperation_t CUBLAS_OP_T = 1;
inline constexpr cublasOperation_t CUBLAS_OP_C = 2;
inline constexpr cublasOperation_t CUBLAS_OP_HERMITAN = 2;
inline constexpr cublasOperation_t CUBLAS_OP_CONJG = 3;

// Whether scalars (alpha, beta, results) live in host or device memory.
using cublasPointerMode_t = std::int32_t;
inline constexpr cublasPointerMode_t CUBLAS_POINTER_MODE_HOST = 0;
inline constexpr cublasPointerMode_t CUBLAS_POINTER_MODE_DEVICE = 1;

using cublasAtomicsMode_t = std::int32_t;
inline constexpr cublasAtomicsMode_t CUBLAS_ATOMICS_NOT_ALLOWED = 0;
inline constexpr cublasAtomicsMode_t CUBLAS_ATOMICS_ALLOWED = 1;

// GEMM algorithm selector; the numbered algorithms are plain integers in between.
using cublasGemmAlgo_t = std::int32_t;
inline constexpr cublasGemmAlgo_t CUBLAS_GEMM_DEFAULT = -1;
inline constexpr cublasGemmAlgo_t CUBLAS_GEMM_DFALT = -1;
inline constexpr cublasGemmAlgo_t CUBLAS_GEMM_ALGO0 = 0;
inline constexpr cublasGemmAlgo_t CUBLAS_GEMM_ALGO23 = 23;
inline constexpr cublasGemmAlgo_t CUBLAS_GEMM_DEFAULT_TENSOR_OP = 99;
inline constexpr cublasGemmAlgo_t CUBLAS_GEMM_DFALT_TENSOR_OP = 99;
inline constexpr cublasGemmAlgo_t CUBLAS_GEMM_ALGO0_TENSOR_OP = 100;
inline constexpr cublasGemmAlgo_t CUBLAS_GEMM_ALGO15_TENSOR_OP = 115;

// Math mode: a value, optionally or-ed with the reduction flag.
using cublasMath_t = std::int32_t;
inline constexpr cublasMath_t CUBLAS_DEFAULT_MATH = 0;
inline constexpr cublasMath_t CUBLAS_TENSOR_OP_MATH = 1;
inline constexpr cublasMath_t CUBLAS_PEDANTIC_MATH = 2;
inline constexpr cublasMath_t CUBLAS_TF32_TENSOR_OP_MATH = 3;
inline constexpr cublasMath_t CUBLAS_MATH_DISALLOW_REDUCED_PRECISION_REDUCTION = 16;

using cublasDataType_t = cudaDataType;

using cublasComputeType_t = std::int32_t;
inline constexpr cublasComputeType_t CUBLAS_COMPUTE_16F = 64;
inline constexpr cublasComputeType_t CUBLAS_COMPUTE_16F_PEDANTIC = 65;
inline constexpr cublasComputeType_t CUBLAS_COMPUTE_32F = 68;
inline constexpr cublasComputeType_t CUBLAS_COMPUTE_32F_PEDANTIC = 69;
inline constexpr cublasComputeType_t CUBLAS_COMPUTE_64F = 70;
inline constexpr cublasComputeType_t CUBLAS_COMPUTE_64F_PEDANTIC = 71;
inline constexpr cublasComputeType_t CUBLAS_COMPUTE_32I = 72;
inline constexpr cublasComputeType_t CUBLAS_COMPUTE_32I_PEDANTIC = 73;
inline constexpr cublasComputeType_t CUBLAS_COMPUTE_32F_FAST_16F = 74;
inline constexpr cublasComputeType_t CUBLAS_COMPUTE_32F_FAST_16BF = 75;
inline constexpr cublasComputeType_t CUBLAS_COMPUTE_32F_FAST_TF32 = 77;

// Receives each log line when logging is routed to a callback.
using cublasLogCallback = void (*)(const char* msg);

static_assert(sizeof(cublasStatus_t) == 4);
static_assert(sizeof(cublasHandle_t) == sizeof(void*));
static_assert(sizeof(cuComplex) == 8 && alignof(cuComplex) == 8);
static_assert(sizeof(cuDoubleComplex) == 16 && alignof(cuDoubleComplex) == 16);

}  // namespace ombrix::cublas::sys
