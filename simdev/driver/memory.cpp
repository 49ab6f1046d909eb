// Device, host and managed memory in host RAM. A device address is the host address of the
// allocation. Every copy, memset and free is checked against the live-allocation registry and
// refused with CUDA_ERROR_INVALID_VALUE instead of touching memory outside an allocation.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "impl.hpp"
#include "state.hpp"

namespace sim {
namespace {

constexpr size_t kAlign = 256;  // cuMemAlloc's documented minimum alignment

// Large allocations are private anonymous mappings of their own, aligned to 2 MiB so that the
// kernel can back them with huge pages: they start as zero pages that the first writer faults
// in (on the pool, in parallel, when a kernel fills them), and a zero memset of their
// page-aligned interior can hand the pages back instead of writing them (see fill_zero).
constexpr size_t kMapped = size_t{2} << 20;
constexpr size_t kHugePage = size_t{2} << 20;

bool is_mapped_size(uint64_t bytes) { return bytes >= kMapped; }

void* raw_alloc(size_t bytes) {
  if (is_mapped_size(bytes)) {
    size_t len = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    if (len < bytes || len > SIZE_MAX - kHugePage) return nullptr;
    void* m = mmap(nullptr, len + kHugePage, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    auto start = reinterpret_cast<uintptr_t>(m);
    uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) munmap(m, aligned - start);
    size_t tail = start + len + kHugePage - (aligned + len);
    if (tail) munmap(reinterpret_cast<void*>(aligned + len), tail);
    madvise(reinterpret_cast<void*>(aligned), len, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
  }
  size_t rounded = (bytes + kAlign - 1) / kAlign * kAlign;
  return std::aligned_alloc(kAlign, rounded);
}

// Releases what raw_alloc(bytes) returned.
void raw_free(void* p, uint64_t bytes) {
  if (is_mapped_size(bytes))
    munmap(p, (bytes + kHugePage - 1) / kHugePage * kHugePage);
  else
    std::free(p);
}

// ---- allocations freed inside a graph ----

// Memory a captured free released: from then on the graph owns it (NVIDIA's graph
// allocations freed in their graph cannot be freed outside it). Every free node of it, in
// the graph and in the executable graphs made from it, shares one owner; the memory stays
// valid for the graph's own nodes and is unregistered and released, once, when the last
// of them goes. Replaying the free does nothing.
std::mutex g_graph_owned_mu;
std::set<CUdeviceptr> g_graph_owned;

bool graph_owned(CUdeviceptr p) {
  std::lock_guard<std::mutex> l(g_graph_owned_mu);
  return g_graph_owned.count(p) != 0;
}

struct GraphOwnedAllocation {
  CUdeviceptr p;
  explicit GraphOwnedAllocation(CUdeviceptr addr) : p(addr) {
    std::lock_guard<std::mutex> l(g_graph_owned_mu);
    g_graph_owned.insert(p);
  }
  ~GraphOwnedAllocation() {
    uint64_t size = 0;
    if (simdev_mem_unregister(p, SIMDEV_MEM_DEVICE, nullptr, &size))
      raw_free(reinterpret_cast<void*>(p), size);
    std::lock_guard<std::mutex> l(g_graph_owned_mu);
    g_graph_owned.erase(p);
  }
  GraphOwnedAllocation(const GraphOwnedAllocation&) = delete;
  GraphOwnedAllocation& operator=(const GraphOwnedAllocation&) = delete;
};

// ---- bulk work on the pool ----

// Ranges from this size on are filled or copied by the pool's threads: one thread cannot keep
// up with page faults and memory bandwidth, and the pool is idle while the stream waits.
constexpr size_t kParallelBytes = size_t{4} << 20;
constexpr size_t kChunkBytes = size_t{1} << 20;

template <class T>
struct FillJob {
  T* p;
  T v;
  size_t n;  // elements
};

template <class T>
void fill_serial(T* p, T v, size_t n) {
  if constexpr (sizeof(T) == 1)
    std::memset(p, v, n);
  else
    for (size_t i = 0; i < n; ++i) p[i] = v;
}

template <class T>
void fill_chunks(void* ctx, uint64_t c0, uint64_t c1) {
  auto* j = static_cast<FillJob<T>*>(ctx);
  constexpr size_t per = kChunkBytes / sizeof(T);
  size_t b = static_cast<size_t>(c0) * per;
  size_t e = std::min(j->n, static_cast<size_t>(c1) * per);
  fill_serial(j->p + b, j->v, e - b);
}

struct CopyJob {
  unsigned char* dst;
  const unsigned char* src;
  size_t n;
};

void copy_chunks(void* ctx, uint64_t c0, uint64_t c1) {
  auto* j = static_cast<CopyJob*>(ctx);
  size_t b = static_cast<size_t>(c0) * kChunkBytes;
  size_t e = std::min(j->n, static_cast<size_t>(c1) * kChunkBytes);
  std::memcpy(j->dst + b, j->src + b, e - b);
}

void copy_bytes(CUdeviceptr dst, CUdeviceptr src, size_t n) {
  auto* d = reinterpret_cast<unsigned char*>(dst);
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  const bool disjoint = dst + n <= src || src + n <= dst;
  if (n < kParallelBytes || !disjoint || simdev_pool_threads() < 2) {
    std::memmove(d, s, n);
    return;
  }
  CopyJob job{d, s, n};
  simdev_parallel_for((n + kChunkBytes - 1) / kChunkBytes, copy_chunks, &job);
}

// A zero fill of a mapped allocation's whole pages discards them: the next access of each
// sees a fresh zero page, exactly what the memset would have left. The rest is written.
// Returns false when the range is not (all) inside a mapped allocation.
bool fill_zero_mapped(CUdeviceptr dst, size_t bytes) {
  uint64_t base = 0, size = 0;
  int kind = 0;
  if (bytes < kParallelBytes || !simdev_mem_find(dst, &base, &size, &kind)) return false;
  if (kind == SIMDEV_MEM_EXTERNAL || !is_mapped_size(size)) return false;  // shared file pages
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  uint64_t first = (dst + page - 1) / page * page;
  uint64_t last = (dst + bytes) / page * page;
  if (last <= first) return false;
  if (madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0) return false;
  std::memset(reinterpret_cast<void*>(dst), 0, first - dst);
  std::memset(reinterpret_cast<void*>(last), 0, dst + bytes - last);
  return true;
}

unsigned alloc_kind(CUdeviceptr* out, size_t bytes, int kind) {
  if (!out || bytes == 0) return kInvalidValue;
  if (kind == SIMDEV_MEM_DEVICE || kind == SIMDEV_MEM_MANAGED) {
    // The device's size; the host's limit (simdev_lower_device_memory_limit) is checked by
    // the registration below, in the same step as it counts the bytes.
    if (bytes > config().memory || device_bytes_in_use() > config().memory - bytes)
      return kOutOfMemory;
  }
  void* p = raw_alloc(bytes);
  if (!p) return kOutOfMemory;
  auto addr = reinterpret_cast<CUdeviceptr>(p);
  if (!simdev_mem_register(addr, bytes, kind)) {
    raw_free(p, bytes);
    return kOutOfMemory;
  }
  *out = addr;
  return kSuccess;
}

// Synchronous operations run after all work of the current context, as the legacy default
// stream orders them, and then in the calling thread.
unsigned sync_prologue() {
  Context* c = nullptr;
  if (unsigned st = need_ctx(&c)) return st;
  if (captures_in_progress().load() > 0) return capture_violation();
  c->synchronize();
  return kSuccess;
}

// Whether an address is known device memory; other addresses are host memory.
bool is_registered(CUdeviceptr p) { return simdev_mem_find(p, nullptr, nullptr, nullptr) != 0; }

template <class T>
unsigned memset_check(CUdeviceptr dst, size_t n) {
  if (n > SIZE_MAX / sizeof(T)) return kInvalidValue;
  if (dst % sizeof(T)) return kInvalidValue;
  if (!dev_range(dst, n * sizeof(T))) return kInvalidValue;
  return kSuccess;
}

template <class T>
void fill(CUdeviceptr dst, T v, size_t n) {
  auto* p = reinterpret_cast<T*>(dst);
  const size_t bytes = n * sizeof(T);
  if (v == T{0} && fill_zero_mapped(dst, bytes)) return;
  if (bytes < kParallelBytes || simdev_pool_threads() < 2) {
    fill_serial(p, v, n);
    return;
  }
  FillJob<T> job{p, v, n};
  constexpr size_t per = kChunkBytes / sizeof(T);
  simdev_parallel_for((n + per - 1) / per, fill_chunks<T>, &job);
}

template <class T>
CUresult memset_sync(CUdeviceptr dst, T v, size_t n) {
  if (unsigned st = sync_prologue()) return R(st);
  if (unsigned st = memset_check<T>(dst, n)) return R(st);
  fill(dst, v, n);
  return R(kSuccess);
}

template <class T>
CUresult memset_async(CUdeviceptr dst, T v, size_t n, CUstream h) {
  Stream* s = nullptr;
  if (unsigned st = resolve_stream(h, &s)) return R(st);
  if (unsigned st = memset_check<T>(dst, n)) return R(st);
  s->enqueue([=] { fill(dst, v, n); }, [=] { return dev_range(dst, n * sizeof(T)); });
  return R(kSuccess);
}

// Range checks of a copy: each side that is device memory (by kind of call, or registered for
// the unified cuMemcpy) must lie inside a live allocation.
enum class Side { Device, Host, Unified };

bool side_ok(CUdeviceptr p, size_t n, Side s) {
  if (n == 0) return true;
  if (s == Side::Device) return dev_range(p, n);
  if (p == 0) return false;
  if (s == Side::Unified && is_registered(p)) return dev_range(p, n);
  return true;
}

CUresult copy_sync(CUdeviceptr dst, Side ds, CUdeviceptr src, Side ss, size_t n) {
  if (unsigned st = sync_prologue()) return R(st);
  if (!side_ok(dst, n, ds) || !side_ok(src, n, ss)) return R(kInvalidValue);
  if (n) copy_bytes(dst, src, n);
  return R(kSuccess);
}

CUresult copy_async(CUdeviceptr dst, Side ds, CUdeviceptr src, Side ss, size_t n, CUstream h) {
  Stream* s = nullptr;
  if (unsigned st = resolve_stream(h, &s)) return R(st);
  if (!side_ok(dst, n, ds) || !side_ok(src, n, ss)) return R(kInvalidValue);
  if (n == 0) return R(kSuccess);
  s->enqueue(
      [=] { copy_bytes(dst, src, n); },
      [=] { return side_ok(dst, n, ds) && side_ok(src, n, ss); });
  // Pageable host memory (not from cuMemHostAlloc): as with the real driver, the call returns
  // only once the host side has been read or written, so the caller may reuse or free it.
  const auto pageable = [n](CUdeviceptr p, Side side) {
    return side == Side::Host && !simdev_mem_check(p, n, 1u << SIMDEV_MEM_HOST);
  };
  if (pageable(dst, ds) || pageable(src, ss)) s->synchronize();
  return R(kSuccess);
}

}  // namespace
}  // namespace sim

namespace sim::impl {

CUresult cuMemAlloc_v2(CUdeviceptr* out, size_t bytes) {
  if (unsigned st = need_ctx(nullptr)) return R(st);
  return R(alloc_kind(out, bytes, SIMDEV_MEM_DEVICE));
}

CUresult cuMemAllocPitch_v2(CUdeviceptr* out, size_t* pitch, size_t width, size_t height,
                            unsigned int elem) {
  if (unsigned st = need_ctx(nullptr)) return R(st);
  if (!pitch || (elem != 4 && elem != 8 && elem != 16) || width == 0 || height == 0)
    return R(kInvalidValue);
  size_t p = (width + 511) / 512 * 512;
  if (unsigned st = alloc_kind(out, p * height, SIMDEV_MEM_DEVICE)) return R(st);
  *pitch = p;
  return R(kSuccess);
}

CUresult cuMemFree_v2(CUdeviceptr p) {
  Context* c = nullptr;
  if (unsigned st = need_ctx(&c)) return R(st);
  if (p == 0) return R(kSuccess);  // freeing null is a no-op, as published
  // Work in flight may still use the allocation: it is freed once the context is idle.
  c->synchronize();
  int kind = 0;
  uint64_t size = 0;
  if (!simdev_mem_find(p, nullptr, nullptr, &kind) ||
      (kind != SIMDEV_MEM_DEVICE && kind != SIMDEV_MEM_MANAGED && kind != SIMDEV_MEM_EXTERNAL))
    return R(kInvalidValue);
  if (graph_owned(p)) return R(kInvalidValue);  // a graph frees it
  if (!simdev_mem_unregister(p, 0, &kind, &size)) return R(kInvalidValue);
  if (kind != SIMDEV_MEM_EXTERNAL) raw_free(reinterpret_cast<void*>(p), size);
  return R(kSuccess);
}

CUresult cuMemAllocAsync(CUdeviceptr* out, size_t bytes, CUstream h) {
  Stream* s = nullptr;
  if (unsigned st = resolve_stream(h, &s)) return R(st);
  if (!config().pools) return R(kNotSupported);
  // The memory exists at once; stream order only matters for its first use, which follows.
  if (unsigned st = alloc_kind(out, bytes, SIMDEV_MEM_DEVICE)) return R(st);
  std::lock_guard<std::mutex> l(s->mu);
  if (s->capture) s->capture->allocations.insert(*out);  // a graph allocation
  return R(kSuccess);
}

CUresult cuMemFreeAsync(CUdeviceptr p, CUstream h) {
  Stream* s = nullptr;
  if (unsigned st = resolve_stream(h, &s)) return R(st);
  if (!config().pools) return R(kNotSupported);
  if (p == 0) return R(kInvalidValue);
  {
    std::lock_guard<std::mutex> l(s->mu);
    if (s->capture) {
      // A captured free must name an allocation of the same capture; any other is refused
      // and ends the capture as invalidated, leaving the memory as it was. The graph then
      // owns what it frees, so no replay frees it again.
      if (s->capture->allocations.erase(p) == 0) {
        s->capture_status = CU_STREAM_CAPTURE_STATUS_INVALIDATED;
        return R(kInvalidValue);
      }
      auto owner = std::make_shared<GraphOwnedAllocation>(p);
      s->capture->nodes.push_back(GraphNode{[owner] {}, {}});
      return R(kSuccess);
    }
  }
  if (graph_owned(p)) return R(kInvalidValue);  // a graph frees it
  // Leaves the registry at once (later calls may not use it) and is released in stream order.
  uint64_t size = 0;
  if (!simdev_mem_unregister(p, SIMDEV_MEM_DEVICE, nullptr, &size)) return R(kInvalidValue);
  s->enqueue([p, size] { raw_free(reinterpret_cast<void*>(p), size); });
  return R(kSuccess);
}

CUresult cuMemAllocManaged(CUdeviceptr* out, size_t bytes, unsigned int flags) {
  if (unsigned st = need_ctx(nullptr)) return R(st);
  if (flags != CU_MEM_ATTACH_GLOBAL && flags != CU_MEM_ATTACH_HOST) return R(kInvalidValue);
  return R(alloc_kind(out, bytes, SIMDEV_MEM_MANAGED));
}

CUresult cuMemHostAlloc(void** out, size_t bytes, unsigned int flags) {
  if (unsigned st = need_ctx(nullptr)) return R(st);
  if (!out || flags > 7) return R(kInvalidValue);
  CUdeviceptr p = 0;
  if (unsigned st = alloc_kind(&p, bytes, SIMDEV_MEM_HOST)) return R(st);
  *out = reinterpret_cast<void*>(p);
  return R(kSuccess);
}

CUresult cuMemAllocHost_v2(void** out, size_t bytes) { return cuMemHostAlloc(out, bytes, 0); }

CUresult cuMemFreeHost(void* p) {
  Context* c = nullptr;
  if (unsigned st = need_ctx(&c)) return R(st);
  c->synchronize();
  uint64_t size = 0;
  if (!p || !simdev_mem_unregister(reinterpret_cast<CUdeviceptr>(p), SIMDEV_MEM_HOST, nullptr,
                                   &size))
    return R(kInvalidValue);
  raw_free(p, size);
  return R(kSuccess);
}

CUresult cuMemHostGetDevicePointer_v2(CUdeviceptr* out, void* p, unsigned int flags) {
  if (unsigned st = need_ctx(nullptr)) return R(st);
  if (!out || flags != 0) return R(kInvalidValue);
  if (!simdev_mem_check(reinterpret_cast<CUdeviceptr>(p), 1, 1u << SIMDEV_MEM_HOST))
    return R(kInvalidValue);
  *out = reinterpret_cast<CUdeviceptr>(p);
  return R(kSuccess);
}

CUresult cuMemGetInfo_v2(size_t* free_bytes, size_t* total) {
  if (unsigned st = need_ctx(nullptr)) return R(st);
  if (!free_bytes || !total) return R(kInvalidValue);
  uint64_t used = device_bytes_in_use();
  *total = config().memory;
  *free_bytes = used >= config().memory ? 0 : config().memory - used;
  return R(kSuccess);
}

CUresult cuMemGetAddressRange_v2(CUdeviceptr* base, size_t* size, CUdeviceptr p) {
  if (unsigned st = need_ctx(nullptr)) return R(st);
  uint64_t b = 0, n = 0;
  if (!simdev_mem_find(p, &b, &n, nullptr)) return R(kNotFound);
  if (base) *base = b;
  if (size) *size = n;
  return R(kSuccess);
}

CUresult cuMemcpy(CUdeviceptr d, CUdeviceptr s, size_t n) {
  return copy_sync(d, Side::Unified, s, Side::Unified, n);
}
CUresult cuMemcpyAsync(CUdeviceptr d, CUdeviceptr s, size_t n, CUstream h) {
  return copy_async(d, Side::Unified, s, Side::Unified, n, h);
}
CUresult cuMemcpyHtoD_v2(CUdeviceptr d, const void* s, size_t n) {
  return copy_sync(d, Side::Device, reinterpret_cast<CUdeviceptr>(s), Side::Host, n);
}
CUresult cuMemcpyHtoDAsync_v2(CUdeviceptr d, const void* s, size_t n, CUstream h) {
  return copy_async(d, Side::Device, reinterpret_cast<CUdeviceptr>(s), Side::Host, n, h);
}
CUresult cuMemcpyDtoH_v2(void* d, CUdeviceptr s, size_t n) {
  return copy_sync(reinterpret_cast<CUdeviceptr>(d), Side::Host, s, Side::Device, n);
}
CUresult cuMemcpyDtoHAsync_v2(void* d, CUdeviceptr s, size_t n, CUstream h) {
  return copy_async(reinterpret_cast<CUdeviceptr>(d), Side::Host, s, Side::Device, n, h);
}
CUresult cuMemcpyDtoD_v2(CUdeviceptr d, CUdeviceptr s, size_t n) {
  return copy_sync(d, Side::Device, s, Side::Device, n);
}
CUresult cuMemcpyDtoDAsync_v2(CUdeviceptr d, CUdeviceptr s, size_t n, CUstream h) {
  return copy_async(d, Side::Device, s, Side::Device, n, h);
}

CUresult cuMemsetD8_v2(CUdeviceptr d, unsigned char v, size_t n) { return memset_sync(d, v, n); }
CUresult cuMemsetD16_v2(CUdeviceptr d, unsigned short v, size_t n) { return memset_sync(d, v, n); }
CUresult cuMemsetD32_v2(CUdeviceptr d, unsigned int v, size_t n) { return memset_sync(d, v, n); }
CUresult cuMemsetD8Async(CUdeviceptr d, unsigned char v, size_t n, CUstream h) {
  return memset_async(d, v, n, h);
}
CUresult cuMemsetD16Async(CUdeviceptr d, unsigned short v, size_t n, CUstream h) {
  return memset_async(d, v, n, h);
}
CUresult cuMemsetD32Async(CUdeviceptr d, unsigned int v, size_t n, CUstream h) {
  return memset_async(d, v, n, h);
}

CUresult cuMemPrefetchAsync(CUdeviceptr p, size_t n, CUdevice dev, CUstream h) {
  Stream* s = nullptr;
  if (unsigned st = resolve_stream(h, &s)) return R(st);
  if (!simdev_mem_check(p, n, 1u << SIMDEV_MEM_MANAGED)) return R(kInvalidValue);
  if (dev != -1 && (dev < 0 || dev >= config().devices)) return R(kInvalidDevice);
  return R(kSuccess);  // memory is where it is: nothing to move
}

}  // namespace sim::impl
