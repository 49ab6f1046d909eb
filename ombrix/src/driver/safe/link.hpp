// The driver's linker as an owning object: several pieces of kernel code (PTX, cubins, or
// on the simulated device its host shared objects) linked into one image whose kernels and
// globals share one namespace, so a name defined twice is refused. The image is then loaded
// like any other (load_module with Ptx::compiled).
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ombrix/driver/safe/core.hpp"

namespace ombrix::driver::safe {

class CudaLinker {
 public:
  // Binds `ctx` (reporting a pending error first) and starts a link whose error and info
  // logs hold up to `log_bytes` bytes each.
  static DriverResult<CudaLinker> create(const CudaContext& ctx, std::size_t log_bytes = 16384);

  CudaLinker(CudaLinker&& o) noexcept;
  CudaLinker& operator=(CudaLinker&&) = delete;
  CudaLinker(const CudaLinker&) = delete;
  CudaLinker& operator=(const CudaLinker&) = delete;
  // cuLinkDestroy; a failure is stored as the context's pending error.
  ~CudaLinker();

  DriverResult<void> add_file(sys::CUjitInputType type, const std::string& path) const;
  DriverResult<void> add_data(sys::CUjitInputType type, std::span<const char> data,
                              const std::string& name) const;
  // A copy of the linked image (the driver's own copy goes with the link).
  DriverResult<std::vector<char>> complete() const;

  // What the driver wrote into the logs so far (empty when nothing).
  std::string error_log() const;
  std::string info_log() const;

 private:
  struct Logs;
  CudaLinker(Handle<CudaContext> ctx, sys::CUlinkState state, std::unique_ptr<Logs> logs) noexcept;

  Handle<CudaContext> context_;
  sys::CUlinkState state_ = nullptr;
  std::unique_ptr<Logs> logs_;  // heap-held: the driver keeps pointers into it
};

// Device address and size of the global `name` of `module`.
DriverResult<std::pair<sys::CUdeviceptr, std::size_t>> module_global(const CudaModule& module,
                                                                     const std::string& name);

}  // namespace ombrix::driver::safe
