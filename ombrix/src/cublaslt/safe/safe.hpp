// Owning cuBLASLt objects: the handle with its device workspace, matrix layouts, matmul
// descriptors and preferences. Each releases its handle when destroyed; a failed release
// is a fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "ombrix/cublaslt/result/result.hpp"
#include "ombrix/driver/result/result.hpp"
#include "ombrix/driver/safe/core.hpp"
#include "ombrix/handle.hpp"

namespace ombrix::cublaslt::safe {

using driver::DriverError;
using driver::DriverResult;
using driver::safe::CudaSlice;
using driver::safe::CudaStream;
using result::CublasError;
using result::LtResult;

// Device scratch memory for cuBLASLt: 4 MiB, or 32 MiB on devices of compute capability 9
// and later, allocated on the stream like any buffer (so the context's device-memory limit
// and account apply).
class Workspace {
 public:
  static constexpr std::size_t kSmallSize = 4194304;   // below compute capability 9
  static constexpr std::size_t kLargeSize = 33554432;  // compute capability 9 and later

  // Takes over one stream reference. A pending context error, a failed binding, a failed
  // attribute query or a failed allocation is returned.
  static DriverResult<Workspace> create(Handle<CudaStream> stream);

  const CudaSlice<std::uint8_t>& buffer() const noexcept { return buffer_; }
  std::size_t size() const noexcept { return size_; }

 private:
  Workspace(CudaSlice<std::uint8_t> buffer, std::size_t size) noexcept
      : buffer_(std::move(buffer)), size_(size) {}
  CudaSlice<std::uint8_t> buffer_;
  std::size_t size_;
};

class CudaBlasLT {
 public:
  // Takes over one stream reference. Creates the handle (its failure is returned, the
  // reference released), then the workspace for the same stream (its failure is a fault).
  static LtResult<CudaBlasLT> create(Handle<CudaStream> stream);

  CudaBlasLT(CudaBlasLT&& o) noexcept;
  CudaBlasLT& operator=(CudaBlasLT&&) = delete;
  CudaBlasLT(const CudaBlasLT&) = delete;
  CudaBlasLT& operator=(const CudaBlasLT&) = delete;
  // Destroys the handle (a failure is a fault); then the workspace and the stream go.
  ~CudaBlasLT() noexcept(false);

  result::cublasLtHandle_t handle() const noexcept { return handle_; }
  const Workspace& workspace() const noexcept { return *workspace_; }
  const Handle<CudaStream>& stream() const noexcept { return stream_; }

 private:
  CudaBlasLT(result::cublasLtHandle_t h, Workspace w, Handle<CudaStream> s) noexcept
      : handle_(h), workspace_(std::move(w)), stream_(std::move(s)) {}

  result::cublasLtHandle_t handle_ = nullptr;
  std::optional<Workspace> workspace_;
  Handle<CudaStream> stream_;
};

class MatrixLayout {
 public:
  static LtResult<MatrixLayout> create(cudaDataType_t type, std::uint64_t rows,
                                       std::uint64_t cols, std::int64_t ld);
  MatrixLayout(MatrixLayout&& o) noexcept : handle_(std::exchange(o.handle_, nullptr)) {}
  MatrixLayout& operator=(MatrixLayout&&) = delete;
  ~MatrixLayout() noexcept(false);

  // Batch count (attribute 5, 32-bit), then, if that succeeded, the stride between batch
  // members (attribute 6, 64-bit).
  LtResult<void> set_batch(std::int32_t count, std::int64_t stride);
  result::cublasLtMatrixLayout_t handle() const noexcept { return handle_; }

 private:
  explicit MatrixLayout(result::cublasLtMatrixLayout_t h) noexcept : handle_(h) {}
  result::cublasLtMatrixLayout_t handle_;
};

enum class MatmulOperand : std::int32_t { A = 0, B = 1, C = 2 };
enum class EpilogueActivation : std::int32_t { ReLU = 0, GELU = 1 };

class MatmulDesc {
 public:
  static LtResult<MatmulDesc> create(result::cublasComputeType_t compute_type,
                                     cudaDataType_t scale_type);
  MatmulDesc(MatmulDesc&& o) noexcept : handle_(std::exchange(o.handle_, nullptr)) {}
  MatmulDesc& operator=(MatmulDesc&&) = delete;
  ~MatmulDesc() noexcept(false);

  // Descriptor attribute 3 + operand (TRANSA/TRANSB/TRANSC) to 1 or 0, as 32 bits.
  LtResult<void> set_transpose(bool transpose, MatmulOperand operand);
  // With a bias: the bias pointer (attribute 8), the bias batch stride if given
  // (attribute 10), then the epilogue (attribute 7) as RELU_BIAS, GELU_BIAS or BIAS.
  // Without: only the epilogue, as RELU, GELU or DEFAULT; a stride is then ignored.
  // `bias` is the address of the device address to use.
  LtResult<void> set_epilogue(std::optional<EpilogueActivation> activation,
                              const std::uint64_t* bias, std::optional<std::int64_t> stride);
  result::cublasLtMatmulDesc_t handle() const noexcept { return handle_; }

 private:
  explicit MatmulDesc(result::cublasLtMatmulDesc_t h) noexcept : handle_(h) {}
  result::cublasLtMatmulDesc_t handle_;
};

class MatmulPref {
 public:
  static LtResult<MatmulPref> create();
  MatmulPref(MatmulPref&& o) noexcept : handle_(std::exchange(o.handle_, nullptr)) {}
  MatmulPref& operator=(MatmulPref&&) = delete;
  ~MatmulPref() noexcept(false);

  // Preference attribute 1 (maximum workspace bytes), as 64 bits.
  LtResult<void> set_workspace_size(std::size_t size);
  result::cublasLtMatmulPreference_t handle() const noexcept { return handle_; }

 private:
  explicit MatmulPref(result::cublasLtMatmulPreference_t h) noexcept : handle_(h) {}
  result::cublasLtMatmulPreference_t handle_;
};

}  // namespace ombrix::cublaslt::safe
