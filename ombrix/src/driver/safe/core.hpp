// Owning driver objects: the context, its streams, events and modules, and (in slice.hpp,
// included at the end) typed device buffers with their element-typed operations.
//
// Every context, stream and module lives in a shared handle (ombrix/handle.hpp): a stream,
// an event, a module and a buffer each hold a handle to what they hang on, so a context
// is released after everything made in it. Operations that hand out a new object holding
// a handle to `this` recover `this`'s own handle from the block layout, so these three
// types must only ever be built with Handle<T>::make.
//
// Failures met while an object is released cannot be returned; they are stored in the
// context (its pending error) and reported once by the next operation that checks it
// (check_err, and so bind_to_thread and everything that starts with it).
//
// Objects built by a host from raw driver handles may carry a ReleaseHook: the hook is
// then the object's whole release (the host decides what releasing its handle means),
// and no driver call is made for it.
//
// Modules, functions and launches live in their own files (module.hpp, launch.hpp), which
// define the members declared here for them; an object that must hold a handle to the
// object it came from takes it with handle(). CudaModule itself is declared here because
// streams and the plug-in boundary pass it around.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrix/cuda_types.hpp"
#include "ombrix/driver/result/result.hpp"
#include "ombrix/driver/sys/types.hpp"
#include "ombrix/handle.hpp"
#include "ombrix/lib.hpp"

namespace ombrix::driver::safe {

using result::DriverError;
using result::DriverResult;
using sys::CUdevice;
using sys::CUdeviceptr;

// A release step run once when an object is destroyed, before it lets go of its
// context. `object` is the object being destroyed.
struct ReleaseHook {
  void (*fn)(void* arg, const void* object) = nullptr;
  void* arg = nullptr;
  explicit operator bool() const noexcept { return fn != nullptr; }
  void operator()(const void* object) const noexcept {
    if (fn) fn(arg, object);
  }
};

namespace detail {
// The handle of an object that lives in a block made by Handle<T>::make: the object sits
// at the first offset after the 32-byte header suited to its alignment (handle.hpp).
template <class T>
Handle<T> handle_of(const T* object) noexcept {
  constexpr std::size_t align = alignof(T);
  constexpr std::size_t offset = (sizeof(HandleBlock) + align - 1) / align * align;
  auto* block = reinterpret_cast<HandleBlock*>(
      reinterpret_cast<char*>(const_cast<T*>(object)) - offset);
  return Handle<T>::retain(block);
}
}  // namespace detail

// A value behind a reader-writer lock that a fault poisons: if a thread leaves a write
// section by an exception, the value may be half-updated, so every later user of the lock
// faults instead of reading it.
template <class T>
class PoisonRwLock {
 public:
  static constexpr const char* kPoisoned =
      "a usage lock must not be poisoned: a thread faulted while it held the lock for writing";

  explicit PoisonRwLock(T initial = T{}) : value_(std::move(initial)) {}
  PoisonRwLock(const PoisonRwLock&) = delete;
  PoisonRwLock& operator=(const PoisonRwLock&) = delete;

  // Runs f(const T&) under the read lock and returns its result.
  template <class F>
  decltype(auto) with_read(F&& f) const {
    std::shared_lock lock(mu_);
    if (poisoned_.load(std::memory_order_relaxed)) panic(kPoisoned);
    return std::forward<F>(f)(static_cast<const T&>(value_));
  }
  // Runs f(T&) under the write lock and returns its result; a fault out of f poisons.
  template <class F>
  decltype(auto) with_write(F&& f) {
    std::unique_lock lock(mu_);
    if (poisoned_.load(std::memory_order_relaxed)) panic(kPoisoned);
    struct Poisoner {
      std::atomic<bool>& flag;
      int exceptions = std::uncaught_exceptions();
      ~Poisoner() {
        if (std::uncaught_exceptions() > exceptions) flag.store(true, std::memory_order_relaxed);
      }
    } poisoner{poisoned_};
    return std::forward<F>(f)(value_);
  }
  // For release steps, which cannot fault: runs f(T&) under the write lock unless the lock
  // is poisoned, and tells whether it ran. A poisoned value is left as it is: the fault
  // that poisoned it has already gone up, and the next user that may fault meets it.
  template <class F>
  bool with_write_unless_poisoned(F&& f) noexcept {
    std::unique_lock lock(mu_);
    if (poisoned_.load(std::memory_order_relaxed)) return false;
    std::forward<F>(f)(value_);
    return true;
  }
  T read() const {
    return with_read([](const T& v) { return v; });
  }
  bool is_poisoned() const noexcept { return poisoned_.load(std::memory_order_relaxed); }

 private:
  mutable std::shared_mutex mu_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

class CudaContext;
class CudaStream;
class CudaEvent;
class CudaModule;
template <class T>
class CudaSlice;
// Modules and launches (module.hpp, launch.hpp; include those to call the members below).
class Ptx;
class CudaFunction;
class LaunchArgs;

// Event flags: no flags given means timing disabled.
inline constexpr unsigned kEventDisableTiming = 2;

// ---------------------------------------------------------------------------------------
// The device's primary context, retained for the object's lifetime.
class CudaContext {
 public:
  // The driver handles a context is built from (by create()).
  struct Retained {
    sys::CUcontext context_handle;
    std::uint64_t ordinal;
    CUdevice device_handle;
    bool async_alloc_supported;
  };

  explicit CudaContext(const Retained& r) noexcept;
  // A context the host made itself: `raw` is its handle, `on_release` its release (no
  // driver call is made when the hook is given, nor for a null handle).
  CudaContext(int ordinal, sys::CUcontext raw, ReleaseHook on_release = {}) noexcept;
  CudaContext(const CudaContext&) = delete;
  CudaContext& operator=(const CudaContext&) = delete;
  ~CudaContext();

  // cuInit(0), then the number of devices.
  static DriverResult<int> device_count();
  // Retains the primary context of device `ordinal` and binds it to the calling thread.
  static DriverResult<Handle<CudaContext>> create(std::size_t ordinal);

  // check_err, then makes this context current for the calling thread if it is not.
  DriverResult<void> bind_to_thread() const;
  // Reports the pending error, once: it is cleared by being reported.
  DriverResult<void> check_err() const;
  // Stores a failure met where it cannot be returned (a later one overwrites it).
  void record_err(const DriverError& e) const noexcept;
  template <class R>
  void record_if_err(const R& r) const noexcept {
    if (!r.ok()) record_err(r.error());
  }

  DriverResult<void> synchronize() const;
  DriverResult<void> set_blocking_synchronize() const;
  DriverResult<void> set_flags(unsigned flags) const;
  // Neither of these three binds the context.
  DriverResult<std::string> name() const;
  DriverResult<sys::CUuuid> uuid() const;
  DriverResult<int> attribute(sys::CUdevice_attribute attrib) const;

  bool is_in_multi_stream_mode() const noexcept {
    return stream_count_.load(std::memory_order_relaxed) != 0;
  }
  std::uint64_t stream_count() const noexcept { return stream_count_.load(std::memory_order_relaxed); }
  bool is_event_tracking() const noexcept { return event_tracking_.load(std::memory_order_relaxed); }
  void enable_event_tracking() noexcept { event_tracking_.store(true, std::memory_order_relaxed); }
  void disable_event_tracking() noexcept { event_tracking_.store(false, std::memory_order_relaxed); }

  // Turns memory tracking on with `limit` bytes (0: count but never refuse). Only the first
  // call takes effect, even when several threads call at once; later ones keep the first
  // limit. True for the one call that turned tracking on.
  bool enable_memory_tracking(std::uint64_t limit) noexcept;
  bool is_memory_tracking() const noexcept { return memory_tracking_.load(std::memory_order_acquire); }
  std::uint64_t device_memory_limit() const noexcept {
    return device_memory_limit_.load(std::memory_order_acquire);
  }
  std::uint64_t get_device_memory_usage() const { return device_memory_in_use_.read(); }
  std::uint64_t get_host_memory_usage() const { return host_memory_in_use_.read(); }
  // The usage values behind their locks (the element-typed operations update the first).
  PoisonRwLock<std::uint64_t>& device_memory_in_use() const noexcept { return device_memory_in_use_; }
  PoisonRwLock<std::uint64_t>& host_memory_in_use() const noexcept { return host_memory_in_use_; }

  // A new event (flags absent: timing disabled) holding a handle to this context.
  DriverResult<CudaEvent> new_event(std::optional<unsigned> flags = std::nullopt) const;
  // The device's default stream, plain and with the fuel check after every launch.
  // Neither touches the driver nor the stream count.
  Handle<CudaStream> default_stream() const;
  Handle<CudaStream> fuel_check_stream() const;
  // A new non-blocking stream; the first one synchronises the context when events are
  // tracked, so work issued before there were several streams is complete.
  DriverResult<Handle<CudaStream>> new_stream() const;
  // Loads kernel code into this context (module.hpp).
  DriverResult<Handle<CudaModule>> load_module(Ptx ptx) const;

  sys::CUcontext context_handle() const noexcept { return context_handle_; }
  sys::CUcontext cu_ctx() const noexcept { return context_handle_; }
  std::uint64_t ordinal() const noexcept { return ordinal_; }
  CUdevice device_handle() const noexcept { return device_handle_; }
  bool async_alloc_supported() const noexcept { return async_alloc_supported_; }

  // The same object, or the same device, context handle and ordinal.
  friend bool operator==(const CudaContext& a, const CudaContext& b) noexcept {
    return &a == &b || (a.device_handle_ == b.device_handle_ &&
                        a.context_handle_ == b.context_handle_ && a.ordinal_ == b.ordinal_);
  }

  // Binding for release steps: the pending error stays pending, failures are stored.
  void bind_for_release() const noexcept;
  Handle<CudaContext> handle() const noexcept { return detail::handle_of(this); }
  // Exchanged at 0 only by check_err; visible for tests and diagnostics.
  std::uint32_t pending_error() const noexcept { return recorded_error_.load(std::memory_order_relaxed); }

 private:
  sys::CUcontext context_handle_;
  std::uint64_t ordinal_;
  mutable std::atomic<std::uint64_t> stream_count_{0};
  std::atomic<std::uint64_t> device_memory_limit_{0};
  mutable PoisonRwLock<std::uint64_t> device_memory_in_use_{0};
  mutable PoisonRwLock<std::uint64_t> host_memory_in_use_{0};
  CUdevice device_handle_;
  mutable std::atomic<std::uint32_t> recorded_error_{0};
  std::atomic<bool> event_tracking_{true};
  std::atomic<bool> memory_tracking_{false};
  bool async_alloc_supported_;
  ReleaseHook on_release_;

  friend class CudaStream;
};

// ---------------------------------------------------------------------------------------
// An event, owned by exactly one holder (a buffer, a launch result or a local). Move-only.
class CudaEvent {
 public:
  CudaEvent(Handle<CudaContext> ctx, sys::CUevent event) noexcept
      : context_(std::move(ctx)), event_handle_(event) {}
  CudaEvent(CudaEvent&& o) noexcept
      : context_(std::move(o.context_)), event_handle_(std::exchange(o.event_handle_, nullptr)) {}
  CudaEvent& operator=(CudaEvent&& o) noexcept {
    if (this != &o) {
      release();
      context_ = std::move(o.context_);
      event_handle_ = std::exchange(o.event_handle_, nullptr);
    }
    return *this;
  }
  ~CudaEvent() { release(); }

  DriverResult<void> record(const CudaStream& stream) const;
  DriverResult<void> synchronize() const;
  DriverResult<float> elapsed_ms(const CudaEvent& end) const;
  // True exactly when the driver reports the event complete; errors read as false.
  bool is_complete() const noexcept;

  const Handle<CudaContext>& context() const noexcept { return context_; }
  sys::CUevent event_handle() const noexcept { return event_handle_; }
  sys::CUevent cu_event() const noexcept { return event_handle_; }

 private:
  void release() noexcept;

  Handle<CudaContext> context_;
  sys::CUevent event_handle_;
};

// ---------------------------------------------------------------------------------------
// A stream of the context: null `stream_handle` is the device's default stream.
class CudaStream {
 public:
  CudaStream(Handle<CudaContext> ctx, sys::CUstream raw, bool fuel_check,
             ReleaseHook on_release = {}) noexcept
      : context_(std::move(ctx)), stream_handle_(raw), fuel_check_(fuel_check), on_release_(on_release) {}
  // A host-made stream without the fuel check.
  CudaStream(Handle<CudaContext> ctx, sys::CUstream raw, ReleaseHook on_release = {}) noexcept
      : CudaStream(std::move(ctx), raw, false, on_release) {}
  CudaStream(const CudaStream&) = delete;
  CudaStream& operator=(const CudaStream&) = delete;
  // The release step runs first; the context reference goes afterwards (member order).
  ~CudaStream();

  DriverResult<void> synchronize() const;
  // A new event (flags as for new_event) recorded on this stream.
  DriverResult<CudaEvent> record_event(std::optional<unsigned> flags = std::nullopt) const;
  // Later work on this stream waits for `event`; an event of another context is refused
  // with CUDA_ERROR_INVALID_CONTEXT before any driver call.
  DriverResult<void> wait(const CudaEvent& event) const;
  // Work issued on `other` before the call happens before work issued here after it.
  DriverResult<void> join(const CudaStream& other) const;
  // A new non-blocking stream that first waits for the work issued here so far.
  DriverResult<Handle<CudaStream>> fork() const;
  // A launch of `function` on this stream, to be given its arguments (launch.hpp).
  LaunchArgs launch_builder(const CudaFunction& function) const;

  // Element-typed operations (header templates, defined in slice.hpp).
  template <class T>
  DriverResult<CudaSlice<T>> alloc(std::size_t len) const;
  template <class T>
  DriverResult<CudaSlice<T>> alloc_zeros(std::size_t len) const;
  template <class T>
  DriverResult<CudaSlice<T>> memcpy_stod(std::span<const T> src) const;
  template <class T>
  DriverResult<CudaSlice<T>> memcpy_stod(const std::vector<T>& src) const {
    return memcpy_stod(std::span<const T>(src));
  }
  template <class T>
  DriverResult<std::vector<T>> memcpy_dtov(const CudaSlice<T>& src) const;

  const Handle<CudaContext>& context() const noexcept { return context_; }
  sys::CUstream stream_handle() const noexcept { return stream_handle_; }
  sys::CUstream cu_stream() const noexcept { return stream_handle_; }
  bool fuel_check() const noexcept { return fuel_check_; }
  Handle<CudaStream> handle() const noexcept { return detail::handle_of(this); }

 private:
  Handle<CudaContext> context_;
  sys::CUstream stream_handle_;
  bool fuel_check_;
  ReleaseHook on_release_;
};

// ---------------------------------------------------------------------------------------
// A loaded module. Release: bind (failures stored), cuModuleUnload (failure stored).
class CudaModule {
 public:
  CudaModule(Handle<CudaContext> ctx, sys::CUmodule raw, ReleaseHook on_release = {}) noexcept
      : context_(std::move(ctx)), module_handle_(raw), on_release_(on_release) {}
  CudaModule(const CudaModule&) = delete;
  CudaModule& operator=(const CudaModule&) = delete;
  ~CudaModule();

  const Handle<CudaContext>& context() const noexcept { return context_; }
  sys::CUmodule module_handle() const noexcept { return module_handle_; }
  sys::CUmodule cu_module() const noexcept { return module_handle_; }
  Handle<CudaModule> handle() const noexcept { return detail::handle_of(this); }
  // The kernel `name` of this module (module.hpp).
  DriverResult<CudaFunction> load_function(std::string_view name) const;

 private:
  Handle<CudaContext> context_;
  sys::CUmodule module_handle_;
  ReleaseHook on_release_;
};

}  // namespace ombrix::driver::safe

#include "ombrix/driver/safe/slice.hpp"
