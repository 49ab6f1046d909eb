/*
 * Asks the device driver how much memory is in use around a plug-in's call and turns the figures
 * into one JSON event. start picks the source: functions looked up in the simulated device's
 * control library, or cuMemGetInfo_v2 on a GPU. On a GPU, context_ready then records a baseline;
 * before_call stores a reading that after_call compares with a fresh one. The calls must come in
 * that order, and start must have left its error text empty first.
 */
#include "device_memory.hpp"

#include <dlfcn.h>

#include "ombrix/driver/safe/core.hpp"
#include "ombrix/driver/sys/sys.hpp"

namespace nuvo_run {
namespace sys = ombrix::driver::sys;
using nlohmann::json;

// Failure is told through why alone: an object comes back either way. On the simulated device, one
// returned with a non-empty why may hold null function pointers, which read and after_call would
// call.
DriverMemory DriverMemory::start(Device device, std::optional<std::uint64_t> limit, std::string* why) {
  why->clear();
  DriverMemory m;
  m.device_ = device;
  m.limit_ = limit;
  // On a GPU nothing enforces the limit here; after_call only compares use against it.
  if (device != Device::Simulated) return m;
  // The same library the stand-in driver links (the library path names its folder first),
  // loaded now so that the limit holds before any code of the plug-in runs.
  void* control = ::dlopen("libsimdev_control.so", RTLD_NOW | RTLD_LOCAL);
  if (!control) {
    *why = std::string("the simulated device's control library cannot be loaded: ") + ::dlerror();
    return m;
  }
  // The library handle is never closed, because the pointers kept in m lead into that library.
  auto lower = reinterpret_cast<std::uint64_t (*)(std::uint64_t)>(::dlsym(control, "simdev_lower_device_memory_limit"));
  m.sim_figures_ = reinterpret_cast<void (*)(std::uint64_t*, std::uint64_t*, std::uint64_t*)>(
      ::dlsym(control, "simdev_device_memory"));
  m.sim_refusals_ = reinterpret_cast<std::uint64_t (*)()>(::dlsym(control, "simdev_device_memory_refusals"));
  if (!lower || !m.sim_figures_ || !m.sim_refusals_) {
    *why = "the simulated device's control library lacks the device memory limit";
    return m;
  }
  if (limit) lower(*limit);
  return m;
}

DriverMemory::Reading DriverMemory::read() const {
  if (device_ == Device::Simulated) {
    std::uint64_t in_use = 0;
    sim_figures_(&in_use, nullptr, nullptr);
    return {in_use, {}};
  }
  std::size_t free_bytes = 0, total = 0;
  const auto st = sys::loaded::cuMemGetInfo_v2(&free_bytes, &total);
  if (st != 0)
    return {std::nullopt, "cuMemGetInfo_v2 failed: " +
                              ombrix::driver::DriverError(static_cast<sys::CUresult>(st)).to_string()};
  return {static_cast<std::uint64_t>(total - free_bytes), {}};
}

void DriverMemory::context_ready() {
  // If this reading fails the baseline stays empty, and after_call then reports figures for the
  // whole device.
  if (device_ == Device::Gpu) baseline_ = read().in_use;
}

void DriverMemory::before_call() { before_ = read(); }

// Untracked memory is signed: 100 bytes in use before, 164 after and 40 counted by the layer give
// 24, while a layer count of 80 gives -16.
json DriverMemory::after_call(std::uint64_t layer_bytes) const {
  const Reading after = read();
  json e = {{"event", "device_memory"},
            {"source", device_ == Device::Simulated ? "simulated device driver" : "cuMemGetInfo"},
            {"limit", limit_ ? json(*limit_) : json(nullptr)},
            {"layer_after_call", layer_bytes}};
  auto num = [](const std::optional<std::uint64_t>& v) { return v ? json(*v) : json(nullptr); };
  std::optional<std::uint64_t> before = before_.in_use, now = after.in_use;
  if (device_ == Device::Gpu && baseline_) {
    // The whole device's use (other processes too), counted from what it was when this
    // context was ready.
    auto rel = [&](std::optional<std::uint64_t> v) -> std::optional<std::uint64_t> {
      if (!v) return v;
      // Other processes may free memory after the baseline was taken, and the unsigned difference
      // would then wrap. With a baseline of 500, a reading of 700 gives 200 and one of 450 gives
      // 0.
      return *v > *baseline_ ? *v - *baseline_ : 0;
    };
    before = rel(before);
    now = rel(now);
  }
  e["in_use_before_call"] = num(before);
  e["in_use_after_call"] = num(now);
  if (!before_.error.empty() || !after.error.empty())
    e["error"] = !after.error.empty() ? after.error : before_.error;
  std::optional<std::uint64_t> peak;
  if (device_ == Device::Simulated) {
    std::uint64_t p = 0;
    sim_figures_(nullptr, &p, nullptr);
    peak = p;
    e["refused_allocations"] = sim_refusals_();
  } else {
    e["refused_allocations"] = nullptr;
  }
  e["peak"] = num(peak);
  // What the call left allocated that the plug-in's layer does not count.
  if (before && now)
    e["untracked_after_call"] = static_cast<std::int64_t>(*now) - static_cast<std::int64_t>(*before) -
                                static_cast<std::int64_t>(layer_bytes);
  else
    e["untracked_after_call"] = nullptr;
  // A peak also catches memory that was freed again before the call returned; without one, the
  // figure after the call stands in.
  const std::optional<std::uint64_t> highest = peak ? peak : now;
  e["over_limit"] = limit_ && highest && *highest > *limit_;
  return e;
}

}  // namespace nuvo_run
