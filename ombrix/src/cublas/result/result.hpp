// cuBLAS statuses as results: each operation calls one entry point through its metered
// forwarding function (so the call is charged exactly as a direct call would be, and
// nothing more) and turns status 0 into success and every other status into a CublasError.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "ombrix/cublas/sys/sys.hpp"
#include "ombrix/result.hpp"
#include "ombrix/status_error.hpp"

namespace ombrix::cublas::result {

using sys::cublasStatus_t;

// The enumerator name of a cuBLAS status, or null for a code outside the published set.
const char* status_name(cublasStatus_t status) noexcept;

// One non-success cuBLAS status.
class CublasError : public StatusError<CublasError, cublasStatus_t> {
 public:
  using StatusError::StatusError;
  // "CublasError(CUBLAS_STATUS_...)"; a code the library never returns shows as its number.
  std::string to_string() const;
};

// Fixes the error side to CublasError. Callers test the result as a bool and read error() only
// after a failure; the void form carries no value on success.
template <class T>
using CublasResult = Result<T, CublasError>;

// The single place where a status becomes a result, also used directly by CudaBlas for its
// pointer-mode calls. Status 0 gives an empty success; status 7 gives an error holding 7. The raw
// code is kept even when it has no name, so to_string() can still show it.
inline CublasResult<void> check(cublasStatus_t status) {
  if (status == sys::CUBLAS_STATUS_SUCCESS) return {};
  return Err{CublasError(status)};
}

using sys::cublasComputeType_t;
using sys::cublasGemmAlgo_t;
using sys::cublasHandle_t;
using sys::cublasOperation_t;

// The handle comes back as a raw pointer with no owner, so each success needs one
// destroy_handle(). CudaBlas does this pairing in its destructor.
CublasResult<cublasHandle_t> create_handle();
// The handle must not be used after this call.
CublasResult<void> destroy_handle(cublasHandle_t handle);
// Affects later calls on the handle; until it is called they run on the default stream. The stream
// has to outlive its use by the handle, which CudaBlas ensures by holding a reference.
CublasResult<void> set_stream(cublasHandle_t handle, cudaStream_t stream);

// Success means that the call was accepted, not that y is ready: cuBLAS generally queues the work
// on the handle's stream, so the buffers must stay valid until that stream has been synchronised.
// Whether alpha and beta are read from host or device memory follows the handle's pointer mode.
// This holds for the products below too.
CublasResult<void> sgemv(cublasHandle_t handle, cublasOperation_t trans, int m, int n,
                         const float* alpha, const float* a, int lda, const float* x, int incx,
                         const float* beta, float* y, int incy);
CublasResult<void> dgemv(cublasHandle_t handle, cublasOperation_t trans, int m, int n,
                         const double* alpha, const double* a, int lda, const double* x, int incx,
                         const double* beta, double* y, int incy);

// After transa and transb are applied, a is m x k, b is k x n and c is m x n. Leading dimensions
// describe the matrices as stored, column by column: with m = 4, k = 3 and a transposed, a is
// stored as 3 x 4 and lda must be at least 3.
CublasResult<void> sgemm(cublasHandle_t handle, cublasOperation_t transa, cublasOperation_t transb,
                         int m, int n, int k, const float* alpha, const float* a, int lda,
                         const float* b, int ldb, const float* beta, float* c, int ldc);
CublasResult<void> dgemm(cublasHandle_t handle, cublasOperation_t transa, cublasOperation_t transb,
                         int m, int n, int k, const double* alpha, const double* a, int lda,
                         const double* b, int ldb, const double* beta, double* c, int ldc);

// Strides are 64-bit because one matrix can exceed the int range: 50000 x 50000 is 2.5 billion
// elements. All entries share the same dimensions, operations, alpha and beta.
CublasResult<void> sgemm_strided_batched(cublasHandle_t handle, cublasOperation_t transa,
                                         cublasOperation_t transb, int m, int n, int k,
                                         const float* alpha, const float* a, int lda,
                                         long long stride_a, const float* b, int ldb,
                                         long long stride_b, const float* beta, float* c, int ldc,
                                         long long stride_c, int batch_count);
CublasResult<void> dgemm_strided_batched(cublasHandle_t handle, cublasOperation_t transa,
                                         cublasOperation_t transb, int m, int n, int k,
                                         const double* alpha, const double* a, int lda,
                                         long long stride_a, const double* b, int ldb,
                                         long long stride_b, const double* beta, double* c,
                                         int ldc, long long stride_c, int batch_count);

// alpha and beta are untyped as well, and compute_type decides how they are read, so changing it
// may mean changing the scalars they point to.
CublasResult<void> gemm_ex(cublasHandle_t handle, cublasOperation_t transa,
                           cublasOperation_t transb, int m, int n, int k, const void* alpha,
                           const void* a, cudaDataType a_type, int lda, const void* b,
                           cudaDataType b_type, int ldb, const void* beta, void* c,
                           cudaDataType c_type, int ldc, cublasComputeType_t compute_type,
                           cublasGemmAlgo_t algo);
CublasResult<void> gemm_strided_batched_ex(
    cublasHandle_t handle, cublasOperation_t transa, cublasOperation_t transb, int m, int n, int k,
    const void* alpha, const void* a, cudaDataType a_type, int lda, long long stride_a,
    const void* b, cudaDataType b_type, int ldb, long long stride_b, const void* beta, void* c,
    cudaDataType c_type, int ldc, long long stride_c, int batch_count,
    cublasComputeType_t compute_type, cublasGemmAlgo_t algo);

}  // namespace ombrix::cublas::result
