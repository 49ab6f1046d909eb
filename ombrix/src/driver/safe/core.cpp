#include "ombrix/driver/safe/core.hpp"

#include <cstdlib>
#include <limits>

#include "ombrix/rtsigfuel.hpp"

namespace ombrix::driver::safe {

namespace {
constexpr sys::CUdevice_attribute kMemoryPoolsSupported = 115;
constexpr unsigned kBlockingSync = 4;
constexpr int kDeviceMemoryLimitExit = 82;
const DriverError kInvalidContext{sys::CUDA_ERROR_INVALID_CONTEXT};
}  // namespace

// ---- context ---------------------------------------------------------------------------

CudaContext::CudaContext(const Retained& r) noexcept
    : context_handle_(r.context_handle),
      ordinal_(r.ordinal),
      device_handle_(r.device_handle),
      async_alloc_supported_(r.async_alloc_supported) {}

CudaContext::CudaContext(int ordinal, sys::CUcontext raw, ReleaseHook on_release) noexcept
    : context_handle_(raw),
      ordinal_(static_cast<std::uint64_t>(ordinal)),
      device_handle_(ordinal),
      async_alloc_supported_(false),
      on_release_(on_release) {}

CudaContext::~CudaContext() {
  if (on_release_) {
    on_release_(this);
    return;
  }
  sys::CUcontext handle = std::exchange(context_handle_, nullptr);
  if (!handle) return;
  // The pending error stays pending (check_err, then put back), as bind_for_release does.
  bind_for_release();
  record_if_err(result::primary_ctx::release(device_handle_));
}

DriverResult<int> CudaContext::device_count() {
  OMBRIX_TRY(result::init());
  return result::device::get_count();
}

DriverResult<Handle<CudaContext>> CudaContext::create(std::size_t ordinal) {
  OMBRIX_TRY(result::init());
  const CUdevice device = OMBRIX_TRY(result::device::get(static_cast<int>(ordinal)));
  const sys::CUcontext ctx = OMBRIX_TRY(result::primary_ctx::retain(device));
  auto pools = result::device::get_attribute(device, kMemoryPoolsSupported);
  if (!pools) {
    // Nothing holds the retained context yet: give it back before reporting.
    (void)result::primary_ctx::release(device);
    return Err{std::move(pools).error()};
  }
  auto handle = Handle<CudaContext>::make(Retained{ctx, ordinal, device, *pools > 0});
  // A failed bind releases the new object (and so the primary context) on the way out.
  OMBRIX_TRY(handle->bind_to_thread());
  return handle;
}

DriverResult<void> CudaContext::check_err() const {
  const std::uint32_t code = recorded_error_.exchange(0, std::memory_order_relaxed);
  if (code != 0) return Err{DriverError(code)};
  return {};
}

void CudaContext::record_err(const DriverError& e) const noexcept {
  recorded_error_.store(static_cast<std::uint32_t>(e.code()), std::memory_order_relaxed);
}

DriverResult<void> CudaContext::bind_to_thread() const {
  OMBRIX_TRY(check_err());
  const auto current = OMBRIX_TRY(result::ctx::get_current());
  if (current && *current == context_handle_) return {};
  return result::ctx::set_current(context_handle_);
}

void CudaContext::bind_for_release() const noexcept {
  auto current = result::ctx::get_current();
  if (!current) {
    record_err(current.error());
    return;
  }
  if (*current && **current == context_handle_) return;
  record_if_err(result::ctx::set_current(context_handle_));
}

DriverResult<void> CudaContext::synchronize() const {
  OMBRIX_TRY(bind_to_thread());
  return result::ctx::synchronize();
}

DriverResult<void> CudaContext::set_blocking_synchronize() const { return set_flags(kBlockingSync); }

DriverResult<void> CudaContext::set_flags(unsigned flags) const {
  OMBRIX_TRY(bind_to_thread());
  return result::ctx::set_flags(flags);
}

DriverResult<std::string> CudaContext::name() const {
  OMBRIX_TRY(check_err());
  return result::device::get_name(device_handle_);
}

DriverResult<sys::CUuuid> CudaContext::uuid() const {
  OMBRIX_TRY(check_err());
  return result::device::get_uuid(device_handle_);
}

DriverResult<int> CudaContext::attribute(sys::CUdevice_attribute attrib) const {
  OMBRIX_TRY(check_err());
  return result::device::get_attribute(device_handle_, attrib);
}

bool CudaContext::enable_memory_tracking(std::uint64_t limit) noexcept {
  bool expected = false;
  // The first call wins; a later one, or a racing one that lost, keeps the first limit.
  // (A separate test and set would let two racing first calls both store, the later limit
  // replacing the one already in force.)
  if (!memory_tracking_.compare_exchange_strong(expected, true, std::memory_order_release,
                                                std::memory_order_relaxed))
    return false;
  device_memory_limit_.store(limit, std::memory_order_release);
  return true;
}

DriverResult<CudaEvent> CudaContext::new_event(std::optional<unsigned> flags) const {
  OMBRIX_TRY(bind_to_thread());
  const sys::CUevent e = OMBRIX_TRY(result::event::create(flags.value_or(kEventDisableTiming)));
  return CudaEvent(handle(), e);
}

Handle<CudaStream> CudaContext::default_stream() const {
  return Handle<CudaStream>::make(handle(), nullptr, false);
}

Handle<CudaStream> CudaContext::fuel_check_stream() const {
  return Handle<CudaStream>::make(handle(), nullptr, true);
}

DriverResult<Handle<CudaStream>> CudaContext::new_stream() const {
  OMBRIX_TRY(bind_to_thread());
  const std::uint64_t before = stream_count_.fetch_add(1, std::memory_order_relaxed);
  auto undo = [&] { stream_count_.fetch_sub(1, std::memory_order_relaxed); };
  if (before == 0 && is_event_tracking()) {
    if (auto synced = synchronize(); !synced) {
      undo();
      return Err{std::move(synced).error()};
    }
  }
  auto s = result::stream::create(result::stream::StreamKind::NonBlocking);
  if (!s) {
    // No stream exists to give the count back on release.
    undo();
    return Err{std::move(s).error()};
  }
  return Handle<CudaStream>::make(handle(), *s, false);
}

// ---- stream ----------------------------------------------------------------------------

CudaStream::~CudaStream() {
  if (on_release_) {
    on_release_(this);
    return;
  }
  if (!stream_handle_ || !context_) return;  // the default stream: nothing was created
  const CudaContext& ctx = *context_;
  ctx.bind_for_release();
  ctx.stream_count_.fetch_sub(1, std::memory_order_relaxed);
  ctx.record_if_err(result::stream::destroy(stream_handle_));
}

DriverResult<void> CudaStream::synchronize() const {
  OMBRIX_TRY(context_->bind_to_thread());
  return result::stream::synchronize(stream_handle_);
}

DriverResult<CudaEvent> CudaStream::record_event(std::optional<unsigned> flags) const {
  CudaEvent e = OMBRIX_TRY(context_->new_event(flags));
  OMBRIX_TRY(e.record(*this));
  return e;
}

DriverResult<void> CudaStream::wait(const CudaEvent& event) const {
  if (!event.context() || !(*event.context() == *context_)) return Err{kInvalidContext};
  OMBRIX_TRY(context_->bind_to_thread());
  return result::stream::wait_event(stream_handle_, event.event_handle(), 0);
}

DriverResult<void> CudaStream::join(const CudaStream& other) const {
  CudaEvent e = OMBRIX_TRY(other.record_event());
  return wait(e);
}

DriverResult<Handle<CudaStream>> CudaStream::fork() const {
  const CudaContext& ctx = *context_;
  OMBRIX_TRY(ctx.bind_to_thread());
  ctx.stream_count_.fetch_add(1, std::memory_order_relaxed);
  auto s = result::stream::create(result::stream::StreamKind::NonBlocking);
  if (!s) {
    ctx.stream_count_.fetch_sub(1, std::memory_order_relaxed);
    return Err{std::move(s).error()};
  }
  auto forked = Handle<CudaStream>::make(context_, *s, false);
  // A failed join drops `forked`, whose release destroys it and gives the count back.
  OMBRIX_TRY(forked->join(*this));
  return forked;
}

// ---- module ----------------------------------------------------------------------------

CudaModule::~CudaModule() {
  if (on_release_) {
    on_release_(this);
    return;
  }
  if (!module_handle_ || !context_) return;
  context_->bind_for_release();
  context_->record_if_err(result::module::unload(module_handle_));
}

// ---- event -----------------------------------------------------------------------------

void CudaEvent::release() noexcept {
  sys::CUevent e = std::exchange(event_handle_, nullptr);
  if (e && context_) {
    context_->bind_for_release();
    context_->record_if_err(result::event::destroy(e));
  }
  context_.reset();
}

DriverResult<void> CudaEvent::record(const CudaStream& stream) const {
  if (!(*stream.context() == *context_)) return Err{kInvalidContext};
  OMBRIX_TRY(context_->bind_to_thread());
  return result::event::record(event_handle_, stream.stream_handle());
}

DriverResult<void> CudaEvent::synchronize() const {
  OMBRIX_TRY(context_->bind_to_thread());
  return result::event::synchronize(event_handle_);
}

DriverResult<float> CudaEvent::elapsed_ms(const CudaEvent& end) const {
  if (!(*end.context_ == *context_)) return Err{kInvalidContext};
  OMBRIX_TRY(context_->bind_to_thread());
  OMBRIX_TRY(synchronize());
  OMBRIX_TRY(end.synchronize());
  return result::event::elapsed(event_handle_, end.event_handle_);
}

bool CudaEvent::is_complete() const noexcept { return result::event::query(event_handle_).ok(); }

// ---- the element-typed operations' layer side -------------------------------------------

namespace detail {

void reserve_device_memory(const CudaContext& ctx, std::uint64_t bytes) {
  const std::uint64_t limit = ctx.device_memory_limit();
  const bool over = ctx.device_memory_in_use().with_write([&](std::uint64_t& used) {
    if (limit != 0 && (used > limit || bytes > limit - used)) return true;
    used += bytes;
    return false;
  });
  if (over) std::exit(kDeviceMemoryLimitExit);
}

// The release steps below run in destructors: a poisoned usage lock must not end the
// process there (a fault out of a noexcept function terminates). They leave the poisoned
// count alone and let the next allocation, which may fault, report it.
void unreserve_device_memory(const CudaContext& ctx, std::uint64_t bytes) noexcept {
  ctx.device_memory_in_use().with_write_unless_poisoned(
      [&](std::uint64_t& used) { used -= bytes; });
}

void release_tracked_memory(const CudaContext& ctx, std::uint64_t bytes) noexcept {
  if (!ctx.is_memory_tracking()) return;
  // The check and the decrease are one step, so two releases cannot both see the same
  // non-zero usage.
  bool moved = false;
  ctx.device_memory_in_use().with_write_unless_poisoned([&](std::uint64_t& used) {
    if (used == 0) return;
    used -= bytes;
    moved = true;
  });
  if (moved) RTSigFuel::remove_device_memory_used(bytes);
}

void discard_new_allocation(const CudaStream& stream, CUdeviceptr ptr, std::uint64_t bytes,
                            bool tracked) noexcept {
  free_or_store(stream, ptr);
  if (tracked) {
    unreserve_device_memory(*stream.context(), bytes);
    RTSigFuel::remove_device_memory_used(bytes);
  }
}

DriverResult<std::uint64_t> buffer_bytes(const CudaContext& ctx, std::size_t len, std::size_t size) {
  std::uint64_t bytes = 0;
  if (!__builtin_mul_overflow(static_cast<std::uint64_t>(len), static_cast<std::uint64_t>(size), &bytes))
    return bytes;
  // More bytes than can be counted passes any limit.
  if (ctx.is_memory_tracking() && ctx.device_memory_limit() != 0) std::exit(kDeviceMemoryLimitExit);
  return Err{DriverError(sys::CUDA_ERROR_OUT_OF_MEMORY)};
}

void free_or_store(const CudaStream& stream, CUdeviceptr ptr) noexcept {
  const CudaContext& ctx = *stream.context();
  ctx.record_if_err(ctx.async_alloc_supported() ? result::free_async(ptr, stream.stream_handle())
                                                : result::memory_free(ptr));
}

void wait_or_store(const CudaStream& stream, const CudaEvent* event) noexcept {
  if (!event) return;
  const CudaContext& ctx = *stream.context();
  if (!event->context() || !(*event->context() == ctx)) {
    ctx.record_err(kInvalidContext);
    return;
  }
  // Bound as a release binds: a pending error stays pending and does not cancel the wait.
  // Going through bind_to_thread would report (and so skip the wait for) an unrelated
  // earlier failure, and a buffer released then would be freed while another stream may
  // still use it.
  ctx.bind_for_release();
  ctx.record_if_err(result::stream::wait_event(stream.stream_handle(), event->event_handle(), 0));
}

}  // namespace detail

}  // namespace ombrix::driver::safe
