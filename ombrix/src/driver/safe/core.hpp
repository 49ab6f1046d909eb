// Owning driver objects: the context, the streams made in it and the modules loaded
// into it. Each is held through a shared handle (ombrix/handle.hpp); a stream and a
// module keep their context alive, so the context is always released last.
//
// These are the objects a host hands to the plug-in. For now they own the raw driver
// handle and run a release hook when destroyed (the host decides what releasing means,
// e.g. the driver call that frees the handle); the driver calls themselves arrive with
// the driver's result layer.
#pragma once

#include <utility>

#include "ombrix/cuda_types.hpp"
#include "ombrix/handle.hpp"

namespace ombrix::driver::safe {

// A release step run once when an object is destroyed, before it lets go of its
// context. `object` is the object being destroyed.
struct ReleaseHook {
  void (*fn)(void* arg, const void* object) = nullptr;
  void* arg = nullptr;
  void operator()(const void* object) const noexcept {
    if (fn) fn(arg, object);
  }
};

class CudaContext {
 public:
  CudaContext(int ordinal, CUcontext raw, ReleaseHook on_release = {}) noexcept
      : ordinal_(ordinal), raw_(raw), on_release_(on_release) {}
  CudaContext(const CudaContext&) = delete;
  CudaContext& operator=(const CudaContext&) = delete;
  ~CudaContext() { on_release_(this); }

  int ordinal() const noexcept { return ordinal_; }
  CUcontext cu_ctx() const noexcept { return raw_; }

 private:
  int ordinal_;
  CUcontext raw_;
  ReleaseHook on_release_;
};

class CudaStream {
 public:
  CudaStream(Handle<CudaContext> ctx, CUstream raw, ReleaseHook on_release = {}) noexcept
      : ctx_(std::move(ctx)), raw_(raw), on_release_(on_release) {}
  CudaStream(const CudaStream&) = delete;
  CudaStream& operator=(const CudaStream&) = delete;
  // The release step runs first; the context reference goes afterwards (member order).
  ~CudaStream() { on_release_(this); }

  const Handle<CudaContext>& context() const noexcept { return ctx_; }
  CUstream cu_stream() const noexcept { return raw_; }

 private:
  Handle<CudaContext> ctx_;
  CUstream raw_;
  ReleaseHook on_release_;
};

class CudaModule {
 public:
  CudaModule(Handle<CudaContext> ctx, CUmodule raw, ReleaseHook on_release = {}) noexcept
      : ctx_(std::move(ctx)), raw_(raw), on_release_(on_release) {}
  CudaModule(const CudaModule&) = delete;
  CudaModule& operator=(const CudaModule&) = delete;
  ~CudaModule() { on_release_(this); }

  const Handle<CudaContext>& context() const noexcept { return ctx_; }
  CUmodule cu_module() const noexcept { return raw_; }

 private:
  Handle<CudaContext> ctx_;
  CUmodule raw_;
  ReleaseHook on_release_;
};

}  // namespace ombrix::driver::safe
