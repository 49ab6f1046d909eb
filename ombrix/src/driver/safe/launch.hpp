// Kernel launches: the launch configuration, the builder that collects a kernel's
// arguments (and, for buffers, the events that order the launch against other streams),
// and the fuel check that follows every launch on a fuel-check stream.
//
//   auto f = OMBRIX_TRY(module->load_function("saxpy"));
//   OMBRIX_TRY(stream->launch_builder(f).arg(a).arg(std::as_const(x)).arg(y).arg(n)
//                  .launch(LaunchConfig{{blocks, 1, 1}, {256, 1, 1}, 0}));
//
// Argument forms, in the kernel's parameter order:
//   arg(value)           a plain value (the builder points at the caller's variable, which
//                        must outlive the launch; temporaries are refused at compile time);
//   arg(const buffer&)   a buffer the kernel only reads: waits for its write event and
//                        records its read event;
//   arg(buffer&)         a buffer the kernel writes: waits for its read and its write event
//                        and records its write event.
// The waits and records happen only once the context runs several streams; on a single
// stream a launch adds no event traffic at all.
//
// Everything here is a header template or inline on purpose: it is compiled, and metered,
// as part of the code that launches. The driver call itself is the layer's own
// (detail::launch_kernel).
//
// The fuel check: after a kernel launched on a fuel-check stream, the kernel
// "finalize_kernel" of the same module gets the fuel the layer's library calls charged
// since the previous check (the account restarts from 0), and reports through its third
// parameter whether the GPU work ran out of fuel; if so the launch fails with
// DriverError 1000 (NUVO_ERROR_OUT_OF_FUEL). The check ends with a device-to-host copy, so
// such a launch returns only after both kernels completed. Fuel taken by a check whose
// later step fails is not put back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "ombrix/driver/safe/core.hpp"
#include "ombrix/driver/safe/module.hpp"
#include "ombrix/driver/safe/slice.hpp"
#include "ombrix/rtsigfuel.hpp"

namespace ombrix::driver::safe {

// Grid and block dimensions (x, y, z) and the dynamic shared memory of each block.
struct LaunchConfig {
  std::array<std::uint32_t, 3> grid_dim{1, 1, 1};
  std::array<std::uint32_t, 3> block_dim{1, 1, 1};
  std::uint32_t shared_mem_bytes = 0;
};

// The (start, end) events of a timed launch; absent for an untimed one.
using LaunchTiming = std::optional<std::pair<CudaEvent, CudaEvent>>;

// The name of the kernel the fuel check runs, and its verdict's status.
inline constexpr const char* kFinalizeKernel = "finalize_kernel";
inline constexpr sys::CUresult kOutOfFuel = sys::NUVO_ERROR_OUT_OF_FUEL;

namespace detail {
template <class T>
inline constexpr bool is_slice_v = false;
template <class T>
inline constexpr bool is_slice_v<CudaSlice<T>> = true;

// cuLaunchKernel of `function` with `config` on `stream`, `params` as the kernel-parameter
// array and no extra options.
DriverResult<void> launch_kernel(sys::CUfunction function, const LaunchConfig& config,
                                 sys::CUstream stream, void** params);

inline DriverResult<void> fuel_check(const CudaStream& stream, const CudaFunction& launched);
}  // namespace detail

// One launch being prepared. Borrows the stream, the function, the values and the buffers
// it is given: all must stay alive (and the buffers in place) until launch returns. Used by
// one thread; it owns only its lists.
class LaunchArgs {
 public:
  LaunchArgs(const CudaStream& stream, const CudaFunction& function) noexcept
      : stream_(&stream), function_(&function) {}

  // A plain value parameter.
  template <class T>
    requires(!detail::is_slice_v<T> && std::is_trivially_copyable_v<T>)
  LaunchArgs& arg(const T& value) {
    args_.push_back(const_cast<void*>(static_cast<const void*>(&value)));
    return *this;
  }
  // A temporary would be gone before the launch reads it.
  template <class T>
  LaunchArgs& arg(const T&& value) = delete;

  // A buffer the kernel only reads.
  template <class T>
  LaunchArgs& arg(const CudaSlice<T>& buffer) {
    if (stream_->context()->is_in_multi_stream_mode()) {
      if (const CudaEvent* w = buffer.write_event()) wait_events_.push_back(w);
      if (const CudaEvent* r = buffer.read_event()) record_events_.push_back(r);
    }
    args_.push_back(const_cast<void*>(static_cast<const void*>(buffer.device_ptr_address())));
    return *this;
  }
  // A buffer the kernel writes.
  template <class T>
  LaunchArgs& arg(CudaSlice<T>& buffer) {
    if (stream_->context()->is_in_multi_stream_mode()) {
      if (const CudaEvent* r = buffer.read_event()) wait_events_.push_back(r);
      if (const CudaEvent* w = buffer.write_event()) {
        wait_events_.push_back(w);
        record_events_.push_back(w);
      }
    }
    args_.push_back(const_cast<void*>(static_cast<const void*>(buffer.device_ptr_address())));
    return *this;
  }

  // Times the launch: events with these flags are recorded just before and just after the
  // kernel and returned by launch. Absent (the default): untimed. The flags must allow
  // timing for the pair to be measured (0 does).
  LaunchArgs& set_timing_flags(std::optional<unsigned> flags) noexcept {
    timing_flags_ = flags;
    return *this;
  }
  LaunchArgs& record_timing() noexcept { return set_timing_flags(0u); }

  // Issues the kernel (binding, waits, optional start event, the kernel, optional end
  // event, records) and, on a fuel-check stream, the fuel check. The first failing step's
  // error is returned and the rest skipped; events already recorded stay recorded.
  DriverResult<LaunchTiming> launch(const LaunchConfig& config) {
    LaunchTiming timing = OMBRIX_TRY(issue(config));
    if (stream_->fuel_check()) OMBRIX_TRY(detail::fuel_check(*stream_, *function_));
    return DriverResult<LaunchTiming>(std::move(timing));
  }

  // What the builder has collected (for inspection).
  std::span<void* const> args() const noexcept { return args_; }
  std::span<const CudaEvent* const> wait_events() const noexcept { return wait_events_; }
  std::span<const CudaEvent* const> record_events() const noexcept { return record_events_; }
  std::optional<unsigned> timing_flags() const noexcept { return timing_flags_; }
  const CudaStream& stream() const noexcept { return *stream_; }
  const CudaFunction& function() const noexcept { return *function_; }

 private:
  friend DriverResult<void> detail::fuel_check(const CudaStream& stream, const CudaFunction& launched);

  // The launch without the fuel check: only the fuel check's own kernel goes this way, so
  // that no launch on a fuel-check stream can skip the check.
  DriverResult<LaunchTiming> issue(const LaunchConfig& config) {
    const CudaStream& s = *stream_;
    OMBRIX_TRY(s.context()->bind_to_thread());
    for (const CudaEvent* e : wait_events_) OMBRIX_TRY(s.wait(*e));
    std::optional<CudaEvent> start;
    if (timing_flags_) start.emplace(OMBRIX_TRY(s.record_event(*timing_flags_)));
    OMBRIX_TRY(detail::launch_kernel(function_->function_handle(), config, s.stream_handle(),
                                     args_.data()));
    std::optional<CudaEvent> end;
    if (timing_flags_) end.emplace(OMBRIX_TRY(s.record_event(*timing_flags_)));
    for (const CudaEvent* e : record_events_) OMBRIX_TRY(e->record(s));
    if (start && end) return LaunchTiming(std::in_place, std::move(*start), std::move(*end));
    return LaunchTiming();
  }

  const CudaStream* stream_;
  const CudaFunction* function_;
  std::vector<const CudaEvent*> wait_events_;
  std::vector<const CudaEvent*> record_events_;
  std::vector<void*> args_;
  std::optional<unsigned> timing_flags_;
};

inline LaunchArgs CudaStream::launch_builder(const CudaFunction& function) const {
  return LaunchArgs(*this, function);
}

namespace detail {
// Runs once per launch on a fuel-check stream, after the kernel and its records.
inline DriverResult<void> fuel_check(const CudaStream& stream, const CudaFunction& launched) {
  if (!launched.module()) return Err{DriverError(sys::CUDA_ERROR_INVALID_HANDLE)};
  // Every object made below is released on every exit, in reverse order.
  const CudaFunction finalize = OMBRIX_TRY(launched.module()->load_function(kFinalizeKernel));
  const std::array<std::uint64_t, 1> fuel{RTSigFuel::take_fuel_used()};
  CudaSlice<std::uint64_t> fuel_buffer =
      OMBRIX_TRY(stream.memcpy_stod(std::span<const std::uint64_t>(fuel)));
  CudaSlice<std::uint64_t> scratch = OMBRIX_TRY(stream.alloc_zeros<std::uint64_t>(1));
  CudaSlice<std::uint64_t> verdict = OMBRIX_TRY(stream.alloc_zeros<std::uint64_t>(1));
  {
    LaunchArgs check(stream, finalize);
    check.arg(fuel_buffer).arg(scratch).arg(verdict);
    OMBRIX_TRY(check.issue(LaunchConfig{{1, 1, 1}, {1, 1, 1}, 0}));
  }
  const std::vector<std::uint64_t> out = OMBRIX_TRY(stream.memcpy_dtov(verdict));
  if (out.empty()) panic("the fuel check's verdict must hold one value");
  if (out[0] != 0) return Err{DriverError(kOutOfFuel)};
  return {};
}
}  // namespace detail

}  // namespace ombrix::driver::safe
