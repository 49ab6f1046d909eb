// Typed device buffers and the element-typed operations of a stream: allocation, zeroed
// allocation, host-to-device and device-to-host copies, and buffer release.
//
// These are header templates on purpose: they are compiled, and metered, as part of the
// code that instantiates them. What they need from the layer itself (the usage count
// under its lock, binding, events) are calls into the layer's own, unmetered, library.
//
// Ordering across streams: a buffer carries a read event (recorded after every operation
// that reads it) and a write event (recorded after every operation that writes it), when
// the context tracked events at allocation. Reading waits for the write event first;
// writing waits for both. The waits are skipped while the context runs one stream only;
// the records are not. Releasing a buffer always waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "ombrix/driver/safe/core.hpp"
#include "ombrix/driver/safe/sync_on_drop.hpp"
#include "ombrix/rtsigfuel.hpp"

namespace ombrix::driver::safe {

namespace detail {
// Tracked device memory of an allocation about to be made, in one step under the write
// lock: the limit check and the increase, so concurrent allocations cannot together pass
// the limit. Ends the process with status 82 if the usage would pass a non-zero limit
// (reaching it exactly is allowed); nothing is allocated then.
void reserve_device_memory(const CudaContext& ctx, std::uint64_t bytes);
// Gives back a reservation whose allocation failed or was undone.
void unreserve_device_memory(const CudaContext& ctx, std::uint64_t bytes) noexcept;
// The usage step of a buffer's release: subtracts `bytes` from the context's usage and
// the exported account when tracking is on and the usage is not 0.
void release_tracked_memory(const CudaContext& ctx, std::uint64_t bytes) noexcept;
// Undoes an allocation whose events could not be made: frees the memory on `stream`
// (a failure is stored) and, when it was tracked, its usage and exported bytes.
void discard_new_allocation(const CudaStream& stream, CUdeviceptr ptr, std::uint64_t bytes,
                            bool tracked) noexcept;
// `len` elements of `size` bytes; exits with 82 when the product cannot even be counted
// under a limit, else reports it as out of memory.
DriverResult<std::uint64_t> buffer_bytes(const CudaContext& ctx, std::size_t len, std::size_t size);
// Frees device memory obtained by alloc on `stream`: stream-ordered where the device has
// memory pools (that is how it was allocated), else cuMemFree_v2, which is the only free
// such a device offers. A failure becomes the context's pending error.
void free_or_store(const CudaStream& stream, CUdeviceptr ptr) noexcept;
// Makes `stream` wait for `event` (none: nothing), whatever error is pending: the wait is
// made even then, and a failure, or an event of another context, becomes the stream's
// context's pending error.
void wait_or_store(const CudaStream& stream, const CudaEvent* event) noexcept;
}  // namespace detail

// A device buffer of `len` elements of T, bound to the stream it was allocated on.
// Move-only; releasing it waits for its events, frees the memory on its stream and gives
// back its tracked bytes.
template <class T>
class CudaSlice {
  static_assert(std::is_trivially_copyable_v<T>, "device buffers hold plain values");

 public:
  using value_type = T;

  CudaSlice(Handle<CudaStream> stream, CUdeviceptr device_ptr, std::size_t len,
            std::optional<CudaEvent> read_event, std::optional<CudaEvent> write_event) noexcept
      : stream_(std::move(stream)),
        device_ptr_(device_ptr),
        len_(len),
        read_event_(std::move(read_event)),
        write_event_(std::move(write_event)) {}
  CudaSlice(CudaSlice&& o) noexcept
      : stream_(std::move(o.stream_)),
        device_ptr_(std::exchange(o.device_ptr_, 0)),
        len_(std::exchange(o.len_, 0)),
        read_event_(std::exchange(o.read_event_, std::nullopt)),
        write_event_(std::exchange(o.write_event_, std::nullopt)) {}
  CudaSlice& operator=(CudaSlice&& o) noexcept {
    if (this != &o) {
      release();
      stream_ = std::move(o.stream_);
      device_ptr_ = std::exchange(o.device_ptr_, 0);
      len_ = std::exchange(o.len_, 0);
      read_event_ = std::exchange(o.read_event_, std::nullopt);
      write_event_ = std::exchange(o.write_event_, std::nullopt);
    }
    return *this;
  }
  CudaSlice(const CudaSlice&) = delete;
  CudaSlice& operator=(const CudaSlice&) = delete;
  ~CudaSlice() { release(); }

  std::size_t len() const noexcept { return len_; }
  bool is_empty() const noexcept { return len_ == 0; }
  std::uint64_t num_bytes() const noexcept { return static_cast<std::uint64_t>(len_) * sizeof(T); }
  CUdeviceptr device_ptr() const noexcept { return device_ptr_; }
  // The address of the device address, as a kernel-parameter array entry wants it.
  const CUdeviceptr* device_ptr_address() const noexcept { return &device_ptr_; }
  const CudaEvent* read_event() const noexcept { return read_event_ ? &*read_event_ : nullptr; }
  const CudaEvent* write_event() const noexcept { return write_event_ ? &*write_event_ : nullptr; }
  const Handle<CudaStream>& stream() const noexcept { return stream_; }
  const Handle<CudaContext>& context() const noexcept { return stream_->context(); }

 private:
  void release() noexcept {
    if (!stream_) return;  // moved from
    const CudaStream& s = *stream_;
    // 1. Whatever still reads or writes the buffer on other streams comes first.
    detail::wait_or_store(s, read_event());
    detail::wait_or_store(s, write_event());
    // 2. The free, in stream order where the device has memory pools.
    detail::free_or_store(s, device_ptr_);
    // 3. The tracked usage.
    detail::release_tracked_memory(*s.context(), num_bytes());
    // 4. The events, then the stream.
    read_event_.reset();
    write_event_.reset();
    stream_.reset();
  }

  Handle<CudaStream> stream_;
  CUdeviceptr device_ptr_;
  std::size_t len_;
  std::optional<CudaEvent> read_event_;
  std::optional<CudaEvent> write_event_;
};

template <class T>
DriverResult<CudaSlice<T>> CudaStream::alloc(std::size_t len) const {
  const CudaContext& ctx = *context_;
  const std::uint64_t bytes = OMBRIX_TRY(detail::buffer_bytes(ctx, len, sizeof(T)));
  const bool tracked = ctx.is_memory_tracking();
  if (tracked) detail::reserve_device_memory(ctx, bytes);  // may end the process (82)

  if (auto bound = ctx.bind_to_thread(); !bound) {
    if (tracked) detail::unreserve_device_memory(ctx, bytes);
    return Err{std::move(bound).error()};
  }
  auto ptr = ctx.async_alloc_supported() ? result::malloc_async(stream_handle_, bytes)
                                         : result::malloc_sync(bytes);
  if (!ptr) {
    if (tracked) detail::unreserve_device_memory(ctx, bytes);
    return Err{std::move(ptr).error()};
  }
  if (tracked) RTSigFuel::add_device_memory_used(bytes);

  std::optional<CudaEvent> read_event, write_event;
  if (ctx.is_event_tracking()) {
    auto r = ctx.new_event();
    if (!r) {
      detail::discard_new_allocation(*this, *ptr, bytes, tracked);
      return Err{std::move(r).error()};
    }
    read_event.emplace(std::move(*r));
    auto w = ctx.new_event();
    if (!w) {
      read_event.reset();
      detail::discard_new_allocation(*this, *ptr, bytes, tracked);
      return Err{std::move(w).error()};
    }
    write_event.emplace(std::move(*w));
  }
  return CudaSlice<T>(handle(), *ptr, len, std::move(read_event), std::move(write_event));
}

template <class T>
DriverResult<CudaSlice<T>> CudaStream::alloc_zeros(std::size_t len) const {
  CudaSlice<T> dst = OMBRIX_TRY(alloc<T>(len));
  if (context_->is_in_multi_stream_mode()) {
    detail::wait_or_store(*this, dst.read_event());
    detail::wait_or_store(*this, dst.write_event());
  }
  DriverResult<void> set;
  {
    auto record = SyncOnDrop::record_event(dst.write_event(), *this);
    set = result::memset_d8_async(dst.device_ptr(), 0, dst.num_bytes(), stream_handle_);
  }
  if (!set) return Err{std::move(set).error()};  // dst is released on the way out
  return dst;
}

template <class T>
DriverResult<CudaSlice<T>> CudaStream::memcpy_stod(std::span<const T> src) const {
  CudaSlice<T> dst = OMBRIX_TRY(alloc<T>(src.size()));
  if (!(dst.len() >= src.size())) panic("assertion failed: dst.len() >= src.len()");
  if (context_->is_in_multi_stream_mode()) {
    detail::wait_or_store(*this, dst.read_event());
    detail::wait_or_store(*this, dst.write_event());
  }
  DriverResult<void> copied;
  {
    auto record = SyncOnDrop::record_event(dst.write_event(), *this);
    // The source is pageable host memory: the driver has taken the bytes when the call
    // returns, so its guard has no stream to synchronise.
    auto source_guard = SyncOnDrop::sync_stream(nullptr);
    copied = result::memcpy_htod_async(dst.device_ptr(), src.data(), src.size() * sizeof(T),
                                       stream_handle_);
  }
  if (!copied) return Err{std::move(copied).error()};
  return dst;
}

template <class T>
DriverResult<std::vector<T>> CudaStream::memcpy_dtov(const CudaSlice<T>& src) const {
  std::vector<T> host(src.len());
  if (context_->is_in_multi_stream_mode()) detail::wait_or_store(*this, src.write_event());
  DriverResult<void> copied;
  {
    auto record = SyncOnDrop::record_event(src.read_event(), *this);
    // Into pageable memory: the driver finishes the copy before the call returns.
    copied = result::memcpy_dtoh_async(host.data(), src.device_ptr(), src.num_bytes(), stream_handle_);
  }
  if (!copied) return Err{std::move(copied).error()};
  return host;
}

}  // namespace ombrix::driver::safe
