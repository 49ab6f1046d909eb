/*
 * Turns an open file descriptor into imported driver memory, and that into a mapped device buffer,
 * each step consuming the owner from the step before. A failed import closes the descriptor, while
 * a successful one leaves it to the driver. The destructors cannot return errors, so they hand
 * them to the context, and they skip objects that were moved from.
 */
#include "ombrix/driver/safe/external_memory.hpp"

#include <unistd.h>

#include "ombrix/lib.hpp"

namespace ombrix::driver::safe {

DriverResult<ExternalMemory> import_external_memory(const CudaContext& ctx, int fd,
                                                    std::uint64_t size) {
  if (auto bound = ctx.bind_to_thread(); !bound) {
    ::close(fd);
    return Err{bound.error()};
  }
  auto imported = result::external_memory::import_external_memory_opaque_fd(fd, size);
  if (!imported) {
    ::close(fd);
    return Err{imported.error()};
  }
  return ExternalMemory(ctx.handle(), *imported, size, fd);
}

ExternalMemory::~ExternalMemory() {
  if (!context_) return;  // moved from
  const CudaContext& ctx = *context_;
  ctx.bind_for_release();
  if (external_handle_)
    ctx.record_if_err(
        result::external_memory::destroy_external_memory(std::exchange(external_handle_, nullptr)));
}

DriverResult<MappedBuffer> ExternalMemory::map_range(std::uint64_t start, std::uint64_t end) && {
  ExternalMemory self(std::move(*this));  // released on every failure below
  if (!(start <= self.size_)) panic("assertion failed: range.start as u64 <= self.size");
  if (!(end <= self.size_)) panic("assertion failed: range.end as u64 <= self.size");
  // Unsigned subtraction would wrap for a reversed range, so such a range becomes empty: with size
  // 4096, start 100 and end 40 pass both checks and give 0, while 100 to 356 gives 256.
  const std::uint64_t len = end < start ? 0 : end - start;
  const sys::CUdeviceptr ptr =
      OMBRIX_TRY(result::external_memory::get_mapped_buffer(self.external_handle_, start, len));
  auto event = self.context_->new_event();
  if (!event) {
    // The mapping would otherwise outlive every owner.
    self.context_->record_if_err(result::memory_free(ptr));
    return Err{event.error()};
  }
  Handle<CudaStream> stream = self.context_->default_stream();
  return MappedBuffer(std::move(self), std::move(*event), std::move(stream), ptr, len);
}

DriverResult<MappedBuffer> ExternalMemory::map_all() && {
  const std::uint64_t size = size_;
  return std::move(*this).map_range(0, size);
}

MappedBuffer::~MappedBuffer() {
  if (!stream_) return;  // moved from
  const CudaContext& ctx = *stream_->context();
  ctx.bind_for_release();
  // Waiting before the free orders the release behind the work the event tracks. The import in
  // memory_ is destroyed after this body, so it outlives the mapping.
  detail::wait_or_store(*stream_, &event_);  // made even with an error pending
  if (device_ptr_) ctx.record_if_err(result::memory_free(std::exchange(device_ptr_, 0)));
}

}  // namespace ombrix::driver::safe
