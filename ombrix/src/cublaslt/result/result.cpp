/*
 * Wraps cuBLASLt calls so that their status codes come back as LtResult values. Calls go through
 * the forwarding functions in sys::loaded, so the first one may have to load the library. The
 * create functions return raw handles that the caller owns and must pass once to the matching
 * destroy function. For a multiplication, the heuristic query turns a descriptor, four layouts and
 * a preference into an algorithm, which matmul then runs on a stream.
 */
#include "ombrix/cublaslt/result/result.hpp"

#include "ombrix/cublas/result/result.hpp"

namespace ombrix::cublaslt::result {

namespace fwd = sys::loaded;

// Works on the same status value because both bindings share cublasStatus_t; only the error
// classes differ.
std::string CublasError::to_string() const {
  return cublas::result::CublasError(status()).to_string();
}

LtResult<cublasLtHandle_t> create_handle() {
  cublasLtHandle_t handle = nullptr;
  if (auto r = check(fwd::cublasLtCreate(&handle)); !r) return Err{r.error()};
  return handle;
}

LtResult<void> destroy_handle(cublasLtHandle_t handle) {
  return check(fwd::cublasLtDestroy(handle));
}

LtResult<cublasLtMatrixLayout_t> create_matrix_layout(cudaDataType_t type, std::uint64_t rows,
                                                      std::uint64_t cols, std::int64_t ld) {
  cublasLtMatrixLayout_t layout = nullptr;
  if (auto r = check(fwd::cublasLtMatrixLayoutCreate(&layout, type, rows, cols, ld)); !r)
    return Err{r.error()};
  return layout;
}

// buf is the address of the value and size its width in bytes, which has to match the attribute: 4
// for a batch count, 8 for a batch stride.
LtResult<void> set_matrix_layout_attribute(cublasLtMatrixLayout_t layout,
                                           cublasLtMatrixLayoutAttribute_t attr, const void* buf,
                                           std::size_t size) {
  return check(fwd::cublasLtMatrixLayoutSetAttribute(layout, attr, buf, size));
}

LtResult<void> destroy_matrix_layout(cublasLtMatrixLayout_t layout) {
  return check(fwd::cublasLtMatrixLayoutDestroy(layout));
}

// scale_type decides how matmul's untyped alpha and beta pointers are read, so it must match what
// they point at.
LtResult<cublasLtMatmulDesc_t> create_matmul_desc(cublasComputeType_t compute_type,
                                                  cudaDataType_t scale_type) {
  cublasLtMatmulDesc_t desc = nullptr;
  if (auto r = check(fwd::cublasLtMatmulDescCreate(&desc, compute_type, scale_type)); !r)
    return Err{r.error()};
  return desc;
}

LtResult<void> set_matmul_desc_attribute(cublasLtMatmulDesc_t desc,
                                         cublasLtMatmulDescAttributes_t attr, const void* buf,
                                         std::size_t size) {
  return check(fwd::cublasLtMatmulDescSetAttribute(desc, attr, buf, size));
}

LtResult<void> destroy_matmul_desc(cublasLtMatmulDesc_t desc) {
  return check(fwd::cublasLtMatmulDescDestroy(desc));
}

LtResult<cublasLtMatmulPreference_t> create_matmul_pref() {
  cublasLtMatmulPreference_t pref = nullptr;
  if (auto r = check(fwd::cublasLtMatmulPreferenceCreate(&pref)); !r) return Err{r.error()};
  return pref;
}

LtResult<void> set_matmul_pref_attribute(cublasLtMatmulPreference_t pref,
                                         cublasLtMatmulPreferenceAttributes_t attr,
                                         const void* buf, std::size_t size) {
  return check(fwd::cublasLtMatmulPreferenceSetAttribute(pref, attr, buf, size));
}

LtResult<void> destroy_matmul_pref(cublasLtMatmulPreference_t pref) {
  return check(fwd::cublasLtMatmulPreferenceDestroy(pref));
}

LtResult<cublasLtMatmulHeuristicResult_t> get_matmul_algo_heuristic(
    cublasLtHandle_t handle, cublasLtMatmulDesc_t desc, cublasLtMatrixLayout_t a_layout,
    cublasLtMatrixLayout_t b_layout, cublasLtMatrixLayout_t c_layout,
    cublasLtMatrixLayout_t d_layout, cublasLtMatmulPreference_t pref) {
  cublasLtMatmulHeuristicResult_t found{};
  int returned = 0;
  const cublasStatus_t status = fwd::cublasLtMatmulAlgoGetHeuristic(
      handle, desc, a_layout, b_layout, c_layout, d_layout, pref, 1, &found, &returned);
  if (auto r = check(status); !r) return Err{r.error()};
  // Must come before the state check: with nothing returned, found is still zero-initialised, and
  // a zero state reads as CUBLAS_STATUS_SUCCESS, so an empty answer would pass for a usable
  // algorithm.
  if (returned == 0) return Err{CublasError(cublas::sys::CUBLAS_STATUS_NOT_SUPPORTED)};
  if (found.state != cublas::sys::CUBLAS_STATUS_SUCCESS) return Err{CublasError(found.state)};
  return found;
}

// Success means the work was queued on the stream, not that it has finished, so the matrices and
// the workspace have to stay allocated until the stream has run it.
LtResult<void> matmul(cublasLtHandle_t handle, cublasLtMatmulDesc_t desc, const void* alpha,
                      const void* beta, const void* a, cublasLtMatrixLayout_t a_layout,
                      const void* b, cublasLtMatrixLayout_t b_layout, const void* c,
                      cublasLtMatrixLayout_t c_layout, void* d, cublasLtMatrixLayout_t d_layout,
                      const cublasLtMatmulAlgo_t* algo, void* workspace,
                      std::size_t workspace_size, cudaStream_t stream) {
  return check(fwd::cublasLtMatmul(handle, desc, alpha, a, a_layout, b, b_layout, beta, c,
                                   c_layout, d, d_layout, algo, workspace, workspace_size,
                                   stream));
}

}  // namespace ombrix::cublaslt::result
