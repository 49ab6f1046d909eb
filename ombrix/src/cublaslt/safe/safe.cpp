/*
 * Gives the cuBLASLt objects owners that create them through the result functions and destroy them
 * when the owner goes. A move leaves null in the source and the destructors skip null, so a handle
 * is released once. Creation and attribute errors come back as results, while a failed release is
 * a fault. CudaBlasLT also keeps a stream reference and scratch memory allocated on that stream.
 */
#include "ombrix/cublaslt/safe/safe.hpp"

#include <string>
#include <utility>

namespace ombrix::cublaslt::safe {

namespace lt = cublaslt::sys;

DriverResult<Workspace> Workspace::create(Handle<CudaStream> stream) {
  const auto& ctx = *stream->context();
  OMBRIX_TRY(ctx.bind_to_thread());
  const int major = OMBRIX_TRY(ctx.attribute(driver::sys::CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR));
  // Only the major number counts: compute capability 8.9 gets 4194304 bytes, 9.0 gets 33554432.
  const std::size_t size = major >= 9 ? kLargeSize : kSmallSize;
  auto buffer = stream->alloc<std::uint8_t>(size);
  if (!buffer) return Err{buffer.error()};
  return Workspace(std::move(*buffer), size);
}

LtResult<CudaBlasLT> CudaBlasLT::create(Handle<CudaStream> stream) {
  auto handle = result::create_handle();
  if (!handle) return Err{handle.error()};
  auto workspace = Workspace::create(stream);
  // The handle is not left behind by the fault below.
  if (!workspace) (void)result::destroy_handle(*handle);
  // A workspace error is a DriverError, which LtResult cannot carry, so value() faults here
  // instead of the error being returned.
  Workspace ws = std::move(workspace).value();
  return CudaBlasLT(*handle, std::move(ws), std::move(stream));
}

CudaBlasLT::CudaBlasLT(CudaBlasLT&& o) noexcept
    : handle_(std::exchange(o.handle_, nullptr)),
      workspace_(std::move(o.workspace_)),
      stream_(std::move(o.stream_)) {}

CudaBlasLT::~CudaBlasLT() noexcept(false) {
  // Clearing handle_ first keeps a failed release from being tried again. This body runs before
  // the members are destroyed, so the workspace and stream are still held.
  result::cublasLtHandle_t h = std::exchange(handle_, nullptr);
  if (h != nullptr) result::destroy_handle(h).value();
}

namespace {
// Puts the object in front of the status, as in "Unable to destroy matrix layout:
// CublasError(CUBLAS_STATUS_...)".
template <class R>
void destroy_or_fault(R r, const char* what) {
  if (!r) panic(std::string(what) + ": " + r.error().to_string());
}
}  // namespace

LtResult<MatrixLayout> MatrixLayout::create(cudaDataType_t type, std::uint64_t rows,
                                            std::uint64_t cols, std::int64_t ld) {
  auto h = result::create_matrix_layout(type, rows, cols, ld);
  if (!h) return Err{h.error()};
  return MatrixLayout(*h);
}

MatrixLayout::~MatrixLayout() noexcept(false) {
  if (auto h = std::exchange(handle_, nullptr))
    destroy_or_fault(result::destroy_matrix_layout(h), "Unable to destroy matrix layout");
}

LtResult<void> MatrixLayout::set_batch(std::int32_t count, std::int64_t stride) {
  // The count is not rolled back if setting the stride fails, so after an error the layout may
  // hold the new count with the old stride.
  OMBRIX_TRY(result::set_matrix_layout_attribute(handle_, lt::CUBLASLT_MATRIX_LAYOUT_BATCH_COUNT,
                                                 &count, sizeof count));
  return result::set_matrix_layout_attribute(
      handle_, lt::CUBLASLT_MATRIX_LAYOUT_STRIDED_BATCH_OFFSET, &stride, sizeof stride);
}

LtResult<MatmulDesc> MatmulDesc::create(result::cublasComputeType_t compute_type,
                                        cudaDataType_t scale_type) {
  auto h = result::create_matmul_desc(compute_type, scale_type);
  if (!h) return Err{h.error()};
  return MatmulDesc(*h);
}

MatmulDesc::~MatmulDesc() noexcept(false) {
  if (auto h = std::exchange(handle_, nullptr))
    destroy_or_fault(result::destroy_matmul_desc(h), "Unable to destroy matmul desc");
}

LtResult<void> MatmulDesc::set_transpose(bool transpose, MatmulOperand operand) {
  const std::int32_t value = transpose ? 1 : 0;
  // Relies on the three attributes being consecutive and in MatmulOperand's order: B is 1, so 3 +
  // 1 = 4 selects TRANSB.
  const auto attr = static_cast<lt::cublasLtMatmulDescAttributes_t>(
      lt::CUBLASLT_MATMUL_DESC_TRANSA + static_cast<std::int32_t>(operand));
  return result::set_matmul_desc_attribute(handle_, attr, &value, sizeof value);
}

LtResult<void> MatmulDesc::set_epilogue(std::optional<EpilogueActivation> activation,
                                        const std::uint64_t* bias,
                                        std::optional<std::int64_t> stride) {
  lt::cublasLtEpilogue_t epilogue;
  if (bias != nullptr) {
    // bias already points at the 8-byte device address, so it is passed as it is; &bias would hand
    // over a host pointer instead.
    OMBRIX_TRY(result::set_matmul_desc_attribute(handle_, lt::CUBLASLT_MATMUL_DESC_BIAS_POINTER,
                                                 bias, sizeof *bias));
    if (stride) {
      const std::int64_t s = *stride;
      OMBRIX_TRY(result::set_matmul_desc_attribute(
          handle_, lt::CUBLASLT_MATMUL_DESC_BIAS_BATCH_STRIDE, &s, sizeof s));
    }
    epilogue = !activation                               ? lt::CUBLASLT_EPILOGUE_BIAS
               : *activation == EpilogueActivation::ReLU ? lt::CUBLASLT_EPILOGUE_RELU_BIAS
                                                         : lt::CUBLASLT_EPILOGUE_GELU_BIAS;
  } else {
    epilogue = !activation                               ? lt::CUBLASLT_EPILOGUE_DEFAULT
               : *activation == EpilogueActivation::ReLU ? lt::CUBLASLT_EPILOGUE_RELU
                                                         : lt::CUBLASLT_EPILOGUE_GELU;
  }
  // Written last, so a failed bias attribute leaves the previous epilogue in place. ReLU with a
  // bias arrives here as 2 | 4 = 6, GELU without one as 32.
  return result::set_matmul_desc_attribute(handle_, lt::CUBLASLT_MATMUL_DESC_EPILOGUE, &epilogue,
                                           sizeof epilogue);
}

LtResult<MatmulPref> MatmulPref::create() {
  auto h = result::create_matmul_pref();
  if (!h) return Err{h.error()};
  return MatmulPref(*h);
}

MatmulPref::~MatmulPref() noexcept(false) {
  if (auto h = std::exchange(handle_, nullptr))
    destroy_or_fault(result::destroy_matmul_pref(h), "Unable to destroy matmul pref");
}

// Limits what the heuristic may choose, so it should not exceed the workspace size later given to
// matmul.
LtResult<void> MatmulPref::set_workspace_size(std::size_t size) {
  const std::uint64_t bytes = size;
  return result::set_matmul_pref_attribute(handle_, lt::CUBLASLT_MATMUL_PREF_MAX_WORKSPACE_BYTES,
                                           &bytes, sizeof bytes);
}

}  // namespace ombrix::cublaslt::safe
