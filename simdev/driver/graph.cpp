// Stream capture into graphs, graph instantiation and replay, and external memory imported
// from an opaque file descriptor.
#include <sys/mman.h>
#include <unistd.h>

#include "impl.hpp"
#include "state.hpp"

namespace sim::impl {

// A capture starts by hanging an empty Graph on the stream; the handle, mode and existing-capture
// checks all come first, so a refused call leaves the stream unchanged.
CUresult cuStreamBeginCapture_v2(CUstream h, CUstreamCaptureMode mode) {
  if (!initialized()) return R(kNotInitialized);
  auto raw = reinterpret_cast<uintptr_t>(h);
  if (raw == 0 || raw == 1) return R(kCaptureUnsupported);  // the legacy stream cannot capture
  Stream* s = nullptr;
  if (unsigned st = resolve_stream(h, &s)) return R(st);
  if (mode < 0 || mode > 2) return R(kInvalidValue);
  std::lock_guard<std::mutex> l(s->mu);
  if (s->capture) return R(kIllegalState);
  // The counter is shared by all streams and starts at 1, so each capture gets its own id and the
  // first one is not zero.
  static std::atomic<uint64_t> ids{1};
  s->capture = new Graph;
  s->capture_status = CU_STREAM_CAPTURE_STATUS_ACTIVE;
  s->capture_mode = mode;
  s->capture_id = ids.fetch_add(1);
  // Only global-mode captures are counted here; cuStreamEndCapture must take the count back down
  // for the same mode.
  if (mode == CU_STREAM_CAPTURE_MODE_GLOBAL) captures_in_progress().fetch_add(1);
  return R(kSuccess);
}

CUresult cuStreamEndCapture(CUstream h, CUgraph* out) {
  Stream* s = nullptr;
  if (unsigned st = resolve_stream(h, &s)) return R(st);
  if (!out) return R(kInvalidValue);
  std::lock_guard<std::mutex> l(s->mu);
  if (!s->capture) return R(kIllegalState);
  Graph* g = s->capture;
  // The status is saved before the reset below, because the branch that follows still needs the
  // value the capture ended with.
  int status = s->capture_status;
  // This runs ahead of the invalidated branch, so a failed global capture also gives up its count.
  if (s->capture_mode == CU_STREAM_CAPTURE_MODE_GLOBAL) captures_in_progress().fetch_sub(1);
  s->capture = nullptr;
  s->capture_status = CU_STREAM_CAPTURE_STATUS_NONE;
  // An invalidated capture yields no graph, yet the stream has already left capture mode and can
  // begin a new one.
  if (status == CU_STREAM_CAPTURE_STATUS_INVALIDATED) {
    delete g;
    *out = nullptr;
    return R(kCaptureInvalidated);
  }
  // Until this point the graph belongs to the stream and is not registered, so instantiating or
  // destroying it by handle would be refused.
  graphs().add(g);
  *out = reinterpret_cast<CUgraph>(g);
  return R(kSuccess);
}

CUresult cuStreamIsCapturing(CUstream h, CUstreamCaptureStatus* status) {
  Stream* s = nullptr;
  if (unsigned st = resolve_stream(h, &s)) return R(st);
  if (!status) return R(kInvalidValue);
  std::lock_guard<std::mutex> l(s->mu);
  *status = s->capture ? s->capture_status : CU_STREAM_CAPTURE_STATUS_NONE;
  return R(kSuccess);
}

CUresult cuGraphCreate(CUgraph* out, unsigned int flags) {
  if (!initialized()) return R(kNotInitialized);
  if (!out || flags != 0) return R(kInvalidValue);
  auto* g = new Graph;
  graphs().add(g);
  *out = reinterpret_cast<CUgraph>(g);
  return R(kSuccess);
}

CUresult cuGraphInstantiateWithFlags(CUgraphExec* out, CUgraph h, unsigned long long flags) {
  if (!initialized()) return R(kNotInitialized);
  auto* g = reinterpret_cast<Graph*>(h);
  if (!out) return R(kInvalidValue);
  if (!g || !graphs().has(g)) return R(kInvalidHandle);
  // Only the low four bits are accepted: 0x5 passes, while 0x10 leaves a bit outside the mask and
  // is refused.
  if (flags & ~0xfull) return R(kInvalidValue);
  auto* e = new GraphExec;
  e->nodes = g->nodes;  // the executable graph is a snapshot, independent of the graph
  graph_execs().add(e);
  *out = reinterpret_cast<CUgraphExec>(e);
  return R(kSuccess);
}

CUresult cuGraphLaunch(CUgraphExec h, CUstream stream) {
  if (!initialized()) return R(kNotInitialized);
  auto* e = reinterpret_cast<GraphExec*>(h);
  if (!e || !graph_execs().has(e)) return R(kInvalidHandle);
  Stream* s = nullptr;
  if (unsigned st = resolve_stream(stream, &s)) return R(st);
  // A captured copy or memset whose memory was freed since capture is refused as a whole.
  for (const auto& n : e->nodes)
    if (n.validate && !n.validate()) return R(kInvalidValue);
  // Queuing waits for a separate pass over all nodes. In a single loop, a stale third node would
  // be noticed after the first two were already queued.
  for (const auto& n : e->nodes) s->enqueue(n.run, n.validate);
  return R(kSuccess);
}

CUresult cuGraphExecDestroy(CUgraphExec h) {
  if (!initialized()) return R(kNotInitialized);
  auto* e = reinterpret_cast<GraphExec*>(h);
  // Removal doubles as the validity check, so an unregistered handle is rejected before anything
  // is deleted.
  if (!e || !graph_execs().remove(e)) return R(kInvalidHandle);
  // Queued replays hold their own copies of the nodes, so the object can go now.
  delete e;
  return R(kSuccess);
}

CUresult cuGraphDestroy(CUgraph h) {
  if (!initialized()) return R(kNotInitialized);
  auto* g = reinterpret_cast<Graph*>(h);
  if (!g || !graphs().remove(g)) return R(kInvalidHandle);
  // Executable graphs made from this one keep working, since they hold their own node list.
  delete g;
  return R(kSuccess);
}

// ---- external memory ----

CUresult cuImportExternalMemory(CUexternalMemory* out, const CUDA_EXTERNAL_MEMORY_HANDLE_DESC* d) {
  if (unsigned st = need_ctx(nullptr)) return R(st);
  if (!out || !d || d->size == 0) return R(kInvalidValue);
  if (d->type != 1) return R(kNotSupported);  // only CU_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD
  if (d->handle.fd < 0) return R(kInvalidValue);
  // The shared mapping makes writes reach the memory behind the descriptor, not a private copy.
  void* p = mmap(nullptr, d->size, PROT_READ | PROT_WRITE, MAP_SHARED, d->handle.fd, 0);
  // On failure the descriptor is still open and remains the caller's to close.
  if (p == MAP_FAILED) return R(kInvalidValue);
  // On success the driver owns the descriptor; the mapping keeps the memory alive.
  close(d->handle.fd);
  auto* m = new ExternalMemory;
  m->base = p;
  m->size = d->size;
  external_memories().add(m);
  *out = reinterpret_cast<CUexternalMemory>(m);
  return R(kSuccess);
}

CUresult cuExternalMemoryGetMappedBuffer(CUdeviceptr* out, CUexternalMemory h,
                                         const CUDA_EXTERNAL_MEMORY_BUFFER_DESC* d) {
  if (unsigned st = need_ctx(nullptr)) return R(st);
  auto* m = reinterpret_cast<ExternalMemory*>(h);
  if (!out || !d || d->flags != 0) return R(kInvalidValue);
  if (!m || !external_memories().has(m)) return R(kInvalidHandle);
  // Subtracting avoids the wraparound that offset plus size could suffer. With 4096 bytes mapped
  // and offset 4000, 96 bytes remain, so a size of 200 is refused.
  if (d->size == 0 || d->offset > m->size || d->size > m->size - d->offset)
    return R(kInvalidValue);
  auto addr = reinterpret_cast<CUdeviceptr>(m->base) + d->offset;
  // The device address is simply the host address inside the mapping, and it is recorded in the
  // list below only once registration succeeds.
  if (!simdev_mem_register(addr, d->size, SIMDEV_MEM_EXTERNAL)) return R(kInvalidValue);
  m->buffers.push_back(addr);
  *out = addr;
  return R(kSuccess);
}

CUresult cuDestroyExternalMemory(CUexternalMemory h) {
  Context* c = nullptr;
  if (unsigned st = need_ctx(&c)) return R(st);
  auto* m = reinterpret_cast<ExternalMemory*>(h);
  if (!m || !external_memories().remove(m)) return R(kInvalidHandle);
  // Work queued in the current context may still use the mapping, so synchronization comes before
  // the buffers are unregistered and the pages unmapped.
  c->synchronize();
  // Buffers not freed yet stop being valid device memory before the mapping goes away, so a
  // later copy is refused rather than faulting.
  for (uint64_t b : m->buffers) simdev_mem_unregister(b, SIMDEV_MEM_EXTERNAL, nullptr, nullptr);
  // Buffers are ranges within this one mapping, so a single call releases the memory behind them
  // all.
  munmap(m->base, m->size);
  delete m;
  return R(kSuccess);
}

}  // namespace sim::impl
