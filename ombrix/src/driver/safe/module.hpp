// Kernel code on its way into a context (Ptx), loading it (load_module), and the kernel
// functions looked up in a loaded module (CudaFunction) with their occupancy, cluster and
// attribute queries.
//
// A CudaFunction holds a handle to its module, so a module stays loaded while any of its
// functions is in use; the module in turn holds its context. None of the function
// operations binds the context: they are plain queries on the function handle, and the
// driver answers them for the module's own context.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ombrix/driver/safe/core.hpp"

namespace ombrix::driver::safe {

// The three forms kernel code comes in.
enum class PtxForm { Compiled, Text, File };

// Kernel code: the run-time compiler's output (NUL-terminated bytes), PTX text, or the
// path of a file holding it. Loading takes the File form from its path and the other two
// from memory.
class Ptx {
 public:
  // Compiled bytes as the run-time compiler hands them out, terminator included. A buffer
  // that does not end in a zero byte gets one when it is loaded, so the driver never reads
  // past its end.
  static Ptx compiled(std::vector<char> bytes) { return Ptx(Compiled{std::move(bytes)}); }
  static Ptx from_src(std::string text) { return Ptx(Text{std::move(text)}); }
  static Ptx from_file(std::filesystem::path path) { return Ptx(File{std::move(path)}); }

  PtxForm form() const noexcept { return static_cast<PtxForm>(value_.index()); }

  // The kernel code as text, whatever the form. Compiled: the bytes before the first zero
  // byte, which must be valid UTF-8 (fault "Unable to convert bytes to str." otherwise);
  // Text: a copy; File: the file's contents, which must be readable UTF-8 text (fault
  // "Unable to read ptx from file." otherwise).
  std::string to_src() const;

  // Access to the held value, by form (null when the form differs).
  const std::vector<char>* compiled_bytes() const noexcept {
    auto* c = std::get_if<Compiled>(&value_);
    return c ? &c->bytes : nullptr;
  }
  const std::string* text() const noexcept {
    auto* t = std::get_if<Text>(&value_);
    return t ? &t->text : nullptr;
  }
  const std::filesystem::path* path() const noexcept {
    auto* f = std::get_if<File>(&value_);
    return f ? &f->path : nullptr;
  }

 private:
  struct Compiled {
    std::vector<char> bytes;
  };
  struct Text {
    std::string text;
  };
  struct File {
    std::filesystem::path path;
  };
  // Alternative order is PtxForm's order.
  using Value = std::variant<Compiled, Text, File>;
  explicit Ptx(Value v) : value_(std::move(v)) {}

  Value value_;
  friend DriverResult<Handle<CudaModule>> load_module(const CudaContext& ctx, Ptx ptx);
};

// Binds `ctx` (reporting a pending error first) and loads `ptx` into it: Compiled and Text
// from memory (cuModuleLoadData), File from its path (cuModuleLoad). The module holds a
// new handle to the context. A zero byte inside text or path, or a path that is not UTF-8,
// is a must-succeed fault.
DriverResult<Handle<CudaModule>> load_module(const CudaContext& ctx, Ptx ptx);

// `name` of `module` (cuModuleGetFunction); neither checks nor binds the context. The
// function holds a new handle to the module. A zero byte inside the name is a
// must-succeed fault.
DriverResult<CudaFunction> load_function(const CudaModule& module, std::string_view name);

struct LaunchConfig;

// A kernel of a loaded module. A plain value; copies share the module.
class CudaFunction {
 public:
  CudaFunction(Handle<CudaModule> module, sys::CUfunction function) noexcept
      : module_(std::move(module)), function_handle_(function) {}

  const Handle<CudaModule>& module() const noexcept { return module_; }
  sys::CUfunction function_handle() const noexcept { return function_handle_; }
  sys::CUfunction cu_function() const noexcept { return function_handle_; }

  // Dynamic shared memory a block may use when `num_blocks` blocks of `block_size` threads
  // share a multiprocessor.
  DriverResult<std::uint64_t> occupancy_available_dynamic_smem_per_block(std::uint32_t num_blocks,
                                                                         std::uint32_t block_size) const;
  // Blocks of `block_size` threads that fit on one multiprocessor (flags absent: 0).
  DriverResult<std::uint32_t> occupancy_max_active_blocks_per_multiprocessor(
      std::uint32_t block_size, std::uint64_t dynamic_smem_size,
      std::optional<unsigned> flags = std::nullopt) const;
  // (minimum grid size, block size) reaching the best occupancy; `block_size_to_dynamic_smem`
  // may be null (flags absent: 0).
  DriverResult<std::pair<std::uint32_t, std::uint32_t>> occupancy_max_potential_block_size(
      sys::CUoccupancyB2DSize block_size_to_dynamic_smem, std::uint64_t dynamic_smem_size,
      std::uint32_t block_size_limit, std::optional<unsigned> flags = std::nullopt) const;
  // Clusters that can be active at once for `config` on `stream`.
  DriverResult<std::uint32_t> occupancy_max_active_clusters(const LaunchConfig& config,
                                                            const CudaStream& stream) const;
  // The largest cluster size `config` can launch with on `stream`.
  DriverResult<std::uint32_t> occupancy_max_potential_cluster_size(const LaunchConfig& config,
                                                                   const CudaStream& stream) const;
  DriverResult<void> set_attribute(sys::CUfunction_attribute attribute, int value) const;
  DriverResult<void> set_function_cache_config(sys::CUfunc_cache config) const;

 private:
  Handle<CudaModule> module_;
  sys::CUfunction function_handle_;
};

}  // namespace ombrix::driver::safe
