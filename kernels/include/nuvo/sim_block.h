// Simulated-device modules: the threads of a block as cooperative contexts.
//
// A host thread runs a range of blocks. It starts one context (the "loop context") that runs
// the threads of each block one after another in a plain loop, as fast as a loop can. Only
// when a thread reaches a barrier or a warp operation that needs other threads does that
// block turn cooperative: the thread keeps the loop context, the threads before it have
// finished (they reached no barrier: on a GPU they would have exited), and the threads after
// it start one by one in contexts of their own whenever the running one waits. A context whose
// thread finishes takes the next thread not yet started, so a block needs as many contexts as
// threads that wait at the same time. When the block is done the loop context goes on with the
// next block, again as a plain loop. Kernels without barriers therefore never switch.
//
// All contexts of a block run on the host thread that runs the block, so thread-local data of
// that host thread (static __shared__ variables, the dynamic shared buffer) is the block's
// shared memory, and a context never moves to another host thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "nuvo/sim_fiber.h"

struct uint3 {
  unsigned int x, y, z;
};
struct dim3 {
  unsigned int x = 1, y = 1, z = 1;
  constexpr dim3() = default;
  constexpr dim3(unsigned int x_, unsigned int y_ = 1, unsigned int z_ = 1) : x(x_), y(y_), z(z_) {}
  constexpr dim3(uint3 v) : x(v.x), y(v.y), z(v.z) {}
};

// Built-in indices of the thread being run, one set per host thread (the scheduler sets
// threadIdx whenever it switches to another thread of the block).
inline thread_local uint3 threadIdx{0, 0, 0};
inline thread_local uint3 blockIdx{0, 0, 0};
inline thread_local dim3 blockDim{1, 1, 1};
inline thread_local dim3 gridDim{1, 1, 1};
inline constexpr int warpSize = 32;

// Every block-level primitive takes this symbol's address, so the code of a kernel that uses
// one refers to it: nuvo_sim_module reads that from the objects (sim_module_prelink.cmake) and
// lets kernels whose code never refers to it run in the plain loop without any check. Never
// defined: only the reference matters.
extern "C" __attribute__((weak, visibility("hidden"))) const char nuvo_sim_block_primitive;

namespace nuvo::sim::block {

inline constexpr uint32_t kMaxThreads = 1024;
inline constexpr uint32_t kMaxWarps = kMaxThreads / 32;

enum WarpOp : uint8_t {
  kShflIdx,
  kShflUp,
  kShflDown,
  kShflXor,
  kBallot,
  kSyncWarp,
  kMatchAny,
  kMatchAll,
  kReduceAddU,
  kReduceMinU,
  kReduceMaxU,
  kReduceMinS,
  kReduceMaxS,
  kReduceAnd,
  kReduceOr,
  kReduceXor,
};

struct Context {
  void* sp = nullptr;
  unsigned char* base = nullptr;  // mapping (guard + stack)
  unsigned char* top = nullptr;
  Context* next_free = nullptr;
  uint3 idx{0, 0, 0};
  uint32_t tid = 0;
  uint64_t result = 0;  // what the operation the context waited in gives back
#if defined(NUVO_SIM_FIBER_SANITIZED)
  fiber::Sanitized san;
#endif
};

struct Lane {
  uint64_t value;
  uint32_t mask;
  int32_t arg;
  int32_t width;
  uint8_t op;
};

struct Warp {
  uint32_t waiting;     // lanes waiting in a warp operation
  uint32_t group_mask;  // the mask of the first of them
  bool mixed;           // some wait with another mask
  uint32_t asking;    // lanes waiting in __activemask
  uint32_t gone;      // lanes that finished or do not exist
  const void* site[32];
  Lane lane[32];
};

enum class Leave : uintptr_t { kStall = 1, kRangeDone = 2 };

// Everything one host thread needs to run blocks. Mapped (not allocated) and never freed:
// modules may be unloaded while pool threads live on, and a thread-local destructor would pin
// the module; the memory is a few pages per host thread and module.
struct Worker {
  void* sched_sp = nullptr;
  Context* current = nullptr;
  Context* loop = nullptr;          // the context running the plain loop (or null)
  Context* loop_context = nullptr;  // kept for the next range
  Context* free_list = nullptr;
  void (*run_one)(void* job) = nullptr;  // runs the current thread of the block
  void* job = nullptr;

  // the block being run
  uint32_t n = 0;          // threads
  uint32_t next = 0;       // first thread not started (cooperative blocks)
  uint32_t finished = 0;   // threads that have finished
  bool cooperative = false;
  bool loop_waits_end = false;
  bool failed = false;
  uint32_t bar_arrived = 0;
  uint32_t bar_true = 0;
  uint32_t bar_n = 0;
  Context* bar_wait[kMaxThreads];
  Context* by_tid[kMaxThreads];
  Context* ready[kMaxThreads];
  uint32_t ready_head = 0, ready_count = 0;
  Warp warps[kMaxWarps];
#if defined(NUVO_SIM_FIBER_SANITIZED)
  fiber::Sanitized sched_san;  // the host thread's own stack
#endif
};

// Every switch goes through these, so that a sanitizer build can follow them. `leaving`: the
// running context is done with its stack. Always inlined: other builds get the bare switch,
// and a call level more would change what the optimiser makes of the scheduler.
__attribute__((always_inline)) inline void* switch_to(void** save_sp, Context* to, void* value,
                                                      bool leaving = false) {
#if defined(NUVO_SIM_FIBER_SANITIZED)
  return fiber::switch_to(save_sp, to->sp, value, to->san, leaving);
#else
  (void)leaving;
  return nuvo_sim_fiber_switch(save_sp, to->sp, value);
#endif
}

__attribute__((always_inline)) inline void* switch_to_scheduler(Worker& w, void** save_sp,
                                                                Leave why, bool leaving = false) {
  void* value = reinterpret_cast<void*>(why);
#if defined(NUVO_SIM_FIBER_SANITIZED)
  return fiber::switch_to(save_sp, w.sched_sp, value, w.sched_san, leaving);
#else
  (void)leaving;
  return nuvo_sim_fiber_switch(save_sp, w.sched_sp, value);
#endif
}

// True while the block being run by this host thread is cooperative; read by the plain loop
// after each thread, so it lives on its own for the optimiser.
inline thread_local bool t_cooperative = false;
inline thread_local Worker* t_worker = nullptr;

// First thing the loop context runs (the scheduler switched to it from the host thread's
// stack, which AddressSanitizer names there).
inline void loop_started() {
#if defined(NUVO_SIM_FIBER_SANITIZED)
  fiber::started(&t_worker->sched_san);
#endif
}

// Set while a kernel judged barrier-free at build time runs (no scheduler is ready then).
inline thread_local bool t_plain = false;

[[noreturn]] inline void primitive_in_plain_kernel() {
  std::fputs("simulated device: a kernel built as barrier-free reached a barrier or warp "
             "operation (through a function pointer?); it cannot be run\n",
             stderr);
  std::abort();
}

inline void note_primitive() {
  __asm__ volatile("" : : "r"(&nuvo_sim_block_primitive));
  if (t_plain) [[unlikely]]
    primitive_in_plain_kernel();
}

inline Worker& worker() {
  if (Worker* w = t_worker) return *w;
  void* m = fiber::map_bytes(sizeof(Worker), "a block scheduler");
  t_worker = new (m) Worker();
  return *t_worker;
}

inline constexpr uint32_t kSlabContexts = 32;

inline Context* get_context(Worker& w) {
  Context* c = w.free_list;
  if (c) {
    w.free_list = c->next_free;
    return c;
  }
  // A slab: the records, then the stacks (each starting on a page boundary).
  constexpr size_t head = (sizeof(Context) * kSlabContexts + 65535) & ~size_t{65535};
  auto* slab = static_cast<unsigned char*>(fiber::map_bytes(
      head + fiber::kThreadStackBytes * kSlabContexts, "the threads of a block"));
  for (uint32_t i = 0; i < kSlabContexts; ++i) {
    Context* k = new (slab + i * sizeof(Context)) Context();
    k->base = slab + head + i * fiber::kThreadStackBytes;
    k->top = k->base + fiber::kThreadStackBytes;
#if defined(NUVO_SIM_FIBER_SANITIZED)
    k->san.bottom = k->base;
    k->san.size = fiber::kThreadStackBytes;
#endif
    std::memcpy(k->base, &fiber::kCanary, sizeof fiber::kCanary);
    k->next_free = w.free_list;
    w.free_list = k;
  }
  return get_context(w);
}

inline void put_context(Worker& w, Context* c) {
  if (std::memcmp(c->base, &fiber::kCanary, sizeof fiber::kCanary) != 0) {
    std::fprintf(stderr,
                 "simulated device: a thread of block (%u, %u, %u) overran its %zu KiB stack "
                 "(threads of blocks that wait at barriers or in warp operations have small "
                 "stacks: keep large arrays in shared or global memory)\n",
                 blockIdx.x, blockIdx.y, blockIdx.z, fiber::kThreadStackBytes >> 10);
    std::abort();
  }
  c->next_free = w.free_list;
  w.free_list = c;
}

inline void push_ready(Worker& w, Context* c) {
  w.ready[(w.ready_head + w.ready_count) % kMaxThreads] = c;
  ++w.ready_count;
}

inline uint3 index_of(uint32_t t) {
  const unsigned bx = blockDim.x, by = blockDim.y;
  return uint3{t % bx, (t / bx) % by, t / (bx * by)};
}

inline void thread_main(void* arg, void*);

// The context to run next: a ready one, else a new one for the next thread not started;
// null when every remaining thread waits.
inline Context* pick(Worker& w) {
  if (w.ready_count) {
    Context* c = w.ready[w.ready_head];
    w.ready_head = (w.ready_head + 1) % kMaxThreads;
    --w.ready_count;
    return c;
  }
  if (w.cooperative && w.next < w.n) {
    Context* c = get_context(w);
#if defined(NUVO_SIM_FIBER_SANITIZED)
    fiber::unpoison(c->san);
    fiber::new_history(c->san);
#endif
    c->sp = fiber::make(c->top, &thread_main, &w);
    return c;
  }
  return nullptr;
}

inline void resume(Worker& w, Context* self, Context* next) {
  w.current = next;
  threadIdx = next->idx;
  switch_to(&self->sp, next, nullptr);
}

// The running thread waits: run others until someone makes it ready again.
inline void wait(Worker& w) {
  Context* self = w.current;
  if (Context* next = pick(w)) {
    resume(w, self, next);
  } else {
    switch_to_scheduler(w, &self->sp, Leave::kStall);
  }
}

inline void reset_warps(Worker& w, uint32_t first_live) {
  const uint32_t nw = (w.n + 31) / 32;
  for (uint32_t i = 0; i < nw; ++i) {
    Warp& wp = w.warps[i];
    wp.waiting = wp.asking = 0;
    wp.mixed = false;
    uint32_t gone = 0;
    for (uint32_t l = 0; l < 32; ++l) {
      uint32_t t = i * 32 + l;
      if (t >= w.n || t < first_live) gone |= 1u << l;
    }
    wp.gone = gone;
  }
}

// The block turns cooperative at the running thread of the plain loop.
inline void make_cooperative(Worker& w) {
  const uint32_t t = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
  w.cooperative = true;
  t_cooperative = true;
  w.finished = t;
  w.next = t + 1;
  w.bar_arrived = w.bar_true = w.bar_n = 0;
  w.ready_head = w.ready_count = 0;
  w.loop_waits_end = false;
  reset_warps(w, t);
  w.current = w.loop;
  w.loop->tid = t;
  w.loop->idx = threadIdx;
  w.by_tid[t] = w.loop;
}

inline void release_barrier(Worker& w, Context* self) {
  const uint64_t value = (uint64_t{w.bar_arrived} << 32) | w.bar_true;
  for (uint32_t i = 0; i < w.bar_n; ++i) {
    Context* c = w.bar_wait[i];
    c->result = value;
    if (c != self) push_ready(w, c);
  }
  w.bar_arrived = w.bar_true = w.bar_n = 0;
}

inline uint64_t barrier(int predicate) {
  note_primitive();
  Worker& w = *t_worker;
  if (!w.cooperative) {
    if (w.n == 1) return (uint64_t{1} << 32) | (predicate != 0);
    make_cooperative(w);
  }
  Context* self = w.current;
  ++w.bar_arrived;
  w.bar_true += predicate != 0;
  w.bar_wait[w.bar_n++] = self;
  if (w.bar_arrived == w.n - w.finished) {
    release_barrier(w, self);
    return self->result;
  }
  wait(w);
  return self->result;
}

inline uint64_t lane_result(const Warp& wp, uint32_t lane, uint32_t group) {
  const Lane& me = wp.lane[lane];
  const uint32_t width = static_cast<uint32_t>(me.width);
  const uint32_t seg = lane & ~(width - 1);
  int64_t src = lane;
  switch (me.op) {
    case kShflIdx: src = seg + (static_cast<uint32_t>(me.arg) & (width - 1)); break;
    case kShflUp:
      src = (lane - seg) >= static_cast<uint32_t>(me.arg) ? int64_t{lane} - me.arg : lane;
      break;
    case kShflDown:
      src = (lane - seg) + static_cast<uint32_t>(me.arg) < width ? int64_t{lane} + me.arg : lane;
      break;
    case kShflXor: {
      uint32_t s = lane ^ static_cast<uint32_t>(me.arg);
      src = (s < 32 && (s & ~(width - 1)) <= seg) ? s : lane;
      break;
    }
    case kBallot: {
      uint32_t bits = 0;
      for (uint32_t g = group; g; g &= g - 1) {
        uint32_t l = static_cast<uint32_t>(__builtin_ctz(g));
        if (wp.lane[l].value) bits |= 1u << l;
      }
      return bits;
    }
    case kSyncWarp: return 0;
    case kMatchAny:
    case kMatchAll: {
      uint32_t same = 0;
      for (uint32_t g = group; g; g &= g - 1) {
        uint32_t l = static_cast<uint32_t>(__builtin_ctz(g));
        if (wp.lane[l].value == me.value) same |= 1u << l;
      }
      if (me.op == kMatchAny) return same;
      return same == group ? (uint64_t{1} << 32) | group : 0;  // predicate in bit 32
    }
    default: {
      uint64_t acc = 0;
      bool first = true;
      for (uint32_t g = group; g; g &= g - 1) {
        uint32_t l = static_cast<uint32_t>(__builtin_ctz(g));
        uint32_t v = static_cast<uint32_t>(wp.lane[l].value);
        uint32_t a = static_cast<uint32_t>(acc);
        if (first) {
          acc = v;
          first = false;
          continue;
        }
        switch (me.op) {
          case kReduceAddU: acc = a + v; break;
          case kReduceMinU: acc = v < a ? v : a; break;
          case kReduceMaxU: acc = v > a ? v : a; break;
          case kReduceMinS:
            acc = static_cast<int32_t>(v) < static_cast<int32_t>(a) ? v : a;
            break;
          case kReduceMaxS:
            acc = static_cast<int32_t>(v) > static_cast<int32_t>(a) ? v : a;
            break;
          case kReduceAnd: acc = a & v; break;
          case kReduceOr: acc = a | v; break;
          default: acc = a ^ v; break;
        }
      }
      return acc;
    }
  }
  // A lane that is not taking part gives an undefined value on a GPU; here the reader's own.
  if (src < 0 || src >= 32 || !(group >> src & 1u)) return me.value;
  return wp.lane[src].value;
}

// Completes the group `need` of waiting lanes (all have arrived): computes every lane's result
// and makes the others ready.
inline void complete_group(Worker& w, uint32_t warp, uint32_t need, Context* self) {
  Warp& wp = w.warps[warp];
  uint64_t results[32];
  const uint32_t first = static_cast<uint32_t>(__builtin_ctz(need));
  const uint8_t op = wp.lane[first].op;
  if (op == kBallot || op >= kReduceAddU) {
    // The same value for every lane: computed once.
    const uint64_t r = lane_result(wp, first, need);
    for (uint32_t m = need; m; m &= m - 1) results[__builtin_ctz(m)] = r;
  } else {
    for (uint32_t m = need; m; m &= m - 1) {
      uint32_t k = static_cast<uint32_t>(__builtin_ctz(m));
      results[k] = lane_result(wp, k, need);
    }
  }
  wp.waiting &= ~need;
  if (!wp.waiting) wp.mixed = false;
  for (uint32_t m = need; m; m &= m - 1) {
    uint32_t k = static_cast<uint32_t>(__builtin_ctz(m));
    Context* c = w.by_tid[warp * 32 + k];
    c->result = results[k];
    if (c != self) push_ready(w, c);
  }
}

// Completes every group of waiting lanes of a warp whose mask is now satisfied (each named
// lane that still exists has arrived). Lanes that finished or do not exist are not waited for.
inline void settle_warp(Worker& w, uint32_t warp, Context* self) {
  Warp& wp = w.warps[warp];
  bool progress = true;
  while (progress && wp.waiting) {
    progress = false;
    for (uint32_t g = wp.waiting; g; g &= g - 1) {
      uint32_t l = static_cast<uint32_t>(__builtin_ctz(g));
      uint32_t need = wp.lane[l].mask & ~wp.gone;
      if ((wp.waiting & need) != need) continue;
      complete_group(w, warp, need, self);
      progress = true;
      break;
    }
  }
}

inline uint64_t warp_op(uint8_t op, uint32_t mask, uint64_t value, int32_t arg, int32_t width) {
  note_primitive();
  Worker& w = *t_worker;
  if (width <= 0 || width > 32 || (width & (width - 1))) width = 32;
  if (!w.cooperative) {
    const uint32_t t = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
    const uint32_t lane = t % 32;
    // The lanes this thread's mask names that exist: if only itself, nothing to wait for.
    uint32_t exist = w.n - (t - lane) >= 32 ? ~0u : (1u << (w.n - (t - lane))) - 1;
    if ((mask & exist) == (1u << lane) || (mask & exist) == 0) {
      Warp one{};
      one.lane[lane] = Lane{value, mask, arg, width, op};
      return lane_result(one, lane, 1u << lane);
    }
    make_cooperative(w);
  }
  Context* self = w.current;
  const uint32_t t = self->tid, warp = t / 32, lane = t % 32;
  Warp& wp = w.warps[warp];
  mask |= 1u << lane;
  wp.lane[lane] = Lane{value, mask, arg, width, op};
  // Lanes usually wait with one mask; only lanes with differing masks need the full search.
  if (!wp.waiting)
    wp.group_mask = mask;
  else if (mask != wp.group_mask)
    wp.mixed = true;
  wp.waiting |= 1u << lane;
  const uint32_t need = mask & ~wp.gone;
  if ((wp.waiting & need) == need) {
    complete_group(w, warp, need, self);
    if (wp.mixed) settle_warp(w, warp, self);
    return self->result;
  }
  if (wp.mixed) settle_warp(w, warp, self);
  if (wp.waiting & (1u << lane)) wait(w);
  return self->result;
}

// The lanes of the warp that reach this same call site together: the caller waits until no
// thread of the block can run any more, then takes the lanes waiting at its site.
inline uint32_t activemask(const void* site) {
  note_primitive();
  Worker& w = *t_worker;
  if (!w.cooperative) {
    if (w.n == 1) return 1;
    make_cooperative(w);
  }
  Context* self = w.current;
  const uint32_t t = self->tid, warp = t / 32, lane = t % 32;
  Warp& wp = w.warps[warp];
  wp.asking |= 1u << lane;
  wp.site[lane] = site;
  wait(w);
  return static_cast<uint32_t>(self->result);
}

// Answers waiting __activemask calls when the block cannot go on otherwise.
inline bool settle_activemask(Worker& w) {
  bool any = false;
  const uint32_t nw = (w.n + 31) / 32;
  for (uint32_t i = 0; i < nw; ++i) {
    Warp& wp = w.warps[i];
    while (wp.asking) {
      uint32_t first = static_cast<uint32_t>(__builtin_ctz(wp.asking));
      const void* site = wp.site[first];
      uint32_t group = 0;
      for (uint32_t g = wp.asking; g; g &= g - 1) {
        uint32_t l = static_cast<uint32_t>(__builtin_ctz(g));
        if (wp.site[l] == site) group |= 1u << l;
      }
      wp.asking &= ~group;
      for (uint32_t g = group; g; g &= g - 1) {
        Context* c = w.by_tid[i * 32 + static_cast<uint32_t>(__builtin_ctz(g))];
        c->result = group;
        push_ready(w, c);
      }
      any = true;
    }
  }
  return any;
}

// Bookkeeping for a thread of a cooperative block that finished: it is no longer waited for.
inline void thread_finished(Worker& w, uint32_t t) {
  ++w.finished;
  w.by_tid[t] = nullptr;
  Warp& wp = w.warps[t / 32];
  wp.gone |= 1u << (t % 32);
  if (wp.waiting) settle_warp(w, t / 32, nullptr);
  if (w.bar_arrived && w.bar_arrived == w.n - w.finished) release_barrier(w, nullptr);
  if (w.finished == w.n && w.loop_waits_end) {
    w.loop_waits_end = false;
    push_ready(w, w.loop);
  }
}

// Body of the contexts that run the threads started after a block turned cooperative.
inline void thread_main(void* arg, void*) {
  Worker& w = *static_cast<Worker*>(arg);
#if defined(NUVO_SIM_FIBER_SANITIZED)
  fiber::started(nullptr);
#endif
  Context* self = w.current;
  for (;;) {
    while (w.next < w.n) {
      const uint32_t t = w.next++;
      self->tid = t;
      self->idx = index_of(t);
      threadIdx = self->idx;
      w.by_tid[t] = self;
      w.run_one(w.job);
      thread_finished(w, t);
    }
    // Nothing left to start: hand the stack back and run whoever can run.
    Context* next = pick(w);
    put_context(w, self);
    void* dead = nullptr;
    if (next) {
      w.current = next;
      threadIdx = next->idx;
      switch_to(&dead, next, nullptr, true);
    } else {
      switch_to_scheduler(w, &dead, Leave::kStall, true);
    }
    __builtin_unreachable();
  }
}

// Called by the plain loop when the thread it ran turned the block cooperative: that thread
// has finished; wait for the others, then go on with the next block as a plain loop.
inline void finish_cooperative_block() {
  Worker& w = *t_worker;
  thread_finished(w, w.loop->tid);
  if (w.finished < w.n) {
    w.loop_waits_end = true;
    wait(w);
  }
  w.cooperative = false;
  t_cooperative = false;
}

// Reports a block none of whose remaining threads can go on (a barrier or warp operation that
// some threads never reach). A GPU would hang or stop the kernel; here the block is left.
inline void report_stuck_block(const Worker& w) {
  uint32_t at_barrier = w.bar_arrived;
  std::fprintf(stderr,
               "simulated device: block (%u, %u, %u) cannot finish: %u of its %u threads wait at "
               "__syncthreads and the others wait in warp operations their warp never "
               "completes or have finished; the block is abandoned\n",
               blockIdx.x, blockIdx.y, blockIdx.z, at_barrier, w.n);
}

// Runs `range(job)` (the loop context's body) to its end on this host thread, scheduling the
// threads of cooperative blocks. Returns false when a block could not finish.
inline bool run(void (*range)(void* job, void*), void* job, void (*run_one)(void*)) {
  Worker& w = worker();
  w.run_one = run_one;
  w.job = job;
  w.cooperative = false;
  t_cooperative = false;
  if (!w.loop_context) {
    void* m = fiber::map_bytes(sizeof(Context), "the loop of a block");
    w.loop_context = new (m) Context();
    w.loop_context->top = fiber::map_loop_stack();
#if defined(NUVO_SIM_FIBER_SANITIZED)
    w.loop_context->san.bottom = w.loop_context->top - fiber::kLoopStackBytes;
    w.loop_context->san.size = fiber::kLoopStackBytes;
#endif
  }
  w.loop = w.loop_context;
#if defined(NUVO_SIM_FIBER_SANITIZED)
  fiber::new_history(w.loop->san);
#if defined(NUVO_SIM_FIBER_TSAN)
  w.sched_san.tsan = __tsan_get_current_fiber();
#endif
#endif
  w.loop->sp = fiber::make(w.loop->top, range, job);
  w.current = w.loop;
  void* why = switch_to(&w.sched_sp, w.loop, nullptr);
  bool ok = true;
  while (reinterpret_cast<uintptr_t>(why) == static_cast<uintptr_t>(Leave::kStall)) {
    Context* next = settle_activemask(w) ? pick(w) : nullptr;
    if (!next) {
      report_stuck_block(w);
      // The waiting threads' stacks hold nothing the host needs: reclaim them all.
      for (uint32_t t = 0; t < w.n; ++t)
        if (w.by_tid[t] && w.by_tid[t] != w.loop) put_context(w, w.by_tid[t]);
#if defined(NUVO_SIM_FIBER_SANITIZED)
      fiber::unpoison(w.loop->san);  // its kernel's frames were abandoned too
#endif
      w.cooperative = false;
      t_cooperative = false;
      ok = false;
      break;
    }
    w.current = next;
    threadIdx = next->idx;
    why = switch_to(&w.sched_sp, next, nullptr);
  }
  w.loop = nullptr;
  return ok;
}

// End of the loop context's body.
[[noreturn]] inline void range_done() {
  Worker& w = *t_worker;
  void* dead = nullptr;
  switch_to_scheduler(w, &dead, Leave::kRangeDone, true);
  __builtin_unreachable();
}

}  // namespace nuvo::sim::block
