// CUDA-style kernels for a real GPU and for the simulated device from one source.
//
// Write kernels as usual and register each with NUVO_KERNEL after its definition:
//
//   #include "nuvo/kernel.h"
//   extern "C" __global__ void scale(float* x, float a, unsigned n) {
//     unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
//     if (i < n) x[i] *= a;
//   }
//   NUVO_KERNEL(scale)
//
// With nvcc the header adds nothing (NUVO_KERNEL expands to nothing; the kernel keeps its
// C name in the PTX). With the host compiler (NUVO_SIM_MODULE builds, see
// kernels/CMakeLists.txt: nuvo_sim_module) the CUDA keywords become plain C++, the built-in
// indices become thread-local variables of the module, and NUVO_KERNEL exports the record
// "nuvo_sim_kernel_<name>" (nuvo/kernel_abi.h) through which the simulated driver launches it.
//
// Simulated-device execution model (simdev/README.md has the figures):
//  - the blocks of a grid run in parallel on a thread pool, one block at a time per host
//    thread; the threads of a block run in thread-index order (x fastest, then y, then z);
//  - a kernel whose code uses no barrier and no warp operation (found when the module is
//    linked, following the calls its code makes) runs its threads in a plain loop;
//  - any other kernel starts the same way, but when a thread reaches __syncthreads (also the
//    _count/_and/_or forms), __syncwarp, a shuffle, a vote, a match, a warp reduction or
//    __activemask that needs other threads, its block turns cooperative: each thread gets a
//    user-space context (64 KiB stack, pooled) and they switch whenever one waits, with the
//    semantics of the CUDA programming guide. Threads that have returned are not waited for;
//    warps are 32 threads in thread-index order, a mask's lanes that have returned or do not
//    exist are not waited for, and a shuffle from a lane that does not take part gives the
//    caller's own value; __activemask gives the lanes of the warp that reach that same call
//    together. A block none of whose waiting threads can go on is reported on stderr and
//    left (a GPU would hang);
//  - __shared__ variables live once per host thread, which is once per running block (not
//    cleared between blocks, as on a GPU); `extern __shared__ T name[]` is the dynamic shared
//    buffer, sized by the launch (up to the function's limit, which the launch checks);
//  - atomics are host atomics (sequentially consistent) on shared and global memory alike:
//    atomicAdd (int, unsigned, unsigned long long, float, double), atomicSub, atomicExch,
//    atomicMin/Max/And/Or/Xor (integers), atomicCAS, atomicInc/Dec, their _block/_system
//    forms; fences are full fences;
//  - vector types (char1..double2, int4, float4, ...) with CUDA's sizes and alignments, and the
//    usual intrinsics (__ldg, rsqrtf, __fmaf_rn, min/max, __float_as_uint, __clz, __popc, __ffs,
//    __brev, __byte_perm, __umulhi, ...) are provided. Anything the simulated device cannot do
//    (the mask-less warp functions, __trap, clock64, textures, surfaces, named barriers,
//    asynchronous copies, __managed__, ...) is a compile error naming it;
//  - kernel parameters must be trivially copyable (at most 64 of them).
#pragma once

#if defined(__CUDACC__)

#define NUVO_KERNEL(name)

#else  // host build of a simulated-device module

#include <atomic>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "nuvo/kernel_abi.h"

#define __global__
#define __device__
#define __host__
#define __forceinline__ inline __attribute__((always_inline))
#define __noinline__ __attribute__((noinline))
#define __restrict__ __restrict
#define __align__(n) alignas(n)
#define __launch_bounds__(...)
// thread_local at block scope is static: one instance per host thread, which is one per block
// because a host thread runs one block at a time. `extern __shared__ T name[];` declares the
// dynamic shared buffer; nuvo_sim_module defines every such name as that one buffer.
#define __shared__ thread_local
#define __constant__

#include "nuvo/sim_block.h"
#include "nuvo/sim_builtins.h"

// ---- the launch trampoline ----
namespace nuvo::sim {

template <class F>
struct kernel_traits;
template <class... A>
struct kernel_traits<void (*)(A...)> {
  using args = std::tuple<std::decay_t<A>...>;
  static constexpr uint32_t count = sizeof...(A);
  static_assert(count <= NUVO_SIM_MAX_PARAMS, "too many kernel parameters");
  static_assert((std::is_trivially_copyable_v<std::decay_t<A>> && ...),
                "kernel parameters must be trivially copyable");
};

template <auto F>
struct launch_job {
  typename kernel_traits<decltype(F)>::args args;
  const nuvo_sim_launch* launch;
  uint64_t b0, b1;
};

template <auto F, size_t... I>
inline void run_blocks(launch_job<F>& job, std::index_sequence<I...>) {
  // A copy whose address does not escape, so that the optimiser keeps the values in registers
  // (stores through the kernel's pointers could alias the job's copy).
  auto args = job.args;
  const nuvo_sim_launch* l = job.launch;
  const unsigned gx = l->grid[0], gy = l->grid[1];
  const unsigned bx = l->block[0], by = l->block[1], bz = l->block[2];
  gridDim.x = l->grid[0];
  gridDim.y = l->grid[1];
  gridDim.z = l->grid[2];
  blockDim.x = bx;
  blockDim.y = by;
  blockDim.z = bz;
  block::t_worker->n = bx * by * bz;
  // Fields are written one by one (not as whole records) so that the optimiser keeps the
  // innermost index in a register and can vectorise the x loop of simple kernels.
  for (uint64_t b = job.b0; b < job.b1; ++b) {
    blockIdx.x = static_cast<unsigned>(b % gx);
    blockIdx.y = static_cast<unsigned>((b / gx) % gy);
    blockIdx.z = static_cast<unsigned>(b / (uint64_t{gx} * gy));
    for (unsigned z = 0; z < bz; ++z) {
      threadIdx.z = z;
      for (unsigned y = 0; y < by; ++y) {
        threadIdx.y = y;
        for (unsigned x = 0; x < bx; ++x) {
          threadIdx.x = x;
          F(std::get<I>(args)...);
          // The thread just run made the block cooperative (it waited in a barrier or a warp
          // operation): the scheduler finishes the block, the loop goes on with the next.
          if (block::t_cooperative) [[unlikely]] {
            block::finish_cooperative_block();
            goto next_block;
          }
        }
      }
    }
  next_block:;
  }
}

// Body of the loop context.
template <auto F>
inline void run_range(void* job, void*) {
  block::loop_started();
  run_blocks<F>(*static_cast<launch_job<F>*>(job),
                std::make_index_sequence<kernel_traits<decltype(F)>::count>{});
  block::range_done();
}

// One thread of a cooperative block (threadIdx is set).
template <auto F>
inline void run_one(void* job) {
  std::apply([](auto... a) { F(a...); }, static_cast<launch_job<F>*>(job)->args);
}

template <auto F, size_t... I>
inline void run_entry(void* const* params, const nuvo_sim_launch* l, uint64_t b0, uint64_t b1,
                      std::index_sequence<I...>) {
  using Args = typename kernel_traits<decltype(F)>::args;
  // Copied once per range: the kernel sees its own values, as a GPU kernel does.
  launch_job<F> job{Args{*static_cast<const std::tuple_element_t<I, Args>*>(params[I])...}, l,
                    b0, b1};
  block::run(&run_range<F>, &job, &run_one<F>);
}

template <auto F>
inline void entry(void* const* params, const nuvo_sim_launch* l, uint64_t b0, uint64_t b1) {
  run_entry<F>(params, l, b0, b1, std::make_index_sequence<kernel_traits<decltype(F)>::count>{});
}

// Kernels whose code uses no barrier and no warp operation: the threads of a block in a plain
// loop on the host thread, nothing else.
template <auto F, size_t... I>
inline void run_plain(void* const* params, const nuvo_sim_launch* l, uint64_t b0, uint64_t b1,
                      std::index_sequence<I...>) {
  using Args = typename kernel_traits<decltype(F)>::args;
  // Copied once per range: the kernel sees its own values, as a GPU kernel does.
  Args args{*static_cast<const std::tuple_element_t<I, Args>*>(params[I])...};
  const unsigned gx = l->grid[0], gy = l->grid[1];
  const unsigned bx = l->block[0], by = l->block[1], bz = l->block[2];
  gridDim.x = l->grid[0];
  gridDim.y = l->grid[1];
  gridDim.z = l->grid[2];
  blockDim.x = bx;
  blockDim.y = by;
  blockDim.z = bz;
  block::t_plain = true;
  // Fields are written one by one (not as whole records) so that the optimiser keeps the
  // innermost index in a register and can vectorise the x loop of simple kernels.
  for (uint64_t b = b0; b < b1; ++b) {
    blockIdx.x = static_cast<unsigned>(b % gx);
    blockIdx.y = static_cast<unsigned>((b / gx) % gy);
    blockIdx.z = static_cast<unsigned>(b / (uint64_t{gx} * gy));
    for (unsigned z = 0; z < bz; ++z) {
      threadIdx.z = z;
      for (unsigned y = 0; y < by; ++y) {
        threadIdx.y = y;
        for (unsigned x = 0; x < bx; ++x) {
          threadIdx.x = x;
          F(std::get<I>(args)...);
        }
      }
    }
  }
  block::t_plain = false;
}

template <auto F>
inline void plain_entry(void* const* params, const nuvo_sim_launch* l, uint64_t b0,
                        uint64_t b1) {
  run_plain<F>(params, l, b0, b1, std::make_index_sequence<kernel_traits<decltype(F)>::count>{});
}

template <auto F, size_t... I>
constexpr nuvo_sim_kernel_info make_info(std::index_sequence<I...>) {
  using Args = typename kernel_traits<decltype(F)>::args;
  nuvo_sim_kernel_info info{};
  info.abi_version = NUVO_SIM_ABI_VERSION;
  info.param_count = sizeof...(I);
  info.entry = &entry<F>;
  ((info.param_size[I] = sizeof(std::tuple_element_t<I, Args>)), ...);
  ((info.param_align[I] = alignof(std::tuple_element_t<I, Args>)), ...);
  return info;
}

template <auto F>
constexpr nuvo_sim_kernel_info info_of() {
  return make_info<F>(std::make_index_sequence<kernel_traits<decltype(F)>::count>{});
}

template <auto F>
constexpr nuvo_sim_kernel_info info_of(nuvo_sim_entry e) {
  nuvo_sim_kernel_info info = info_of<F>();
  info.entry = e;
  return info;
}

}  // namespace nuvo::sim

// The record's entry runs the plain loop when the module's link step found that the kernel's
// code refers to no block primitive (it then defines nuvo_sim_barrier_free_<name>), and the
// loop that can turn cooperative otherwise.
#define NUVO_KERNEL(name)                                                                 \
  extern "C" __attribute__((weak, visibility("hidden"))) const char                       \
      nuvo_sim_barrier_free_##name;                                                       \
  extern "C" __attribute__((visibility("hidden"), noinline)) void nuvo_sim_plain_##name(  \
      void* const* p, const nuvo_sim_launch* l, uint64_t b0, uint64_t b1) {               \
    ::nuvo::sim::plain_entry<&name>(p, l, b0, b1);                                        \
  }                                                                                       \
  static void nuvo_sim_entry_##name(void* const* p, const nuvo_sim_launch* l, uint64_t b0, \
                                    uint64_t b1) {                                        \
    if (&nuvo_sim_barrier_free_##name != nullptr)                                         \
      nuvo_sim_plain_##name(p, l, b0, b1);                                                \
    else                                                                                  \
      ::nuvo::sim::entry<&name>(p, l, b0, b1);                                            \
  }                                                                                       \
  extern "C" __attribute__((visibility("default"), used))                                 \
  const nuvo_sim_kernel_info nuvo_sim_kernel_##name =                                     \
      ::nuvo::sim::info_of<&name>(&nuvo_sim_entry_##name);

#endif
