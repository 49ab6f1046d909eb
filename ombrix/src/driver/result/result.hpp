// The driver's status codes as results: every operation here is one call through the
// driver's function table, and turns status 0 into its value and every other status
// (codes we do not know included) into a DriverError carrying that status unchanged.
// Nothing here keeps state; which context is current is the caller's business.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>

#include "ombrix/driver/sys/types.hpp"
#include "ombrix/result.hpp"

namespace ombrix::driver::result {

using sys::CUresult;

// One non-success driver status. 1000 is the layer's own: GPU work ran out of fuel.
class DriverError {
 public:
  static constexpr CUresult kOutOfFuel = sys::NUVO_ERROR_OUT_OF_FUEL;

  constexpr explicit DriverError(CUresult code) noexcept : code_(code) {}
  constexpr explicit DriverError(std::uint32_t code) noexcept : code_(static_cast<CUresult>(code)) {}

  constexpr CUresult code() const noexcept { return code_; }

  // The driver's name for the code (cuGetErrorName); 1000 is answered without the driver.
  // A failure of the lookup itself comes back as the lookup's DriverError.
  Result<const char*, DriverError> error_name() const;
  // The driver's description of the code (cuGetErrorString); likewise.
  Result<const char*, DriverError> error_string() const;

  // DriverError(NAME, "description"): NAME from our own table of the driver's enumerator
  // names, the description quoted and escaped, or "<Failure when calling
  // cuGetErrorString()>" when the driver cannot describe the code. Display and debug
  // forms are this same text.
  std::string to_string() const;

  friend constexpr bool operator==(DriverError a, DriverError b) noexcept {
    return a.code_ == b.code_;
  }
  friend std::ostream& operator<<(std::ostream& os, const DriverError& e) {
    return os << e.to_string();
  }

 private:
  CUresult code_;
};

template <class T>
using DriverResult = Result<T, DriverError>;

// The enumerator name of `code` in the CUDA 12.6 status list (plus 1000), or null.
const char* status_name(std::uint32_t code) noexcept;

// `text` between quotation marks, with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view text);

// Text from the bytes of a device name: everything before the first zero byte, with
// every invalid UTF-8 sequence replaced by U+FFFD. Faults ("No null byte was present
// ...") when the bytes hold no zero.
std::string device_name_from_bytes(std::span<const char> bytes);

// Converts one status: 0 is success, anything else a DriverError of that code.
inline DriverResult<void> check(CUresult code) {
  if (code == sys::CUDA_SUCCESS) return {};
  return Err{DriverError(code)};
}

DriverResult<void> init();

namespace device {
DriverResult<sys::CUdevice> get(int ordinal);
DriverResult<int> get_count();
DriverResult<std::uint64_t> total_mem(sys::CUdevice dev);
DriverResult<int> get_attribute(sys::CUdevice dev, sys::CUdevice_attribute attrib);
DriverResult<std::string> get_name(sys::CUdevice dev);
DriverResult<sys::CUuuid> get_uuid(sys::CUdevice dev);
}  // namespace device

namespace function {
DriverResult<void> set_function_attribute(sys::CUfunction f, sys::CUfunction_attribute attribute,
                                          int value);
DriverResult<void> set_function_cache_config(sys::CUfunction f, sys::CUfunc_cache config);
}  // namespace function

namespace occupancy {
DriverResult<std::uint64_t> available_dynamic_shared_mem_per_block(sys::CUfunction f,
                                                                   int num_blocks,
                                                                   int block_size);
DriverResult<int> max_active_block_per_multiprocessor(sys::CUfunction f, int block_size,
                                                      std::uint64_t dynamic_smem_size);
DriverResult<int> max_active_block_per_multiprocessor_with_flags(sys::CUfunction f,
                                                                 int block_size,
                                                                 std::uint64_t dynamic_smem_size,
                                                                 unsigned flags);
// (minimum grid size, block size)
DriverResult<std::pair<int, int>> max_potential_block_size(
    sys::CUfunction f, sys::CUoccupancyB2DSize block_size_to_dynamic_smem_size,
    std::uint64_t dynamic_smem_size, int block_size_limit);
DriverResult<std::pair<int, int>> max_potential_block_size_with_flags(
    sys::CUfunction f, sys::CUoccupancyB2DSize block_size_to_dynamic_smem_size,
    std::uint64_t dynamic_smem_size, int block_size_limit, unsigned flags);
}  // namespace occupancy

namespace primary_ctx {
DriverResult<sys::CUcontext> retain(sys::CUdevice dev);
DriverResult<void> release(sys::CUdevice dev);
}  // namespace primary_ctx

namespace ctx {
DriverResult<void> set_current(sys::CUcontext c);
// Absent when no context is current for the calling thread (that is not an error).
DriverResult<std::optional<sys::CUcontext>> get_current();
DriverResult<void> set_flags(unsigned flags);
DriverResult<void> synchronize();
}  // namespace ctx

namespace stream {
enum class StreamKind : unsigned { Default = 0, NonBlocking = 1 };
DriverResult<sys::CUstream> create(StreamKind kind);
DriverResult<void> synchronize(sys::CUstream s);
DriverResult<void> destroy(sys::CUstream s);
DriverResult<void> wait_event(sys::CUstream s, sys::CUevent e, unsigned flags);
DriverResult<void> attach_mem_async(sys::CUstream s, sys::CUdeviceptr dptr, std::size_t length,
                                    unsigned flags);
DriverResult<void> launch_host_function(sys::CUstream s, sys::CUhostFn fn, void* user_data);
DriverResult<void> begin_capture(sys::CUstream s, sys::CUstreamCaptureMode mode);
DriverResult<sys::CUgraph> end_capture(sys::CUstream s);
DriverResult<sys::CUstreamCaptureStatus> is_capturing(sys::CUstream s);
}  // namespace stream

DriverResult<sys::CUdeviceptr> malloc_async(sys::CUstream s, std::size_t bytes);
DriverResult<sys::CUdeviceptr> malloc_sync(std::size_t bytes);
DriverResult<sys::CUdeviceptr> malloc_managed(std::size_t bytes, unsigned flags);
DriverResult<void*> malloc_host(std::size_t bytes, unsigned flags);
DriverResult<void> free_host(void* p);
DriverResult<void> mem_advise(sys::CUdeviceptr dptr, std::size_t bytes, sys::CUmem_advise advice,
                              sys::CUmemLocationType location_type, int location_id);
DriverResult<void> mem_prefetch_async(sys::CUdeviceptr dptr, std::size_t bytes,
                                      sys::CUmemLocationType location_type, int location_id,
                                      sys::CUstream s);
DriverResult<void> free_async(sys::CUdeviceptr dptr, sys::CUstream s);
DriverResult<void> memory_free(sys::CUdeviceptr dptr);
DriverResult<void> memset_d8_async(sys::CUdeviceptr dptr, unsigned char value, std::size_t count,
                                   sys::CUstream s);
DriverResult<void> memset_d8_sync(sys::CUdeviceptr dptr, unsigned char value, std::size_t count);
DriverResult<void> memcpy_dtod_async(sys::CUdeviceptr dst, sys::CUdeviceptr src, std::size_t bytes,
                                     sys::CUstream s);
DriverResult<void> memcpy_dtod_sync(sys::CUdeviceptr dst, sys::CUdeviceptr src, std::size_t bytes);
DriverResult<void> memcpy_htod_async(sys::CUdeviceptr dst, const void* src, std::size_t bytes,
                                     sys::CUstream s);
DriverResult<void> memcpy_dtoh_async(void* dst, sys::CUdeviceptr src, std::size_t bytes,
                                     sys::CUstream s);
// (free bytes, total bytes)
DriverResult<std::pair<std::size_t, std::size_t>> mem_get_info();

namespace module {
DriverResult<sys::CUmodule> load(const std::string& file_name);
// `image`: a compiled image or zero-terminated source text, which the driver reads.
DriverResult<sys::CUmodule> load_data(const void* image);
DriverResult<sys::CUfunction> get_function(sys::CUmodule m, const std::string& name);
DriverResult<void> unload(sys::CUmodule m);
}  // namespace module

namespace event {
DriverResult<sys::CUevent> create(unsigned flags);
DriverResult<void> record(sys::CUevent e, sys::CUstream s);
DriverResult<float> elapsed(sys::CUevent start, sys::CUevent end);
DriverResult<void> query(sys::CUevent e);
DriverResult<void> synchronize(sys::CUevent e);
DriverResult<void> destroy(sys::CUevent e);
}  // namespace event

namespace external_memory {
DriverResult<sys::CUexternalMemory> import_external_memory_opaque_fd(int fd, std::uint64_t size);
DriverResult<void> destroy_external_memory(sys::CUexternalMemory m);
DriverResult<sys::CUdeviceptr> get_mapped_buffer(sys::CUexternalMemory m, std::uint64_t offset,
                                                 std::uint64_t size);
}  // namespace external_memory

namespace graph {
DriverResult<sys::CUgraphExec> instantiate(sys::CUgraph g, unsigned long long flags);
DriverResult<void> exec_destroy(sys::CUgraphExec g);
DriverResult<void> destroy(sys::CUgraph g);
DriverResult<void> launch(sys::CUgraphExec g, sys::CUstream s);
}  // namespace graph

}  // namespace ombrix::driver::result

namespace ombrix::driver {
using result::DriverError;
using result::DriverResult;
}  // namespace ombrix::driver
