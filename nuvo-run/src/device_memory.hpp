// Device memory as the driver counts it, beside the layer's own count. The layer counts what
// goes through it (__ombrix_device_memory_used, the context's tracking and its limit); a
// plug-in that calls the driver itself (a raw cuMemAlloc_v2) is seen only here.
//  - Simulated device: the stand-in driver counts every allocation. The limit is set in it
//    before the plug-in is loaded and can then only be lowered; an allocation past it fails
//    with CUDA_ERROR_OUT_OF_MEMORY. In use, peak and refusals are read after the call.
//  - GPU: cuMemGetInfo when the context is ready, before and after the call; what the call
//    left allocated beyond the layer's count is reported as untracked, and memory in use
//    past the limit after the call is over the limit. There is no peak.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "options.hpp"

namespace nuvo_run {

class DriverMemory {
 public:
  // Before the plug-in is loaded. On the simulated device it finds the stand-in's control
  // library and lowers its limit to `limit`; a missing library is an error (`why`).
  static DriverMemory start(Device device, std::optional<std::uint64_t> limit, std::string* why);

  // Once the context exists and is current (the GPU's baseline), and just before the call.
  void context_ready();
  void before_call();
  // After the call: the "device_memory" event, given the plug-in's layer count then.
  nlohmann::json after_call(std::uint64_t layer_bytes) const;

 private:
  struct Reading {
    std::optional<std::uint64_t> in_use;
    std::string error;
  };
  Reading read() const;

  Device device_ = Device::Simulated;
  std::optional<std::uint64_t> limit_;
  // The control library's calls (simulated device only).
  void (*sim_figures_)(std::uint64_t*, std::uint64_t*, std::uint64_t*) = nullptr;
  std::uint64_t (*sim_refusals_)() = nullptr;
  std::optional<std::uint64_t> baseline_;  // GPU: used at context creation
  Reading before_;
};

}  // namespace nuvo_run
