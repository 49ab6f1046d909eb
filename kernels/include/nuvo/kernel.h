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
// Simulated-device execution model and its limits:
//  - the blocks of a grid run in parallel on a thread pool, the threads of one block run one
//    after another on one host thread (x fastest, then y, then z);
//  - therefore __syncthreads() and the other block-wide barriers are not supported: using one
//    is a compile error in a simulated-device build; warp-level primitives (shuffles, votes)
//    are not provided either;
//  - __shared__ variables are per host thread, so they are shared by a block's threads and
//    keep no values that a kernel may rely on between blocks; dynamic shared memory
//    (extern __shared__ arrays) is not provided;
//  - atomics are host atomics (sequentially consistent), available for int, unsigned int,
//    unsigned long long and float (atomicAdd), plus the integer atomicSub/Exch/Min/Max/CAS;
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
  auto& args = job.args;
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

}  // namespace nuvo::sim

#define NUVO_KERNEL(name)                                                        \
  extern "C" __attribute__((visibility("default"), used))                        \
  const nuvo_sim_kernel_info nuvo_sim_kernel_##name = ::nuvo::sim::info_of<&name>();

#endif
