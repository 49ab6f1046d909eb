// CUDA runtime statuses as results: one thin operation per runtime call, grouped by
// subject. Handles are passed through unchanged and owned by the caller. Nothing here is
// metered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

#include "ombrix/driver/sys/types.hpp"
#include "ombrix/result.hpp"
#include "ombrix/status_error.hpp"
#include "ombrix/runtime/sys/sys.hpp"

namespace ombrix::runtime::result {

using sys::cudaError_t;

// One non-success runtime status.
class RuntimeError : public StatusError<RuntimeError, cudaError_t> {
 public:
  using StatusError::StatusError;

  // The runtime's enumerator name for the status (cudaGetErrorName), borrowed from the library.
  const char* error_name() const;
  // The runtime's description of the status (cudaGetErrorString), borrowed from the library.
  const char* error_string() const;

  // RuntimeError(cudaErrorName, "description"): the name from our own table of the 12.6
  // runtime's enumerators (the number for a code outside it), the description asked from
  // the library when the text is made, quoted and escaped. Display and debug forms agree.
  std::string to_string() const;
};

template <class T>
using RuntimeResult = Result<T, RuntimeError>;

inline RuntimeResult<void> check(cudaError_t status) {
  if (status == sys::cudaSuccess) return {};
  return Err{RuntimeError(status)};
}

// `text` in double quotes with quotes, backslashes and control characters escaped.
std::string quoted(const char* text);

using sys::cudaDeviceAttr;
using sys::cudaDeviceProp;
using sys::cudaExternalMemory_t;
using sys::cudaFuncAttribute;
using sys::cudaFuncAttributes;
using sys::cudaFuncCache;
using sys::cudaFunction_t;

namespace version {
RuntimeResult<int> get();
RuntimeResult<int> get_driver_version();
}  // namespace version

namespace device {
RuntimeResult<void> set(int ordinal);
RuntimeResult<int> get();
RuntimeResult<cudaDeviceProp> get_device_prop(int ordinal);
RuntimeResult<int> get_count();
// One figure of cudaMemGetInfo; the other goes to a scratch slot, never a null address.
RuntimeResult<std::size_t> total_mem();
RuntimeResult<std::size_t> free_mem();
RuntimeResult<int> get_attribute(int ordinal, cudaDeviceAttr attr);
RuntimeResult<void> reset();
}  // namespace device

namespace function {
RuntimeResult<void> set_function_attribute(const void* func, cudaFuncAttribute attr, int value);
RuntimeResult<cudaFuncAttributes> get_function_attributes(const void* func);
RuntimeResult<cudaFunction_t> get_function_by_symbol(const void* symbol);
RuntimeResult<void> set_function_cache_config(const void* func, cudaFuncCache config);
}  // namespace function

namespace occupancy {
RuntimeResult<std::size_t> available_dynamic_shared_mem_per_block(const void* func,
                                                                  int num_blocks, int block_size);
RuntimeResult<int> max_active_block_per_multiprocessor(const void* func, int block_size,
                                                       std::size_t dynamic_smem_size);
RuntimeResult<int> max_active_block_per_multiprocessor_with_flags(const void* func,
                                                                  int block_size,
                                                                  std::size_t dynamic_smem_size,
                                                                  unsigned flags);
// These two ask the driver (through the driver table): a failure carries the driver's code.
// The result is (minimum grid size, block size).
RuntimeResult<std::pair<int, int>> max_potential_block_size(
    driver::sys::CUfunction func, driver::sys::CUoccupancyB2DSize block_size_to_dynamic_smem,
    std::size_t dynamic_smem_size, int block_size_limit);
RuntimeResult<std::pair<int, int>> max_potential_block_size_with_flags(
    driver::sys::CUfunction func, driver::sys::CUoccupancyB2DSize block_size_to_dynamic_smem,
    std::size_t dynamic_smem_size, int block_size_limit, unsigned flags);
}  // namespace occupancy

namespace stream {
// A stream only on success: a failing creation never hands out a handle.
RuntimeResult<cudaStream_t> create(unsigned flags);
RuntimeResult<void> synchronize(cudaStream_t stream);
RuntimeResult<void> destroy(cudaStream_t stream);
RuntimeResult<void> wait_event(cudaStream_t stream, cudaEvent_t event, unsigned flags);
}  // namespace stream

RuntimeResult<std::uint64_t> malloc_async(cudaStream_t stream, std::size_t bytes);
RuntimeResult<std::uint64_t> malloc_sync(std::size_t bytes);
RuntimeResult<void> free_async(std::uint64_t dptr, cudaStream_t stream);
RuntimeResult<void> free_sync(std::uint64_t dptr);
RuntimeResult<void> memset_d8_async(std::uint64_t dptr, unsigned char value, std::size_t count,
                                    cudaStream_t stream);
RuntimeResult<void> memset_d8_sync(std::uint64_t dptr, unsigned char value, std::size_t count);
RuntimeResult<void> memcpy_dtod_async(std::uint64_t dst, std::uint64_t src, std::size_t bytes,
                                      cudaStream_t stream);
RuntimeResult<void> memcpy_dtod_sync(std::uint64_t dst, std::uint64_t src, std::size_t bytes);
// (free bytes, total bytes)
RuntimeResult<std::pair<std::size_t, std::size_t>> get_mem_info();
inline RuntimeResult<std::pair<std::size_t, std::size_t>> mem_get_info() { return get_mem_info(); }

namespace event {
RuntimeResult<cudaEvent_t> create(unsigned flags);
RuntimeResult<void> record(cudaEvent_t event, cudaStream_t stream);
RuntimeResult<float> elapsed(cudaEvent_t start, cudaEvent_t end);
RuntimeResult<void> destroy(cudaEvent_t event);
}  // namespace event

namespace external_memory {
// The descriptors these build, every byte set: the import one with handle type 1 (opaque
// file descriptor), the descriptor, the size and flags 0; the mapping one with the offset,
// the size and flags 0.
sys::cudaExternalMemoryHandleDesc opaque_fd_descriptor(int fd, std::uint64_t size);
sys::cudaExternalMemoryBufferDesc buffer_descriptor(std::uint64_t offset, std::uint64_t size);

RuntimeResult<cudaExternalMemory_t> import_external_memory_opaque_fd(int fd, std::uint64_t size);
RuntimeResult<void> destroy_external_memory(cudaExternalMemory_t memory);
RuntimeResult<std::uint64_t> get_mapped_buffer(cudaExternalMemory_t memory, std::uint64_t offset,
                                               std::uint64_t size);
}  // namespace external_memory

}  // namespace ombrix::runtime::result
