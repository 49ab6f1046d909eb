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
#define __shared__ static thread_local
#define __constant__

struct uint3 {
  unsigned int x, y, z;
};
struct dim3 {
  unsigned int x = 1, y = 1, z = 1;
  constexpr dim3() = default;
  constexpr dim3(unsigned int x_, unsigned int y_ = 1, unsigned int z_ = 1) : x(x_), y(y_), z(z_) {}
};

// Built-in indices of the thread being run, one set per host thread.
inline thread_local uint3 threadIdx{0, 0, 0};
inline thread_local uint3 blockIdx{0, 0, 0};
inline thread_local dim3 blockDim{1, 1, 1};
inline thread_local dim3 gridDim{1, 1, 1};
inline constexpr int warpSize = 32;

template <class T = void>
inline void __syncthreads() {
  static_assert(sizeof(T) == 0,
                "__syncthreads is not supported on the simulated device: the threads of a block "
                "run one after another, so a barrier inside a block cannot be honoured");
}

// ---- atomics (return the old value, as on the GPU) ----
namespace nuvo::sim {
template <class T>
inline T atomic_fetch_add(T* p, T v) {
  return std::atomic_ref<T>(*p).fetch_add(v);
}
}  // namespace nuvo::sim

inline int atomicAdd(int* p, int v) { return nuvo::sim::atomic_fetch_add(p, v); }
inline unsigned int atomicAdd(unsigned int* p, unsigned int v) {
  return nuvo::sim::atomic_fetch_add(p, v);
}
inline unsigned long long atomicAdd(unsigned long long* p, unsigned long long v) {
  return nuvo::sim::atomic_fetch_add(p, v);
}
inline float atomicAdd(float* p, float v) {
  std::atomic_ref<float> a(*p);
  float old = a.load();
  while (!a.compare_exchange_weak(old, old + v)) {
  }
  return old;
}
inline int atomicSub(int* p, int v) { return std::atomic_ref<int>(*p).fetch_sub(v); }
inline unsigned int atomicSub(unsigned int* p, unsigned int v) {
  return std::atomic_ref<unsigned int>(*p).fetch_sub(v);
}
template <class T>
inline T atomicExch(T* p, T v) {
  return std::atomic_ref<T>(*p).exchange(v);
}
template <class T>
inline T atomicCAS(T* p, T expected, T desired) {
  std::atomic_ref<T>(*p).compare_exchange_strong(expected, desired);
  return expected;  // the old value whether or not it matched
}
template <class T>
inline T atomicMin(T* p, T v) {
  std::atomic_ref<T> a(*p);
  T old = a.load();
  while (v < old && !a.compare_exchange_weak(old, v)) {
  }
  return old;
}
template <class T>
inline T atomicMax(T* p, T v) {
  std::atomic_ref<T> a(*p);
  T old = a.load();
  while (v > old && !a.compare_exchange_weak(old, v)) {
  }
  return old;
}
inline void __threadfence() { std::atomic_thread_fence(std::memory_order_seq_cst); }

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

template <auto F, size_t... I>
inline void run_blocks(void* const* params, const nuvo_sim_launch* l, uint64_t b0, uint64_t b1,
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
}

template <auto F>
inline void entry(void* const* params, const nuvo_sim_launch* l, uint64_t b0, uint64_t b1) {
  run_blocks<F>(params, l, b0, b1,
                std::make_index_sequence<kernel_traits<decltype(F)>::count>{});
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
