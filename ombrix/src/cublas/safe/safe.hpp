// A cuBLAS handle bound to one stream. Every cuBLAS call made here goes through the
// metered forwarding functions, so it is charged exactly once, like any other call.
#pragma once

#include "ombrix/cublas/result/result.hpp"
#include "ombrix/driver/safe/core.hpp"
#include "ombrix/handle.hpp"

namespace ombrix::cublas::safe {

using driver::safe::CudaStream;
using result::CublasError;
using result::CublasResult;
using sys::cublasHandle_t;
using sys::cublasPointerMode_t;

class CudaBlas {
 public:
  // Takes over one stream reference (released on every failure; a handle whose stream
  // binding fails is destroyed again). Makes the stream's
  // context current first; a pending context error or a failed binding is not reported
  // here but stays stored in the context for its next check.
  static CublasResult<CudaBlas> create(Handle<CudaStream> stream);

  CudaBlas(CudaBlas&& o) noexcept;
  CudaBlas& operator=(CudaBlas&&) = delete;
  CudaBlas(const CudaBlas&) = delete;
  CudaBlas& operator=(const CudaBlas&) = delete;
  // Destroys the handle (if still held); a failed destruction is a fault. The stream
  // reference goes afterwards.
  ~CudaBlas() noexcept(false);

  // Takes over one reference to `stream` and binds the handle to it. The object holds the
  // new stream whether or not the binding succeeds.
  CublasResult<void> set_stream(Handle<CudaStream> stream);
  CublasResult<void> set_pointer_mode(cublasPointerMode_t mode);
  CublasResult<cublasPointerMode_t> get_pointer_mode() const;

  cublasHandle_t handle() const noexcept { return handle_; }
  const Handle<CudaStream>& stream() const noexcept { return stream_; }

 private:
  CudaBlas(cublasHandle_t handle, Handle<CudaStream> stream) noexcept
      : handle_(handle), stream_(std::move(stream)) {}

  cublasHandle_t handle_ = nullptr;
  Handle<CudaStream> stream_;
};

}  // namespace ombrix::cublas::safe
