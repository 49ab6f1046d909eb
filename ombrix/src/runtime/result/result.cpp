/*
 * Turns CUDA status codes into result values. A typical query goes through the loaded function
 * table with a local output slot, check turns its status into success or a RuntimeError, and the
 * slot is returned only on success. Device memory travels as 64-bit integer addresses, converted
 * to and from pointers at the call boundary, while streams, events and external memory stay raw
 * handles. Nothing is cached here, so a call acts on the runtime's own current device and on the
 * handles passed in. Error text is built on demand from the compiled-in name table and the
 * library's description.
 */
#include "ombrix/runtime/result/result.hpp"

#include <cstdio>
#include <cstring>

#include "ombrix/driver/sys/sys.hpp"

namespace ombrix::runtime::result {

namespace fwd = sys::loaded;

// The records returned by value are the runtime's own layouts (12.x).
static_assert(sizeof(cudaDeviceProp) == 1032);
// The function attributes and the two descriptors below cross to the library by address, so a size
// that drifted would let it read or write past the local variable.
static_assert(sizeof(cudaFuncAttributes) == 144);
static_assert(sizeof(sys::cudaExternalMemoryHandleDesc) == 40);
static_assert(sizeof(sys::cudaExternalMemoryBufferDesc) == 24);

// Asks the loaded library for the name, unlike to_string, which reads the compiled-in table; the
// two can differ for a code that only one of them knows.
const char* RuntimeError::error_name() const { return fwd::cudaGetErrorName(status()); }
const char* RuntimeError::error_string() const { return fwd::cudaGetErrorString(status()); }

// Builds the literal byte by byte. Reading through unsigned char keeps bytes of 0x80 and above
// from turning negative, so they miss the control range and are copied unchanged, which leaves
// UTF-8 sequences intact. A null pointer counts as empty text and gives just the two quotes.
std::string quoted(const char* text) {
  std::string out = "\"";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; ++p) {
    switch (*p) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (*p < 0x20 || *p == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", *p);
          out += buf;
        } else {
          out += static_cast<char>(*p);
        }
    }
  }
  return out + "\"";
}

std::string RuntimeError::to_string() const {
  // Status 2 is in the table and prints as cudaErrorMemoryAllocation; status 10 is not, so name is
  // null and the number is printed instead.
  const char* name = sys::error_name(status());
  return "RuntimeError(" + (name ? std::string(name) : std::to_string(status())) + ", " +
         quoted(error_string()) + ")";
}

namespace version {
RuntimeResult<int> get() {
  int v = 0;
  if (auto r = check(fwd::cudaRuntimeGetVersion(&v)); !r) return Err{r.error()};
  return v;
}
RuntimeResult<int> get_driver_version() {
  int v = 0;
  if (auto r = check(fwd::cudaDriverGetVersion(&v)); !r) return Err{r.error()};
  return v;
}
}  // namespace version

namespace device {
// Selects the device for the calling host thread; calls that take no ordinal, such as total_mem or
// malloc_sync, then act on that device.
RuntimeResult<void> set(int ordinal) { return check(fwd::cudaSetDevice(ordinal)); }
RuntimeResult<int> get() {
  int d = 0;
  if (auto r = check(fwd::cudaGetDevice(&d)); !r) return Err{r.error()};
  return d;
}
RuntimeResult<cudaDeviceProp> get_device_prop(int ordinal) {
  cudaDeviceProp prop;
  // Cleared first so that padding and reserved slots hold zeros instead of leftover stack bytes
  // when the record is copied out.
  std::memset(&prop, 0, sizeof prop);
  if (auto r = check(fwd::cudaGetDeviceProperties_v2(&prop, ordinal)); !r) return Err{r.error()};
  return prop;
}
RuntimeResult<int> get_count() {
  int n = 0;
  if (auto r = check(fwd::cudaGetDeviceCount(&n)); !r) return Err{r.error()};
  return n;
}
// cudaMemGetInfo documents both of its arguments as outputs and nothing says either may be
// null, so the figure not asked for goes to a scratch slot rather than a null address.
RuntimeResult<std::size_t> total_mem() {
  std::size_t free_unused = 0, total = 0;
  if (auto r = check(fwd::cudaMemGetInfo(&free_unused, &total)); !r) return Err{r.error()};
  return total;
}
RuntimeResult<std::size_t> free_mem() {
  std::size_t free = 0, total_unused = 0;
  if (auto r = check(fwd::cudaMemGetInfo(&free, &total_unused)); !r) return Err{r.error()};
  return free;
}
RuntimeResult<int> get_attribute(int ordinal, cudaDeviceAttr attr) {
  int v = 0;
  if (auto r = check(fwd::cudaDeviceGetAttribute(&v, attr, ordinal)); !r) return Err{r.error()};
  return v;
}
// Resetting destroys the current device's allocations and state for this process, so addresses and
// handles obtained earlier must not be used afterwards.
RuntimeResult<void> reset() { return check(fwd::cudaDeviceReset()); }
}  // namespace device

namespace function {
RuntimeResult<void> set_function_attribute(const void* func, cudaFuncAttribute attr, int value) {
  return check(fwd::cudaFuncSetAttribute(func, attr, value));
}
RuntimeResult<cudaFuncAttributes> get_function_attributes(const void* func) {
  cudaFuncAttributes attrs;
  // Covers the reserved slots and the tail padding as well as the named members.
  std::memset(&attrs, 0, sizeof attrs);
  if (auto r = check(fwd::cudaFuncGetAttributes(&attrs, func)); !r) return Err{r.error()};
  return attrs;
}
RuntimeResult<cudaFunction_t> get_function_by_symbol(const void* symbol) {
  cudaFunction_t f = nullptr;
  if (auto r = check(fwd::cudaGetFuncBySymbol(&f, symbol)); !r) return Err{r.error()};
  return f;
}
RuntimeResult<void> set_function_cache_config(const void* func, cudaFuncCache config) {
  return check(fwd::cudaFuncSetCacheConfig(func, config));
}
}  // namespace function

namespace occupancy {
RuntimeResult<std::size_t> available_dynamic_shared_mem_per_block(const void* func,
                                                                  int num_blocks, int block_size) {
  std::size_t bytes = 0;
  if (auto r = check(fwd::cudaOccupancyAvailableDynamicSMemPerBlock(&bytes, func, num_blocks,
                                                                     block_size));
      !r)
    return Err{r.error()};
  return bytes;
}
RuntimeResult<int> max_active_block_per_multiprocessor(const void* func, int block_size,
                                                       std::size_t dynamic_smem_size) {
  int blocks = 0;
  if (auto r = check(fwd::cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, func, block_size,
                                                                         dynamic_smem_size));
      !r)
    return Err{r.error()};
  return blocks;
}
RuntimeResult<int> max_active_block_per_multiprocessor_with_flags(const void* func,
                                                                  int block_size,
                                                                  std::size_t dynamic_smem_size,
                                                                  unsigned flags) {
  int blocks = 0;
  if (auto r = check(fwd::cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(
          &blocks, func, block_size, dynamic_smem_size, flags));
      !r)
    return Err{r.error()};
  return blocks;
}
RuntimeResult<std::pair<int, int>> max_potential_block_size(
    driver::sys::CUfunction func, driver::sys::CUoccupancyB2DSize block_size_to_dynamic_smem,
    std::size_t dynamic_smem_size, int block_size_limit) {
  int min_grid = 0;
  int block = 0;
  const auto status = driver::sys::loaded::cuOccupancyMaxPotentialBlockSize(
      &min_grid, &block, func, block_size_to_dynamic_smem, dynamic_smem_size, block_size_limit);
  // The status comes from the driver's enumeration. Success is 0 in both interfaces, so check
  // still works after the cast, and a failing number is kept as it is; to_string names it through
  // the runtime table or prints the number.
  if (auto r = check(static_cast<cudaError_t>(status)); !r) return Err{r.error()};
  return std::pair{min_grid, block};
}
RuntimeResult<std::pair<int, int>> max_potential_block_size_with_flags(
    driver::sys::CUfunction func, driver::sys::CUoccupancyB2DSize block_size_to_dynamic_smem,
    std::size_t dynamic_smem_size, int block_size_limit, unsigned flags) {
  int min_grid = 0;
  int block = 0;
  const auto status = driver::sys::loaded::cuOccupancyMaxPotentialBlockSizeWithFlags(
      &min_grid, &block, func, block_size_to_dynamic_smem, dynamic_smem_size, block_size_limit,
      flags);
  if (auto r = check(static_cast<cudaError_t>(status)); !r) return Err{r.error()};
  return std::pair{min_grid, block};
}
}  // namespace occupancy

namespace stream {
RuntimeResult<cudaStream_t> create(unsigned flags) {
  cudaStream_t s = nullptr;
  if (auto r = check(fwd::cudaStreamCreateWithFlags(&s, flags)); !r) return Err{r.error()};
  return s;
}
RuntimeResult<void> synchronize(cudaStream_t stream) {
  return check(fwd::cudaStreamSynchronize(stream));
}
RuntimeResult<void> destroy(cudaStream_t stream) { return check(fwd::cudaStreamDestroy(stream)); }
RuntimeResult<void> wait_event(cudaStream_t stream, cudaEvent_t event, unsigned flags) {
  return check(fwd::cudaStreamWaitEvent(stream, event, flags));
}
}  // namespace stream

namespace {
// Goes through uintptr_t, the integer type defined for pointer round trips; with 64-bit pointers
// no address bits are lost in either direction.
void* as_ptr(std::uint64_t address) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)); }
std::uint64_t as_address(const void* p) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p)); }
}  // namespace

// The stream comes first here but last in the runtime call. The address is ordered with that
// stream's work, so use on another stream needs synchronization first.
RuntimeResult<std::uint64_t> malloc_async(cudaStream_t stream, std::size_t bytes) {
  void* p = nullptr;
  if (auto r = check(fwd::cudaMallocAsync(&p, bytes, stream)); !r) return Err{r.error()};
  return as_address(p);
}
RuntimeResult<std::uint64_t> malloc_sync(std::size_t bytes) {
  void* p = nullptr;
  if (auto r = check(fwd::cudaMalloc(&p, bytes)); !r) return Err{r.error()};
  return as_address(p);
}
RuntimeResult<void> free_async(std::uint64_t dptr, cudaStream_t stream) {
  return check(fwd::cudaFreeAsync(as_ptr(dptr), stream));
}
RuntimeResult<void> free_sync(std::uint64_t dptr) { return check(fwd::cudaFree(as_ptr(dptr))); }
RuntimeResult<void> memset_d8_async(std::uint64_t dptr, unsigned char value, std::size_t count,
                                    cudaStream_t stream) {
  // The runtime takes the fill value as an int but sets bytes; widening from unsigned char keeps
  // it within 0 to 255, and count is a number of bytes.
  return check(fwd::cudaMemsetAsync(as_ptr(dptr), static_cast<int>(value), count, stream));
}
RuntimeResult<void> memset_d8_sync(std::uint64_t dptr, unsigned char value, std::size_t count) {
  return check(fwd::cudaMemset(as_ptr(dptr), static_cast<int>(value), count));
}
RuntimeResult<void> memcpy_dtod_async(std::uint64_t dst, std::uint64_t src, std::size_t bytes,
                                      cudaStream_t stream) {
  // The direction is fixed, so both addresses must be device memory; host copies cannot be
  // expressed through this function.
  return check(fwd::cudaMemcpyAsync(as_ptr(dst), as_ptr(src), bytes, sys::cudaMemcpyDeviceToDevice,
                                    stream));
}
RuntimeResult<void> memcpy_dtod_sync(std::uint64_t dst, std::uint64_t src, std::size_t bytes) {
  return check(fwd::cudaMemcpy(as_ptr(dst), as_ptr(src), bytes, sys::cudaMemcpyDeviceToDevice));
}
RuntimeResult<std::pair<std::size_t, std::size_t>> get_mem_info() {
  std::size_t free = 0;
  std::size_t total = 0;
  if (auto r = check(fwd::cudaMemGetInfo(&free, &total)); !r) return Err{r.error()};
  return std::pair{free, total};
}

namespace event {
RuntimeResult<cudaEvent_t> create(unsigned flags) {
  cudaEvent_t e = nullptr;
  if (auto r = check(fwd::cudaEventCreateWithFlags(&e, flags)); !r) return Err{r.error()};
  return e;
}
RuntimeResult<void> record(cudaEvent_t event, cudaStream_t stream) {
  return check(fwd::cudaEventRecord(event, stream));
}
// The figure is in milliseconds. Both events must have been recorded and completed first; one
// still pending gives cudaErrorNotReady (600) as an ordinary error result.
RuntimeResult<float> elapsed(cudaEvent_t start, cudaEvent_t end) {
  float ms = 0.0f;
  if (auto r = check(fwd::cudaEventElapsedTime(&ms, start, end)); !r) return Err{r.error()};
  return ms;
}
RuntimeResult<void> destroy(cudaEvent_t event) { return check(fwd::cudaEventDestroy(event)); }
}  // namespace event

namespace external_memory {
sys::cudaExternalMemoryHandleDesc opaque_fd_descriptor(int fd, std::uint64_t size) {
  sys::cudaExternalMemoryHandleDesc d;
  std::memset(&d, 0, sizeof d);  // padding and the union's unused bytes too
  d.type = sys::cudaExternalMemoryHandleTypeOpaqueFd;
  // The handle type set above tells the library to read this union member, so the two must change
  // together.
  d.handle.fd = fd;
  d.size = size;
  d.flags = 0;
  return d;
}
sys::cudaExternalMemoryBufferDesc buffer_descriptor(std::uint64_t offset, std::uint64_t size) {
  sys::cudaExternalMemoryBufferDesc d;
  std::memset(&d, 0, sizeof d);
  d.offset = offset;
  d.size = size;
  d.flags = 0;
  return d;
}
// The descriptor record is needed only during the call. After a successful import the file
// descriptor belongs to CUDA, so the caller must not close it or use it again; after a failure it
// is still the caller's.
RuntimeResult<cudaExternalMemory_t> import_external_memory_opaque_fd(int fd, std::uint64_t size) {
  const sys::cudaExternalMemoryHandleDesc desc = opaque_fd_descriptor(fd, size);
  cudaExternalMemory_t m = nullptr;
  if (auto r = check(fwd::cudaImportExternalMemory(&m, &desc)); !r) return Err{r.error()};
  return m;
}
RuntimeResult<void> destroy_external_memory(cudaExternalMemory_t memory) {
  return check(fwd::cudaDestroyExternalMemory(memory));
}
// The range from offset to offset plus size must lie within the imported object. The address is
// released with free_sync, and that must happen before destroy_external_memory is called on the
// same object.
RuntimeResult<std::uint64_t> get_mapped_buffer(cudaExternalMemory_t memory, std::uint64_t offset,
                                               std::uint64_t size) {
  const sys::cudaExternalMemoryBufferDesc desc = buffer_descriptor(offset, size);
  void* p = nullptr;
  if (auto r = check(fwd::cudaExternalMemoryGetMappedBuffer(&p, memory, &desc)); !r)
    return Err{r.error()};
  return as_address(p);
}
}  // namespace external_memory

}  // namespace ombrix::runtime::result
