// Device, host and managed memory in host RAM. A device address is the host address of the
// allocation. Every copy, memset and free is checked against the live-allocation registry and
// refused with CUDA_ERROR_INVALID_VALUE instead of touching memory outside an allocation.
#include <cstdlib>
#include <cstring>

#include "impl.hpp"
#include "state.hpp"

namespace sim {
namespace {

constexpr size_t kAlign = 256;  // cuMemAlloc's documented minimum alignment

void* raw_alloc(size_t bytes) {
  size_t rounded = (bytes + kAlign - 1) / kAlign * kAlign;
  return std::aligned_alloc(kAlign, rounded);
}

unsigned alloc_kind(CUdeviceptr* out, size_t bytes, int kind) {
  if (!out || bytes == 0) return kInvalidValue;
  if (kind == SIMDEV_MEM_DEVICE || kind == SIMDEV_MEM_MANAGED) {
    if (bytes > config().memory || device_bytes_in_use() > config().memory - bytes)
      return kOutOfMemory;
  }
  void* p = raw_alloc(bytes);
  if (!p) return kOutOfMemory;
  auto addr = reinterpret_cast<CUdeviceptr>(p);
  if (!simdev_mem_register(addr, bytes, kind)) {
    std::free(p);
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
  if constexpr (sizeof(T) == 1)
    std::memset(p, v, n);
  else
    for (size_t i = 0; i < n; ++i) p[i] = v;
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
  if (n) std::memmove(reinterpret_cast<void*>(dst), reinterpret_cast<const void*>(src), n);
  return R(kSuccess);
}

CUresult copy_async(CUdeviceptr dst, Side ds, CUdeviceptr src, Side ss, size_t n, CUstream h) {
  Stream* s = nullptr;
  if (unsigned st = resolve_stream(h, &s)) return R(st);
  if (!side_ok(dst, n, ds) || !side_ok(src, n, ss)) return R(kInvalidValue);
  if (n == 0) return R(kSuccess);
  s->enqueue(
      [=] { std::memmove(reinterpret_cast<void*>(dst), reinterpret_cast<const void*>(src), n); },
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
  if (!simdev_mem_find(p, nullptr, nullptr, &kind) ||
      (kind != SIMDEV_MEM_DEVICE && kind != SIMDEV_MEM_MANAGED && kind != SIMDEV_MEM_EXTERNAL))
    return R(kInvalidValue);
  if (!simdev_mem_unregister(p, 0, &kind, nullptr)) return R(kInvalidValue);
  if (kind != SIMDEV_MEM_EXTERNAL) std::free(reinterpret_cast<void*>(p));
  return R(kSuccess);
}

CUresult cuMemAllocAsync(CUdeviceptr* out, size_t bytes, CUstream h) {
  Stream* s = nullptr;
  if (unsigned st = resolve_stream(h, &s)) return R(st);
  if (!config().pools) return R(kNotSupported);
  // The memory exists at once; stream order only matters for its first use, which follows.
  return R(alloc_kind(out, bytes, SIMDEV_MEM_DEVICE));
}

CUresult cuMemFreeAsync(CUdeviceptr p, CUstream h) {
  Stream* s = nullptr;
  if (unsigned st = resolve_stream(h, &s)) return R(st);
  if (!config().pools) return R(kNotSupported);
  if (p == 0) return R(kInvalidValue);
  // Leaves the registry at once (later calls may not use it) and is released in stream order.
  if (!simdev_mem_unregister(p, SIMDEV_MEM_DEVICE, nullptr, nullptr)) return R(kInvalidValue);
  s->enqueue([p] { std::free(reinterpret_cast<void*>(p)); });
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
  if (!p || !simdev_mem_unregister(reinterpret_cast<CUdeviceptr>(p), SIMDEV_MEM_HOST, nullptr,
                                   nullptr))
    return R(kInvalidValue);
  std::free(p);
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
