/*
 * Ties a cuRAND generator to the stream it works on. Creation leaves the raw handle with the
 * function until binding succeeds, then hands it to the object, whose destructor covers later
 * failures. Moving clears the source's handle, so the generator is released by one owner.
 */
#include "ombrix/curand/safe/safe.hpp"

#include <utility>

namespace ombrix::curand::safe {

CurandResult<CudaRng> CudaRng::create(std::uint64_t seed, Handle<CudaStream> stream) {
  {
    // The context is reached through `stream`, so this must come before the stream is moved into
    // the object.
    const auto& ctx = *stream->context();
    if (auto bound = ctx.bind_to_thread(); !bound) ctx.record_err(bound.error());
  }
  auto gen = result::create_generator();
  if (!gen) return Err{gen.error()};
  if (auto bound = result::set_stream(*gen, stream->cu_stream()); !bound) {
    // The generator would otherwise be lost; the binding's error is what the caller needs.
    (void)result::destroy_generator(*gen);
    return Err{bound.error()};
  }
  CudaRng rng(*gen, std::move(stream));
  if (auto seeded = rng.set_seed(seed); !seeded) return Err{seeded.error()};  // rng releases
  return std::move(rng);
}

CudaRng::CudaRng(CudaRng&& o) noexcept
    : generator_(std::exchange(o.generator_, nullptr)), stream_(std::move(o.stream_)) {}

CudaRng::~CudaRng() noexcept(false) {
  curandGenerator_t g = std::exchange(generator_, nullptr);
  if (g == nullptr) return;
  result::destroy_generator(g).value();
}

CurandResult<void> CudaRng::set_stream(Handle<CudaStream> stream) {
  // The parameter is moved from here, which is why the next line reads the raw stream from the
  // member.
  stream_ = std::move(stream);
  return result::set_stream(generator_, stream_->cu_stream());
}

CurandResult<void> CudaRng::set_seed(std::uint64_t seed) {
  return result::set_seed(generator_, seed);
}

CurandResult<void> CudaRng::set_offset(std::uint64_t offset) {
  return result::set_offset(generator_, offset);
}

}  // namespace ombrix::curand::safe
