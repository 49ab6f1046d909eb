// cuBLASLt statuses as results. cuBLASLt reports cuBLAS's status codes, but its error is a
// type of its own so that the two bindings can be used (and matched) independently.
// Nothing here is charged: only the cuBLAS forwarding functions are metered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "ombrix/cublaslt/sys/sys.hpp"
#include "ombrix/result.hpp"
#include "ombrix/status_error.hpp"

namespace ombrix::cublaslt::result {

using sys::cublasStatus_t;

class CublasError : public StatusError<CublasError, cublasStatus_t> {
 public:
  using StatusError::StatusError;
  // "CublasError(CUBLAS_STATUS_...)", the same text as the cuBLAS binding's error.
  std::string to_string() const;
};

template <class T>
using LtResult = Result<T, CublasError>;

inline LtResult<void> check(cublasStatus_t status) {
  if (status == cublas::sys::CUBLAS_STATUS_SUCCESS) return {};
  return Err{CublasError(status)};
}

using sys::cublasComputeType_t;
using sys::cublasLtHandle_t;
using sys::cublasLtMatmulAlgo_t;
using sys::cublasLtMatmulDesc_t;
using sys::cublasLtMatmulDescAttributes_t;
using sys::cublasLtMatmulHeuristicResult_t;
using sys::cublasLtMatmulPreference_t;
using sys::cublasLtMatmulPreferenceAttributes_t;
using sys::cublasLtMatrixLayout_t;
using sys::cublasLtMatrixLayoutAttribute_t;

LtResult<cublasLtHandle_t> create_handle();
LtResult<void> destroy_handle(cublasLtHandle_t handle);

LtResult<cublasLtMatrixLayout_t> create_matrix_layout(cudaDataType_t type, std::uint64_t rows,
                                                      std::uint64_t cols, std::int64_t ld);
LtResult<void> set_matrix_layout_attribute(cublasLtMatrixLayout_t layout,
                                           cublasLtMatrixLayoutAttribute_t attr, const void* buf,
                                           std::size_t size);
LtResult<void> destroy_matrix_layout(cublasLtMatrixLayout_t layout);

LtResult<cublasLtMatmulDesc_t> create_matmul_desc(cublasComputeType_t compute_type,
                                                  cudaDataType_t scale_type);
LtResult<void> set_matmul_desc_attribute(cublasLtMatmulDesc_t desc,
                                         cublasLtMatmulDescAttributes_t attr, const void* buf,
                                         std::size_t size);
LtResult<void> destroy_matmul_desc(cublasLtMatmulDesc_t desc);

LtResult<cublasLtMatmulPreference_t> create_matmul_pref();
LtResult<void> set_matmul_pref_attribute(cublasLtMatmulPreference_t pref,
                                         cublasLtMatmulPreferenceAttributes_t attr,
                                         const void* buf, std::size_t size);
LtResult<void> destroy_matmul_pref(cublasLtMatmulPreference_t pref);

// Asks for one algorithm. A successful query that finds none is CUBLAS_STATUS_NOT_SUPPORTED;
// a found algorithm whose state is a failure is that state.
LtResult<cublasLtMatmulHeuristicResult_t> get_matmul_algo_heuristic(
    cublasLtHandle_t handle, cublasLtMatmulDesc_t desc, cublasLtMatrixLayout_t a_layout,
    cublasLtMatrixLayout_t b_layout, cublasLtMatrixLayout_t c_layout,
    cublasLtMatrixLayout_t d_layout, cublasLtMatmulPreference_t pref);

// D = alpha * op(A) op(B) + beta * C. Takes beta right after alpha; cublasLtMatmul itself
// wants it after B's layout, which is where it is passed.
LtResult<void> matmul(cublasLtHandle_t handle, cublasLtMatmulDesc_t desc, const void* alpha,
                      const void* beta, const void* a, cublasLtMatrixLayout_t a_layout,
                      const void* b, cublasLtMatrixLayout_t b_layout, const void* c,
                      cublasLtMatrixLayout_t c_layout, void* d, cublasLtMatrixLayout_t d_layout,
                      const cublasLtMatmulAlgo_t* algo, void* workspace,
                      std::size_t workspace_size, cudaStream_t stream);

}  // namespace ombrix::cublaslt::result
