/*
 * Turns kernel code into a loaded module, looks up functions in it, and passes occupancy queries,
 * attribute settings and launches to the driver. Loading binds the context first and picks the
 * driver call by the form of the code; lookups, queries and launches bind nothing and work on the
 * handles they are given. Driver failures come back as results, while text that cannot be used,
 * such as a name with a zero byte inside, ends in a panic.
 */
#include "ombrix/driver/safe/module.hpp"

#include <cstdio>

#include "ombrix/driver/safe/launch.hpp"
#include "ombrix/driver/sys/sys.hpp"
#include "ombrix/lib.hpp"

namespace ombrix::driver::safe {

namespace {

namespace drv = ::ombrix::driver::sys::loaded;
using result::check;

constexpr const char* kNotUtf8 = "Unable to convert bytes to str.";
constexpr const char* kUnreadableFile = "Unable to read ptx from file.";
constexpr const char* kValueOfAbsent = "called value() on an absent value";

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    // Number of continuation bytes that follow the lead byte.
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    // 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which have a
    // one-byte form.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      // The second byte decides the range here: E0 80 80 would spell U+0000 in three bytes, and ED
      // A0 80 would be the surrogate U+D800, so both are refused.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      // F0 90 80 80 is U+10000, the first value that needs four bytes; F4 8F BF BF is U+10FFFF,
      // the last one allowed.
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // The sequence needs n + 1 bytes. A text ending in E2 82 has 2 left with n = 2, so it is
    // refused before p[2] would be read past the end.
    if (static_cast<std::size_t>(end - p) <= n) return false;
    if (p[1] < lo || p[1] > hi) return false;
    // Starts at 2 because the second byte has already passed its tighter bounds.
    for (std::size_t i = 2; i <= n; ++i)
      if ((p[i] & 0xC0) != 0x80) return false;
    p += n + 1;
  }
  return true;
}

// The text as the driver wants it: without zero bytes inside (its terminator is added by
// std::string). A zero byte inside is a caller's error that no one can handle.
const std::string& zero_free(const std::string& text) {
  // The driver reads up to the first zero byte, so "ab", a zero and "c" would silently become
  // "ab"; here it panics with position 2. The result refers to the argument itself, which must
  // therefore outlive its use.
  if (const auto pos = text.find('\0'); pos != std::string::npos)
    panic(std::string(ombrix::detail::kValueOfError) + ": a zero byte at position " +
          std::to_string(pos) + " of a text for the driver");
  return text;
}

// The whole file into `out`. False when it cannot be opened or a read fails (a directory,
// for instance, opens but cannot be read).
bool read_whole_file(const std::filesystem::path& path, std::string& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char chunk[1 << 16];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.append(chunk, n);
  // fread returns 0 both at the end of the file and on an error, so the error flag tells them
  // apart, and it has to be read before the stream is closed. After a failure `out` may hold part
  // of the file.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  return !failed;
}

// Describes a launch for the two cluster queries without making one. Value-initialising the struct
// leaves no field undefined, and the attribute list is passed as empty.
sys::CUlaunchConfig cluster_query_config(const LaunchConfig& c, const CudaStream& stream) noexcept {
  sys::CUlaunchConfig r{};
  r.gridDimX = c.grid_dim[0];
  r.gridDimY = c.grid_dim[1];
  r.gridDimZ = c.grid_dim[2];
  r.blockDimX = c.block_dim[0];
  r.blockDimY = c.block_dim[1];
  r.blockDimZ = c.block_dim[2];
  r.sharedMemBytes = c.shared_mem_bytes;
  r.hStream = stream.stream_handle();
  r.attrs = nullptr;
  r.numAttrs = 0;
  return r;
}

}  // namespace

// ---- kernel code -----------------------------------------------------------------------

std::string Ptx::to_src() const {
  switch (form()) {
    case PtxForm::Compiled: {
      const std::vector<char>& bytes = std::get<Compiled>(value_).bytes;
      std::string_view text(bytes.data(), bytes.size());
      // The cut comes before the UTF-8 check, so bytes after the first zero do not matter. A
      // buffer without a zero byte is used whole.
      if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
      if (!is_valid_utf8(text)) panic(kNotUtf8);
      return std::string(text);
    }
    case PtxForm::Text:
      return std::get<Text>(value_).text;
    case PtxForm::File: {
      std::string text;
      if (!read_whole_file(std::get<File>(value_).path, text) || !is_valid_utf8(text))
        panic(kUnreadableFile);
      return text;
    }
  }
  // Reached only when the form matches no case, as for a variant left without a value.
  panic("a kernel code value of no known form");
}

// ---- modules ---------------------------------------------------------------------------

DriverResult<Handle<CudaModule>> load_module(const CudaContext& ctx, Ptx ptx) {
  OMBRIX_TRY(ctx.bind_to_thread());
  // Starts as an error so that a form matching no case is reported as an invalid value rather than
  // as a module.
  DriverResult<sys::CUmodule> loaded = Err{DriverError(sys::CUDA_ERROR_INVALID_VALUE)};
  switch (ptx.form()) {
    case PtxForm::Compiled: {
      // `ptx` was taken by value, so adding a terminator changes this function's own buffer.
      std::vector<char>& bytes = std::get<Ptx::Compiled>(ptx.value_).bytes;
      // Compiled text carries its terminator; make sure of it so the driver, reading up to
      // the first zero byte, stays inside the buffer.
      if (bytes.empty() || bytes.back() != '\0') bytes.push_back('\0');
      loaded = result::module::load_data(bytes.data());
      break;
    }
    case PtxForm::Text:
      loaded = result::module::load_data(zero_free(std::get<Ptx::Text>(ptx.value_).text).c_str());
      break;
    case PtxForm::File: {
      // The driver opens the file itself; only the path is checked here, not the contents.
      const std::string& path = std::get<Ptx::File>(ptx.value_).path.native();
      if (!is_valid_utf8(path)) panic(kValueOfAbsent);
      loaded = result::module::load(zero_free(path));
      break;
    }
  }
  // A failed load returns here, before a handle that would own the module exists.
  const sys::CUmodule m = OMBRIX_TRY(std::move(loaded));
  return Handle<CudaModule>::make(ctx.handle(), m);
}

// The `safe::` is needed: inside the class the plain name would find this member instead of the
// free function.
DriverResult<Handle<CudaModule>> CudaContext::load_module(Ptx ptx) const {
  return safe::load_module(*this, std::move(ptx));
}

DriverResult<CudaFunction> load_function(const CudaModule& module, std::string_view name) {
  // A string_view need not end in a zero byte, so the name is copied into a string that supplies
  // one and lives through the lookup.
  const std::string text(name);
  const sys::CUfunction f =
      OMBRIX_TRY(result::module::get_function(module.module_handle(), zero_free(text)));
  return CudaFunction(module.handle(), f);
}

DriverResult<CudaFunction> CudaModule::load_function(std::string_view name) const {
  return safe::load_function(*this, name);
}

// ---- functions -------------------------------------------------------------------------

DriverResult<std::uint64_t> CudaFunction::occupancy_available_dynamic_smem_per_block(
    std::uint32_t num_blocks, std::uint32_t block_size) const {
  return result::occupancy::available_dynamic_shared_mem_per_block(
      function_handle_, static_cast<int>(num_blocks), static_cast<int>(block_size));
}

DriverResult<std::uint32_t> CudaFunction::occupancy_max_active_blocks_per_multiprocessor(
    std::uint32_t block_size, std::uint64_t dynamic_smem_size, std::optional<unsigned> flags) const {
  // The driver counts in int; the result is converted only after a failure has returned.
  const int blocks = OMBRIX_TRY(result::occupancy::max_active_block_per_multiprocessor_with_flags(
      function_handle_, static_cast<int>(block_size), dynamic_smem_size, flags.value_or(0)));
  return static_cast<std::uint32_t>(blocks);
}

DriverResult<std::pair<std::uint32_t, std::uint32_t>> CudaFunction::occupancy_max_potential_block_size(
    sys::CUoccupancyB2DSize block_size_to_dynamic_smem, std::uint64_t dynamic_smem_size,
    std::uint32_t block_size_limit, std::optional<unsigned> flags) const {
  // The driver gives two separate ints, the smallest grid first and then the block size, and the
  // pair keeps that order.
  const auto [min_grid, block] = OMBRIX_TRY(result::occupancy::max_potential_block_size_with_flags(
      function_handle_, block_size_to_dynamic_smem, dynamic_smem_size,
      static_cast<int>(block_size_limit), flags.value_or(0)));
  return std::pair{static_cast<std::uint32_t>(min_grid), static_cast<std::uint32_t>(block)};
}

DriverResult<std::uint32_t> CudaFunction::occupancy_max_active_clusters(const LaunchConfig& config,
                                                                        const CudaStream& stream) const {
  // Grid, block and shared memory sizes come from `config` and the stream from `stream`, so the
  // answer holds for that combination only.
  const sys::CUlaunchConfig c = cluster_query_config(config, stream);
  int clusters = 0;
  OMBRIX_TRY(check(drv::cuOccupancyMaxActiveClusters(&clusters, function_handle_, &c)));
  return static_cast<std::uint32_t>(clusters);
}

DriverResult<std::uint32_t> CudaFunction::occupancy_max_potential_cluster_size(
    const LaunchConfig& config, const CudaStream& stream) const {
  const sys::CUlaunchConfig c = cluster_query_config(config, stream);
  int size = 0;
  OMBRIX_TRY(check(drv::cuOccupancyMaxPotentialClusterSize(&size, function_handle_, &c)));
  return static_cast<std::uint32_t>(size);
}

DriverResult<void> CudaFunction::set_attribute(sys::CUfunction_attribute attribute, int value) const {
  return result::function::set_function_attribute(function_handle_, attribute, value);
}

DriverResult<void> CudaFunction::set_function_cache_config(sys::CUfunc_cache config) const {
  return result::function::set_function_cache_config(function_handle_, config);
}

// ---- the launch's driver call ------------------------------------------------------------

namespace detail {
// Grid sizes count blocks and block sizes count threads. Arguments go through `params`, so the
// driver's alternative argument list, the last parameter, is null. Success means the launch was
// accepted, not that the kernel has finished; an error while it runs can surface in a later driver
// call.
DriverResult<void> launch_kernel(sys::CUfunction function, const LaunchConfig& config,
                                 sys::CUstream stream, void** params) {
  return check(drv::cuLaunchKernel(function, config.grid_dim[0], config.grid_dim[1],
                                   config.grid_dim[2], config.block_dim[0], config.block_dim[1],
                                   config.block_dim[2], config.shared_mem_bytes, stream, params,
                                   nullptr));
}
}  // namespace detail

}  // namespace ombrix::driver::safe
