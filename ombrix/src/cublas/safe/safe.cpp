#include "ombrix/cublas/safe/safe.hpp"

#include <utility>

namespace ombrix::cublas::safe {

namespace {
// Makes the context current without reporting anything: whatever bind_to_thread finds
// (a pending error, which it clears while reporting it, or its own failure) goes back into
// the context's store for the next check.
void bind_keeping_errors(const driver::safe::CudaContext& ctx) {
  if (auto bound = ctx.bind_to_thread(); !bound) ctx.record_err(bound.error());
}
}  // namespace

CublasResult<CudaBlas> CudaBlas::create(Handle<CudaStream> stream) {
  bind_keeping_errors(*stream->context());
  auto handle = result::create_handle();
  if (!handle) return Err{handle.error()};
  if (auto bound = result::set_stream(*handle, stream->cu_stream()); !bound) {
    // The handle would otherwise be lost; the binding's error is what the caller needs.
    (void)result::destroy_handle(*handle);
    return Err{bound.error()};
  }
  return CudaBlas(*handle, std::move(stream));
}

CudaBlas::CudaBlas(CudaBlas&& o) noexcept
    : handle_(std::exchange(o.handle_, nullptr)), stream_(std::move(o.stream_)) {}

CudaBlas::~CudaBlas() noexcept(false) {
  cublasHandle_t h = std::exchange(handle_, nullptr);
  if (h == nullptr) return;
  result::destroy_handle(h).value();
}

CublasResult<void> CudaBlas::set_stream(Handle<CudaStream> stream) {
  stream_ = std::move(stream);
  return result::set_stream(handle_, stream_->cu_stream());
}

CublasResult<void> CudaBlas::set_pointer_mode(cublasPointerMode_t mode) {
  return result::check(sys::loaded::cublasSetPointerMode_v2(handle_, mode));
}

CublasResult<cublasPointerMode_t> CudaBlas::get_pointer_mode() const {
  cublasPointerMode_t mode = 0;
  if (auto r = result::check(sys::loaded::cublasGetPointerMode_v2(handle_, &mode)); !r)
    return Err{r.error()};
  return mode;
}

}  // namespace ombrix::cublas::safe
