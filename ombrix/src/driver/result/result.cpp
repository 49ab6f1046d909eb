/*
 * Turns driver calls into results: an operation hands the status to `check`, and an out value
 * reaches the caller only after success. Errors are rendered by taking the name from a local
 * sorted table, asking the driver for the description and quoting it. One code of the layer's own
 * gets its name and description without a driver call. Device names go from a fixed buffer through
 * UTF-8 repair into a string. Handles and addresses are returned raw, so the caller must release
 * them.
 */
#include "ombrix/driver/result/result.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ombrix/driver/sys/sys.hpp"
#include "ombrix/lib.hpp"

namespace ombrix::driver::result {

namespace drv = ::ombrix::driver::sys::loaded;
using namespace ::ombrix::driver::sys;

namespace {
constexpr const char* kOutOfFuelName = "NUVO_ERROR_OUT_OF_FUEL";
constexpr const char* kOutOfFuelText = "ran out of fuel";
// Stands in when the driver gives no description, so that printing an error does not fail itself.
constexpr const char* kNoDescription = "<Failure when calling cuGetErrorString()>";

struct StatusName {
  std::uint32_t code;
  const char* name;
};
// Each list entry expands to its code and the name turned into a string literal, so the two cannot
// drift apart.
constexpr StatusName kStatusNames[] = {
#define OMBRIX_CU_STATUS(code, name) {code, #name},
#include "ombrix/driver/result/status_names.inc"
#undef OMBRIX_CU_STATUS
};
// Demands strictly rising codes, so a duplicate is refused as well as a wrong order. It runs at
// compile time, and a misplaced entry stops the build.
constexpr bool sorted_by_code() {
  // Starts at 1 because each entry is compared with the one before it.
  for (std::size_t i = 1; i < std::size(kStatusNames); ++i)
    if (kStatusNames[i - 1].code >= kStatusNames[i].code) return false;
  return true;
}
static_assert(sorted_by_code(), "the status table is searched by bisection");
}  // namespace

// Needs no driver call, so a name is available even when the driver cannot be reached. The pointer
// refers to a string literal and stays valid.
const char* status_name(std::uint32_t code) noexcept {
  const auto* end = std::end(kStatusNames);
  const auto* it = std::lower_bound(std::begin(kStatusNames), end, code,
                                    [](const StatusName& s, std::uint32_t c) { return s.code < c; });
  // The search stops at the first code not below the one wanted, so equality must still be tested:
  // in a table holding 1 and 4, a lookup of 3 lands on 4 and gives null.
  return it != end && it->code == code ? it->name : nullptr;
}

Result<const char*, DriverError> DriverError::error_name() const {
  // This code is not the driver's own, so it is answered before the driver is asked.
  if (code_ == kOutOfFuel) return kOutOfFuelName;
  const char* text = nullptr;
  // A failed lookup returns the status of the lookup, not the code being looked up.
  if (CUresult st = drv::cuGetErrorName(code_, &text); st != CUDA_SUCCESS) return Err{DriverError(st)};
  return text;
}

Result<const char*, DriverError> DriverError::error_string() const {
  if (code_ == kOutOfFuel) return kOutOfFuelText;
  const char* text = nullptr;
  if (CUresult st = drv::cuGetErrorString(code_, &text); st != CUDA_SUCCESS) return Err{DriverError(st)};
  return text;
}

// Escapes the text so it stays on one line with unambiguous quotes. Bytes from 0x80 up pass
// unchanged, which keeps UTF-8 text readable.
std::string quoted(std::string_view text) {
  std::string out;
  // Room for the text and both quotes; escapes can still make the string grow.
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char ch : text) {
    // Plain char may be signed, in which case a byte such as 0xc3 would be negative and pass for a
    // control character below 0x20.
    const auto u = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (u < 0x20 || u == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", u);
          out += buf;
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

// Name and description come from different sources, so either can be absent alone. An unknown code
// 12345 without a description still prints its number and the placeholder.
std::string DriverError::to_string() const {
  std::string out = "DriverError(";
  if (const char* name = status_name(code_)) {
    out += name;
  } else {
    out += std::to_string(static_cast<std::uint32_t>(code_));  // a code we do not know
  }
  out += ", ";
  auto description = error_string();
  // Covers both a failed lookup and a successful one that left the pointer null.
  const char* text = description.ok() ? *description : nullptr;
  out += quoted(text ? text : kNoDescription);
  out += ')';
  return out;
}

namespace {
// Length of the valid UTF-8 sequence at s[i..n), or 0 if the bytes there do not start
// one; `bad` receives the length of the maximal invalid prefix to replace (at least 1).
std::size_t utf8_sequence(const unsigned char* s, std::size_t i, std::size_t n, std::size_t& bad) {
  const unsigned char b0 = s[i];
  bad = 1;
  // ASCII stands alone and needs no further check.
  if (b0 < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xbf;  // allowed range of the second byte
  // 0xc0 and 0xc1 are left out because they could only begin overlong forms of ASCII; they fall
  // through to the invalid branch.
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3;
    // A lower second byte would encode a value below U+0800, which belongs in two bytes.
    if (b0 == 0xe0) lo = 0xa0;
    // Shuts out the surrogates U+D800 to U+DFFF.
    if (b0 == 0xed) hi = 0x9f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4;
    // A lower second byte would encode a value below U+10000, which belongs in three bytes.
    if (b0 == 0xf0) lo = 0x90;
    // Keeps the value at or below U+10FFFF.
    if (b0 == 0xf4) hi = 0x8f;
  } else {
    // A stray continuation byte or an impossible lead byte; `bad` is still 1, so only this byte is
    // replaced.
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    // The sequence is cut off by the end. For E2 82 at the end `bad` is already 2, so both bytes
    // become one replacement character.
    if (i + k >= n) return 0;
    const unsigned char b = s[i + k];
    // Only the second byte has a range that depends on the lead; later ones accept any
    // continuation byte.
    const bool fits = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xbf);
    if (!fits) return 0;
    bad = k + 1;  // a truncated but so far valid prefix is one maximal subpart
  }
  return len;
}
}  // namespace

// Converts the bytes before the first null and ignores the rest. A buffer without a null stops the
// program through panic, since its end cannot be known.
std::string device_name_from_bytes(std::span<const char> bytes) {
  const auto* nul = static_cast<const char*>(std::memchr(bytes.data(), 0, bytes.size()));
  if (!nul)
    panic("No null byte was present in the device name: the driver filled all " +
          std::to_string(bytes.size()) + " bytes");
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = static_cast<std::size_t>(nul - bytes.data());
  std::string out;
  out.reserve(n);
  // Has no step of its own: either branch advances by at least 1, so the loop ends.
  for (std::size_t i = 0; i < n;) {
    std::size_t bad = 1;
    if (std::size_t len = utf8_sequence(s, i, n, bad)) {
      out.append(reinterpret_cast<const char*>(s + i), len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";  // U+FFFD
      // The byte that broke the sequence is not skipped: in E2 82 41 two bytes are replaced and 41
      // is then read as "A".
      i += bad;
    }
  }
  return out;
}

// ---- operations: one driver call each -------------------------------------------------

DriverResult<void> init() { return check(drv::cuInit(0)); }

namespace device {
// Ordinals run from 0 to get_count() - 1.
DriverResult<CUdevice> get(int ordinal) {
  CUdevice d = 0;
  if (auto r = check(drv::cuDeviceGet(&d, ordinal)); !r) return Err{r.error()};
  return d;
}
DriverResult<int> get_count() {
  int n = 0;
  if (auto r = check(drv::cuDeviceGetCount(&n)); !r) return Err{r.error()};
  return n;
}
DriverResult<std::uint64_t> total_mem(CUdevice dev) {
  std::size_t bytes = 0;
  if (auto r = check(drv::cuDeviceTotalMem_v2(&bytes, dev)); !r) return Err{r.error()};
  return static_cast<std::uint64_t>(bytes);
}
DriverResult<int> get_attribute(CUdevice dev, CUdevice_attribute attrib) {
  int v = 0;
  if (auto r = check(drv::cuDeviceGetAttribute(&v, attrib, dev)); !r) return Err{r.error()};
  return v;
}
DriverResult<std::string> get_name(CUdevice dev) {
  // Zero-filled, so whatever the driver leaves untouched reads as a terminator.
  std::array<char, 128> buf{};
  if (auto r = check(drv::cuDeviceGetName(buf.data(), static_cast<int>(buf.size()), dev)); !r)
    return Err{r.error()};
  return device_name_from_bytes(buf);
}
DriverResult<CUuuid> get_uuid(CUdevice dev) {
  CUuuid u{};
  if (auto r = check(drv::cuDeviceGetUuid(&u, dev)); !r) return Err{r.error()};
  return u;
}
}  // namespace device

namespace function {
DriverResult<void> set_function_attribute(CUfunction f, CUfunction_attribute attribute, int value) {
  return check(drv::cuFuncSetAttribute(f, attribute, value));
}
DriverResult<void> set_function_cache_config(CUfunction f, CUfunc_cache config) {
  return check(drv::cuFuncSetCacheConfig(f, config));
}
}  // namespace function

namespace occupancy {
DriverResult<std::uint64_t> available_dynamic_shared_mem_per_block(CUfunction f, int num_blocks,
                                                                   int block_size) {
  std::size_t bytes = 0;
  if (auto r = check(drv::cuOccupancyAvailableDynamicSMemPerBlock(&bytes, f, num_blocks, block_size)); !r)
    return Err{r.error()};
  return static_cast<std::uint64_t>(bytes);
}
DriverResult<int> max_active_block_per_multiprocessor(CUfunction f, int block_size,
                                                      std::uint64_t dynamic_smem_size) {
  int n = 0;
  if (auto r = check(drv::cuOccupancyMaxActiveBlocksPerMultiprocessor(&n, f, block_size, dynamic_smem_size)); !r)
    return Err{r.error()};
  return n;
}
// Passing flags of 0 asks for the default behaviour, the same as the variant without flags.
DriverResult<int> max_active_block_per_multiprocessor_with_flags(CUfunction f, int block_size,
                                                                 std::uint64_t dynamic_smem_size,
                                                                 unsigned flags) {
  int n = 0;
  if (auto r = check(drv::cuOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(
          &n, f, block_size, dynamic_smem_size, flags));
      !r)
    return Err{r.error()};
  return n;
}
// Returns the smallest grid size first and the block size second. With a callback in `b2d` the
// driver asks it for the shared memory of each block size it considers; with null it uses
// `dynamic_smem_size`.
DriverResult<std::pair<int, int>> max_potential_block_size(CUfunction f, CUoccupancyB2DSize b2d,
                                                           std::uint64_t dynamic_smem_size,
                                                           int block_size_limit) {
  int min_grid = 0, block = 0;
  if (auto r = check(drv::cuOccupancyMaxPotentialBlockSize(&min_grid, &block, f, b2d,
                                                           dynamic_smem_size, block_size_limit));
      !r)
    return Err{r.error()};
  return std::pair{min_grid, block};
}
DriverResult<std::pair<int, int>> max_potential_block_size_with_flags(
    CUfunction f, CUoccupancyB2DSize b2d, std::uint64_t dynamic_smem_size, int block_size_limit,
    unsigned flags) {
  int min_grid = 0, block = 0;
  if (auto r = check(drv::cuOccupancyMaxPotentialBlockSizeWithFlags(
          &min_grid, &block, f, b2d, dynamic_smem_size, block_size_limit, flags));
      !r)
    return Err{r.error()};
  return std::pair{min_grid, block};
}
}  // namespace occupancy

namespace primary_ctx {
// The driver counts these references, so each successful retain needs one release. Retaining does
// not make the context current; that takes ctx::set_current.
DriverResult<CUcontext> retain(CUdevice dev) {
  CUcontext c = nullptr;
  if (auto r = check(drv::cuDevicePrimaryCtxRetain(&c, dev)); !r) return Err{r.error()};
  return c;
}
DriverResult<void> release(CUdevice dev) { return check(drv::cuDevicePrimaryCtxRelease_v2(dev)); }
}  // namespace primary_ctx

namespace ctx {
DriverResult<void> set_current(CUcontext c) { return check(drv::cuCtxSetCurrent(c)); }
// Having no current context is not an error: the driver succeeds with a null handle, which becomes
// an empty optional.
DriverResult<std::optional<CUcontext>> get_current() {
  CUcontext c = nullptr;
  if (auto r = check(drv::cuCtxGetCurrent(&c)); !r) return Err{r.error()};
  return c ? std::optional<CUcontext>(c) : std::nullopt;
}
DriverResult<void> set_flags(unsigned flags) { return check(drv::cuCtxSetFlags(flags)); }
// Blocks until the work of the current context is finished, so the right context must be current
// first.
DriverResult<void> synchronize() { return check(drv::cuCtxSynchronize()); }
}  // namespace ctx

namespace stream {
DriverResult<CUstream> create(StreamKind kind) {
  CUstream s = nullptr;
  if (auto r = check(drv::cuStreamCreate(&s, static_cast<unsigned>(kind))); !r) return Err{r.error()};
  return s;
}
DriverResult<void> synchronize(CUstream s) { return check(drv::cuStreamSynchronize(s)); }
DriverResult<void> destroy(CUstream s) { return check(drv::cuStreamDestroy_v2(s)); }
// Makes later work in the stream wait for the event; the calling thread does not block.
DriverResult<void> wait_event(CUstream s, CUevent e, unsigned flags) {
  return check(drv::cuStreamWaitEvent(s, e, flags));
}
DriverResult<void> attach_mem_async(CUstream s, CUdeviceptr dptr, std::size_t length, unsigned flags) {
  return check(drv::cuStreamAttachMemAsync(s, dptr, length, flags));
}
// The function runs on the host after the work queued before it, so `user_data` must live until
// then and not merely until this call returns.
DriverResult<void> launch_host_function(CUstream s, CUhostFn fn, void* user_data) {
  return check(drv::cuLaunchHostFunc(s, fn, user_data));
}
DriverResult<void> begin_capture(CUstream s, CUstreamCaptureMode mode) {
  return check(drv::cuStreamBeginCapture_v2(s, mode));
}
// On success the caller owns the captured graph and releases it with graph::destroy.
DriverResult<CUgraph> end_capture(CUstream s) {
  CUgraph g = nullptr;
  if (auto r = check(drv::cuStreamEndCapture(s, &g)); !r) return Err{r.error()};
  return g;
}
DriverResult<CUstreamCaptureStatus> is_capturing(CUstream s) {
  CUstreamCaptureStatus st{};
  if (auto r = check(drv::cuStreamIsCapturing(s, &st)); !r) return Err{r.error()};
  return st;
}
}  // namespace stream

// The address comes back at once, but the allocation takes its place in the stream's order: other
// streams must synchronise with it before using the memory.
DriverResult<CUdeviceptr> malloc_async(CUstream s, std::size_t bytes) {
  CUdeviceptr p = 0;
  if (auto r = check(drv::cuMemAllocAsync(&p, bytes, s)); !r) return Err{r.error()};
  return p;
}
// Takes no stream and uses the current context. The driver rejects a size of 0.
DriverResult<CUdeviceptr> malloc_sync(std::size_t bytes) {
  CUdeviceptr p = 0;
  if (auto r = check(drv::cuMemAlloc_v2(&p, bytes)); !r) return Err{r.error()};
  return p;
}
DriverResult<CUdeviceptr> malloc_managed(std::size_t bytes, unsigned flags) {
  CUdeviceptr p = 0;
  if (auto r = check(drv::cuMemAllocManaged(&p, bytes, flags)); !r) return Err{r.error()};
  return p;
}
DriverResult<void*> malloc_host(std::size_t bytes, unsigned flags) {
  void* p = nullptr;
  if (auto r = check(drv::cuMemHostAlloc(&p, bytes, flags)); !r) return Err{r.error()};
  return p;
}
DriverResult<void> free_host(void* p) { return check(drv::cuMemFreeHost(p)); }
// The two location arguments are joined into the record the driver expects; for a host location
// the id is ignored.
DriverResult<void> mem_advise(CUdeviceptr dptr, std::size_t bytes, CUmem_advise advice,
                              CUmemLocationType location_type, int location_id) {
  return check(drv::cuMemAdvise_v2(dptr, bytes, advice, CUmemLocation{location_type, location_id}));
}
DriverResult<void> mem_prefetch_async(CUdeviceptr dptr, std::size_t bytes,
                                      CUmemLocationType location_type, int location_id, CUstream s) {
  // The literal 0 is the driver's flags argument, which is reserved.
  return check(drv::cuMemPrefetchAsync_v2(dptr, bytes, CUmemLocation{location_type, location_id}, 0, s));
}
// The memory is released in stream order, so work queued earlier in `s` may still use it.
DriverResult<void> free_async(CUdeviceptr dptr, CUstream s) { return check(drv::cuMemFreeAsync(dptr, s)); }
DriverResult<void> memory_free(CUdeviceptr dptr) { return check(drv::cuMemFree_v2(dptr)); }
// Writes single bytes, so the count equals the size: 256 floats need 1024.
DriverResult<void> memset_d8_async(CUdeviceptr dptr, unsigned char value, std::size_t count, CUstream s) {
  return check(drv::cuMemsetD8Async(dptr, value, count, s));
}
DriverResult<void> memset_d8_sync(CUdeviceptr dptr, unsigned char value, std::size_t count) {
  return check(drv::cuMemsetD8_v2(dptr, value, count));
}
DriverResult<void> memcpy_dtod_async(CUdeviceptr dst, CUdeviceptr src, std::size_t bytes, CUstream s) {
  return check(drv::cuMemcpyDtoDAsync_v2(dst, src, bytes, s));
}
DriverResult<void> memcpy_dtod_sync(CUdeviceptr dst, CUdeviceptr src, std::size_t bytes) {
  return check(drv::cuMemcpyDtoD_v2(dst, src, bytes));
}
// Returning does not mean the copy is done: `src` must stay valid and unchanged until the stream
// has passed it.
DriverResult<void> memcpy_htod_async(CUdeviceptr dst, const void* src, std::size_t bytes, CUstream s) {
  return check(drv::cuMemcpyHtoDAsync_v2(dst, src, bytes, s));
}
// The data in `dst` may be read only after the stream has been synchronised.
DriverResult<void> memcpy_dtoh_async(void* dst, CUdeviceptr src, std::size_t bytes, CUstream s) {
  return check(drv::cuMemcpyDtoHAsync_v2(dst, src, bytes, s));
}
// Free bytes come first and total bytes second; both have the same type, so swapping them would
// still compile.
DriverResult<std::pair<std::size_t, std::size_t>> mem_get_info() {
  std::size_t free_bytes = 0, total = 0;
  if (auto r = check(drv::cuMemGetInfo_v2(&free_bytes, &total)); !r) return Err{r.error()};
  return std::pair{free_bytes, total};
}

namespace module {
DriverResult<CUmodule> load(const std::string& file_name) {
  CUmodule m = nullptr;
  if (auto r = check(drv::cuModuleLoad(&m, file_name.c_str())); !r) return Err{r.error()};
  return m;
}
// Takes no length: the driver finds the end from the image itself, so PTX text must be
// null-terminated.
DriverResult<CUmodule> load_data(const void* image) {
  CUmodule m = nullptr;
  if (auto r = check(drv::cuModuleLoadData(&m, image)); !r) return Err{r.error()};
  return m;
}
// The function belongs to the module and becomes invalid when the module is unloaded.
DriverResult<CUfunction> get_function(CUmodule m, const std::string& name) {
  CUfunction f = nullptr;
  if (auto r = check(drv::cuModuleGetFunction(&f, m, name.c_str())); !r) return Err{r.error()};
  return f;
}
DriverResult<void> unload(CUmodule m) { return check(drv::cuModuleUnload(m)); }
}  // namespace module

namespace event {
DriverResult<CUevent> create(unsigned flags) {
  CUevent e = nullptr;
  if (auto r = check(drv::cuEventCreate(&e, flags)); !r) return Err{r.error()};
  return e;
}
DriverResult<void> record(CUevent e, CUstream s) { return check(drv::cuEventRecord(e, s)); }
// Milliseconds between two recorded events. Both must have completed, otherwise the driver reports
// an error instead of a time.
DriverResult<float> elapsed(CUevent start, CUevent end) {
  float ms = 0.0f;
  if (auto r = check(drv::cuEventElapsedTime(&ms, start, end)); !r) return Err{r.error()};
  return ms;
}
// Does not wait. An event still pending comes back as the error CUDA_ERROR_NOT_READY, which
// callers must tell apart from a real failure.
DriverResult<void> query(CUevent e) { return check(drv::cuEventQuery(e)); }
DriverResult<void> synchronize(CUevent e) { return check(drv::cuEventSynchronize(e)); }
DriverResult<void> destroy(CUevent e) { return check(drv::cuEventDestroy_v2(e)); }
}  // namespace event

namespace external_memory {
// After a successful import the driver owns the descriptor and the caller must not close or reuse
// it; after a failure it remains the caller's.
DriverResult<CUexternalMemory> import_external_memory_opaque_fd(int fd, std::uint64_t size) {
  // Value initialisation also clears the reserved fields, which the driver requires to be zero.
  CUDA_EXTERNAL_MEMORY_HANDLE_DESC desc{};
  desc.type = 1;  // opaque file descriptor
  desc.handle.fd = fd;
  desc.size = size;
  desc.flags = 0;
  CUexternalMemory m = nullptr;
  if (auto r = check(drv::cuImportExternalMemory(&m, &desc)); !r) return Err{r.error()};
  return m;
}
DriverResult<void> destroy_external_memory(CUexternalMemory m) {
  return check(drv::cuDestroyExternalMemory(m));
}
// The mapped address is a separate resource: it is released with memory_free, apart from the
// external memory object itself.
DriverResult<CUdeviceptr> get_mapped_buffer(CUexternalMemory m, std::uint64_t offset, std::uint64_t size) {
  CUDA_EXTERNAL_MEMORY_BUFFER_DESC desc{};
  desc.offset = offset;
  desc.size = size;
  desc.flags = 0;
  CUdeviceptr p = 0;
  if (auto r = check(drv::cuExternalMemoryGetMappedBuffer(&p, m, &desc)); !r) return Err{r.error()};
  return p;
}
}  // namespace external_memory

namespace graph {
// Makes an executable snapshot of the graph. The two have separate lifetimes: exec_destroy
// releases the snapshot and destroy the graph.
DriverResult<CUgraphExec> instantiate(CUgraph g, unsigned long long flags) {
  CUgraphExec e = nullptr;
  if (auto r = check(drv::cuGraphInstantiateWithFlags(&e, g, flags)); !r) return Err{r.error()};
  return e;
}
DriverResult<void> exec_destroy(CUgraphExec g) { return check(drv::cuGraphExecDestroy(g)); }
DriverResult<void> destroy(CUgraph g) { return check(drv::cuGraphDestroy(g)); }
// Queues the whole graph as work of the stream and does not wait for it to finish.
DriverResult<void> launch(CUgraphExec g, CUstream s) { return check(drv::cuGraphLaunch(g, s)); }
}  // namespace graph

}  // namespace ombrix::driver::result
