/*
 * Turns the statuses of cuBLAS handle, matrix-vector and matrix-matrix calls into CublasResult
 * values. The products pass their arguments through unchanged to the forwarding functions in
 * sys::loaded, which meter the call first, and check() then sorts the returned status. No state is
 * kept here: a handle goes from create_handle() through set_stream() and the products to
 * destroy_handle(), and the caller holds it in between. Arguments are not examined, so a bad
 * dimension is still charged and comes back as whatever status the library gives.
 */
#include "ombrix/cublas/result/result.hpp"

namespace ombrix::cublas::result {

namespace fwd = sys::loaded;

// The returned literals have static storage, so the pointer can be kept and is not freed. Status
// 2, for example, matches no case and gives null, which a caller has to test for.
const char* status_name(cublasStatus_t status) noexcept {
  switch (status) {
    case sys::CUBLAS_STATUS_SUCCESS: return "CUBLAS_STATUS_SUCCESS";
    case sys::CUBLAS_STATUS_NOT_INITIALIZED: return "CUBLAS_STATUS_NOT_INITIALIZED";
    case sys::CUBLAS_STATUS_ALLOC_FAILED: return "CUBLAS_STATUS_ALLOC_FAILED";
    case sys::CUBLAS_STATUS_INVALID_VALUE: return "CUBLAS_STATUS_INVALID_VALUE";
    case sys::CUBLAS_STATUS_ARCH_MISMATCH: return "CUBLAS_STATUS_ARCH_MISMATCH";
    case sys::CUBLAS_STATUS_MAPPING_ERROR: return "CUBLAS_STATUS_MAPPING_ERROR";
    case sys::CUBLAS_STATUS_EXECUTION_FAILED: return "CUBLAS_STATUS_EXECUTION_FAILED";
    case sys::CUBLAS_STATUS_INTERNAL_ERROR: return "CUBLAS_STATUS_INTERNAL_ERROR";
    case sys::CUBLAS_STATUS_NOT_SUPPORTED: return "CUBLAS_STATUS_NOT_SUPPORTED";
    case sys::CUBLAS_STATUS_LICENSE_ERROR: return "CUBLAS_STATUS_LICENSE_ERROR";
    // cublasStatus_t is a plain 32-bit integer alias, so the compiler cannot warn about a missing
    // case; a constant added to types.hpp needs its own case here or it prints as a number.
    default: return nullptr;
  }
}

std::string CublasError::to_string() const {
  const char* name = status_name(status());
  // The name is tested before it is wrapped because building a std::string from a null pointer is
  // undefined. Status 7 gives CublasError(CUBLAS_STATUS_INVALID_VALUE), status 2 gives
  // CublasError(2).
  return std::string("CublasError(") + (name ? std::string(name) : std::to_string(status())) + ")";
}

// cuBLAS ties a new handle to the CUDA context current on the calling thread, which is why
// CudaBlas::create binds the context before calling this. The fixed charge of 5 applies even when
// creation fails.
CublasResult<cublasHandle_t> create_handle() {
  cublasHandle_t handle = nullptr;
  // The error is wrapped again because check() yields a CublasResult<void>, which is a different
  // type from the handle result returned here.
  if (auto r = check(fwd::cublasCreate_v2(&handle)); !r) return Err{r.error()};
  return handle;
}

CublasResult<void> destroy_handle(cublasHandle_t handle) {
  return check(fwd::cublasDestroy_v2(handle));
}

CublasResult<void> set_stream(cublasHandle_t handle, cudaStream_t stream) {
  return check(fwd::cublasSetStream_v2(handle, stream));
}

// With CUBLAS_OP_N, x holds n elements and y holds m; a transposing operation swaps them, so m =
// 3, n = 2 with CUBLAS_OP_T reads 3 elements of x and updates 2 of y.
CublasResult<void> sgemv(cublasHandle_t handle, cublasOperation_t trans, int m, int n,
                         const float* alpha, const float* a, int lda, const float* x, int incx,
                         const float* beta, float* y, int incy) {
  return check(fwd::cublasSgemv_v2(handle, trans, m, n, alpha, a, lda, x, incx, beta, y, incy));
}

CublasResult<void> dgemv(cublasHandle_t handle, cublasOperation_t trans, int m, int n,
                         const double* alpha, const double* a, int lda, const double* x, int incx,
                         const double* beta, double* y, int incy) {
  return check(fwd::cublasDgemv_v2(handle, trans, m, n, alpha, a, lda, x, incx, beta, y, incy));
}

// The one product here whose fuel depends on its size: m = 10, n = 20, k = 30 costs 10 * 20 * 30 *
// 5 = 30000.
CublasResult<void> sgemm(cublasHandle_t handle, cublasOperation_t transa, cublasOperation_t transb,
                         int m, int n, int k, const float* alpha, const float* a, int lda,
                         const float* b, int ldb, const float* beta, float* c, int ldc) {
  return check(fwd::cublasSgemm_v2(handle, transa, transb, m, n, k, alpha, a, lda, b, ldb, beta,
                                   c, ldc));
}

// Costs the fixed 5 whatever the dimensions, since only the exact name cublasSgemm_v2 selects the
// size-based charge.
CublasResult<void> dgemm(cublasHandle_t handle, cublasOperation_t transa, cublasOperation_t transb,
                         int m, int n, int k, const double* alpha, const double* a, int lda,
                         const double* b, int ldb, const double* beta, double* c, int ldc) {
  return check(fwd::cublasDgemm_v2(handle, transa, transb, m, n, k, alpha, a, lda, b, ldb, beta,
                                   c, ldc));
}

// Batch entry i starts at a + i * stride_a, counted in elements: tightly packed 4 x 4 matrices
// have stride 16, so entry 2 starts at element 32. The charge stays 5 for any batch_count.
CublasResult<void> sgemm_strided_batched(cublasHandle_t handle, cublasOperation_t transa,
                                         cublasOperation_t transb, int m, int n, int k,
                                         const float* alpha, const float* a, int lda,
                                         long long stride_a, const float* b, int ldb,
                                         long long stride_b, const float* beta, float* c, int ldc,
                                         long long stride_c, int batch_count) {
  return check(fwd::cublasSgemmStridedBatched(handle, transa, transb, m, n, k, alpha, a, lda,
                                              stride_a, b, ldb, stride_b, beta, c, ldc, stride_c,
                                              batch_count));
}

CublasResult<void> dgemm_strided_batched(cublasHandle_t handle, cublasOperation_t transa,
                                         cublasOperation_t transb, int m, int n, int k,
                                         const double* alpha, const double* a, int lda,
                                         long long stride_a, const double* b, int ldb,
                                         long long stride_b, const double* beta, double* c,
                                         int ldc, long long stride_c, int batch_count) {
  return check(fwd::cublasDgemmStridedBatched(handle, transa, transb, m, n, k, alpha, a, lda,
                                              stride_a, b, ldb, stride_b, beta, c, ldc, stride_c,
                                              batch_count));
}

// The void pointers carry no type, so nothing at compile time ties a, b and c to a_type, b_type
// and c_type; a mismatched code makes the library misread the memory.
CublasResult<void> gemm_ex(cublasHandle_t handle, cublasOperation_t transa,
                           cublasOperation_t transb, int m, int n, int k, const void* alpha,
                           const void* a, cudaDataType a_type, int lda, const void* b,
                           cudaDataType b_type, int ldb, const void* beta, void* c,
                           cudaDataType c_type, int ldc, cublasComputeType_t compute_type,
                           cublasGemmAlgo_t algo) {
  return check(fwd::cublasGemmEx(handle, transa, transb, m, n, k, alpha, a, a_type, lda, b,
                                 b_type, ldb, beta, c, c_type, ldc, compute_type, algo));
}

// Strides count elements of the matching data type, not bytes, just as in the typed batched calls.
CublasResult<void> gemm_strided_batched_ex(
    cublasHandle_t handle, cublasOperation_t transa, cublasOperation_t transb, int m, int n, int k,
    const void* alpha, const void* a, cudaDataType a_type, int lda, long long stride_a,
    const void* b, cudaDataType b_type, int ldb, long long stride_b, const void* beta, void* c,
    cudaDataType c_type, int ldc, long long stride_c, int batch_count,
    cublasComputeType_t compute_type, cublasGemmAlgo_t algo) {
  return check(fwd::cublasGemmStridedBatchedEx(handle, transa, transb, m, n, k, alpha, a, a_type,
                                               lda, stride_a, b, b_type, ldb, stride_b, beta, c,
                                               c_type, ldc, stride_c, batch_count, compute_type,
                                               algo));
}

}  // namespace ombrix::cublas::result
