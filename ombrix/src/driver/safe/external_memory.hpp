// Memory another API exported as a file descriptor, imported into a context and mapped as
// a device buffer.
#pragma once

#include <cstdint>
#include <optional>

#include "ombrix/driver/result/result.hpp"
#include "ombrix/driver/safe/core.hpp"
#include "ombrix/handle.hpp"

namespace ombrix::driver::safe {

class MappedBuffer;

// Imported external memory. Owned by one holder; mapping consumes it. Release binds the
// context and destroys the import (failures stored as the context's pending error). The
// descriptor belongs to the driver once imported and is never closed here.
class ExternalMemory {
 public:
  ExternalMemory(Handle<CudaContext> ctx, sys::CUexternalMemory handle, std::uint64_t size,
                 int descriptor) noexcept
      : context_(std::move(ctx)), external_handle_(handle), size_(size), descriptor_(descriptor) {}
  ExternalMemory(ExternalMemory&& o) noexcept
      : context_(std::move(o.context_)),
        external_handle_(std::exchange(o.external_handle_, nullptr)),
        size_(o.size_),
        descriptor_(o.descriptor_) {}
  ExternalMemory& operator=(ExternalMemory&&) = delete;
  ExternalMemory(const ExternalMemory&) = delete;
  ExternalMemory& operator=(const ExternalMemory&) = delete;
  ~ExternalMemory();

  // Maps bytes [start, end) (length 0 when end < start) as a device buffer. Both bounds
  // must lie within the imported size, else a fault. Any failure releases the memory.
  DriverResult<MappedBuffer> map_range(std::uint64_t start, std::uint64_t end) &&;
  // Maps the whole imported size.
  DriverResult<MappedBuffer> map_all() &&;

  const Handle<CudaContext>& context() const noexcept { return context_; }
  sys::CUexternalMemory external_handle() const noexcept { return external_handle_; }
  std::uint64_t size() const noexcept { return size_; }
  int descriptor() const noexcept { return descriptor_; }

 private:
  Handle<CudaContext> context_;
  sys::CUexternalMemory external_handle_;
  std::uint64_t size_;
  int descriptor_;
};

// A mapped range of external memory, usable as device memory on the context's default
// stream. Release: bind (failures stored), the stream waits for the mapping's event, the
// mapping is freed (failures stored); then the memory, the event and the stream go.
class MappedBuffer {
 public:
  MappedBuffer(ExternalMemory memory, CudaEvent event, Handle<CudaStream> stream,
               sys::CUdeviceptr ptr, std::uint64_t len) noexcept
      : stream_(std::move(stream)),
        event_(std::move(event)),
        memory_(std::move(memory)),
        device_ptr_(ptr),
        len_(len) {}
  MappedBuffer(MappedBuffer&& o) noexcept
      : stream_(std::move(o.stream_)),
        event_(std::move(o.event_)),
        memory_(std::move(o.memory_)),
        device_ptr_(std::exchange(o.device_ptr_, 0)),
        len_(std::exchange(o.len_, 0)) {}
  MappedBuffer& operator=(MappedBuffer&&) = delete;
  MappedBuffer(const MappedBuffer&) = delete;
  MappedBuffer& operator=(const MappedBuffer&) = delete;
  ~MappedBuffer();

  sys::CUdeviceptr device_ptr() const noexcept { return device_ptr_; }
  std::uint64_t len() const noexcept { return len_; }
  const ExternalMemory& memory() const noexcept { return memory_; }
  const CudaEvent& event() const noexcept { return event_; }
  const Handle<CudaStream>& stream() const noexcept { return stream_; }

 private:
  // Destroyed in reverse order: the memory first, then the event, then the stream.
  Handle<CudaStream> stream_;
  CudaEvent event_;
  ExternalMemory memory_;
  sys::CUdeviceptr device_ptr_;
  std::uint64_t len_;
};

// Takes ownership of the open descriptor `fd` and imports `size` bytes from it as opaque
// file-descriptor memory. On every failure (a pending context error and a failed binding
// included) the descriptor is closed before the error is returned.
DriverResult<ExternalMemory> import_external_memory(const CudaContext& ctx, int fd,
                                                    std::uint64_t size);

}  // namespace ombrix::driver::safe
