// Starting and stopping the driver's profiler.
#pragma once

#include "ombrix/driver/result/result.hpp"

namespace ombrix::driver::safe {

DriverResult<void> profiler_start();
DriverResult<void> profiler_stop();

// Profiling for the guard's lifetime: created by starting the profiler; its release stops
// it and ignores the outcome.
class Profiler {
 public:
  static DriverResult<Profiler> create();
  Profiler(Profiler&& o) noexcept : active_(std::exchange(o.active_, false)) {}
  Profiler& operator=(Profiler&&) = delete;
  Profiler(const Profiler&) = delete;
  Profiler& operator=(const Profiler&) = delete;
  ~Profiler();

 private:
  Profiler() noexcept = default;
  bool active_ = true;  // false once moved from
};

}  // namespace ombrix::driver::safe
