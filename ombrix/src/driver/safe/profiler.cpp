/*
 * Wraps the driver's profiler calls as results; a guard exists only after a successful start, and
 * one that was moved from stops nothing.
 */
#include "ombrix/driver/safe/profiler.hpp"

#include "ombrix/driver/sys/sys.hpp"

namespace ombrix::driver::safe {

DriverResult<void> profiler_start() { return result::check(sys::loaded::cuProfilerStart()); }
DriverResult<void> profiler_stop() { return result::check(sys::loaded::cuProfilerStop()); }

DriverResult<Profiler> Profiler::create() {
  OMBRIX_TRY(profiler_start());
  return Profiler();
}

Profiler::~Profiler() {
  if (active_) (void)sys::loaded::cuProfilerStop();
}

}  // namespace ombrix::driver::safe
