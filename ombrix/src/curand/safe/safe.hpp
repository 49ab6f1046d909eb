// A pseudo-random generator owned by one object, bound to one stream and seeded at creation.
#pragma once

#include <cstdint>

#include "ombrix/curand/result/result.hpp"
#include "ombrix/driver/safe/core.hpp"
#include "ombrix/handle.hpp"

namespace ombrix::curand::safe {

using driver::safe::CudaStream;
using result::CurandError;
using result::CurandResult;
using sys::curandGenerator_t;

class CudaRng {
 public:
  // Takes over one stream reference (released on every failure). In order: makes the
  // stream's context current (a pending error or a failed binding stays stored in the
  // context, unreported), creates a generator of the default kind, binds it to the
  // stream, seeds it. A generator whose binding or seeding fails is destroyed again.
  static CurandResult<CudaRng> create(std::uint64_t seed, Handle<CudaStream> stream);

  CudaRng(CudaRng&& o) noexcept;
  CudaRng& operator=(CudaRng&&) = delete;
  CudaRng(const CudaRng&) = delete;
  CudaRng& operator=(const CudaRng&) = delete;
  // Destroys the generator (if still held); a failed destruction is a fault.
  ~CudaRng() noexcept(false);

  // Takes over one reference to `stream`; the object holds it whether or not the binding
  // succeeds.
  CurandResult<void> set_stream(Handle<CudaStream> stream);
  CurandResult<void> set_seed(std::uint64_t seed);
  CurandResult<void> set_offset(std::uint64_t offset);

  // Fills `count` values at device address `out` (uniform, normal, log-normal by type).
  template <class T>
  CurandResult<void> fill_uniform(T* out, std::size_t count) {
    return result::UniformFill<T>::fill(generator_, out, count);
  }
  template <class T>
  CurandResult<void> fill_normal(T* out, std::size_t count, T mean, T stddev) {
    return result::NormalFill<T>::fill(generator_, out, count, mean, stddev);
  }
  template <class T>
  CurandResult<void> fill_log_normal(T* out, std::size_t count, T mean, T stddev) {
    return result::LogNormalFill<T>::fill(generator_, out, count, mean, stddev);
  }

  curandGenerator_t generator() const noexcept { return generator_; }
  const Handle<CudaStream>& stream() const noexcept { return stream_; }

 private:
  CudaRng(curandGenerator_t gen, Handle<CudaStream> stream) noexcept
      : generator_(gen), stream_(std::move(stream)) {}

  curandGenerator_t generator_ = nullptr;
  Handle<CudaStream> stream_;
};

}  // namespace ombrix::curand::safe
