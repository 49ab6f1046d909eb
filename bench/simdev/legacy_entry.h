// The launch trampoline as it was before blocks could wait (threads of a block in a plain loop
// on the host thread, no loop context), kept to measure the current one against.
#pragma once

#include "nuvo/kernel.h"

namespace legacy {

template <auto F, size_t... I>
inline void run_blocks(void* const* params, const nuvo_sim_launch* l, uint64_t b0, uint64_t b1,
                       std::index_sequence<I...>) {
  using Args = typename nuvo::sim::kernel_traits<decltype(F)>::args;
  Args args{*static_cast<const std::tuple_element_t<I, Args>*>(params[I])...};
  const unsigned gx = l->grid[0], gy = l->grid[1];
  const unsigned bx = l->block[0], by = l->block[1], bz = l->block[2];
  gridDim.x = l->grid[0];
  gridDim.y = l->grid[1];
  gridDim.z = l->grid[2];
  blockDim.x = bx;
  blockDim.y = by;
  blockDim.z = bz;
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
                std::make_index_sequence<nuvo::sim::kernel_traits<decltype(F)>::count>{});
}

template <auto F>
constexpr nuvo_sim_kernel_info info_of() {
  nuvo_sim_kernel_info info = nuvo::sim::info_of<F>();
  info.entry = &entry<F>;
  return info;
}

}  // namespace legacy

// Exports the kernel a second time as "<name>_legacy", launched through the old trampoline.
#define NUVO_LEGACY_KERNEL(name)                                                 \
  extern "C" __attribute__((visibility("default"), used))                        \
  const nuvo_sim_kernel_info nuvo_sim_kernel_##name##_legacy = ::legacy::info_of<&name>();
