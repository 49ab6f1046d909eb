// Kernels of the block benchmark: the pattern kernels (tiled and plain products), barrier and
// shuffle rounds, and barrier-free kernels exported twice, through the current trampoline and
// through the old one.
#include "nuvo/kernel.h"
#include "legacy_entry.h"
#include "patterns.cu"

extern "C" __global__ void scale_add(float a, const float* x, float* y, unsigned long long n) {
  unsigned long long i = static_cast<unsigned long long>(blockIdx.x) * blockDim.x + threadIdx.x;
  if (i < n) y[i] = a * x[i] + y[i];
}
NUVO_KERNEL(scale_add)
NUVO_LEGACY_KERNEL(scale_add)
NUVO_LEGACY_KERNEL(sgemm_plain)

// Every thread passes `rounds` pairs of barriers, reading its neighbour's value in between.
extern "C" __global__ void barrier_rounds(int rounds, int* out) {
  __shared__ int s[1024];
  const unsigned t = threadIdx.x, n = blockDim.x;
  int acc = 0;
  for (int r = 0; r < rounds; ++r) {
    s[t] = r + static_cast<int>(t);
    __syncthreads();
    acc += s[(t + 1) % n];
    __syncthreads();
  }
  out[blockIdx.x * n + t] = acc;
}
NUVO_KERNEL(barrier_rounds)

// Every thread does `rounds` full-warp xor shuffles.
extern "C" __global__ void shuffle_rounds(int rounds, int* out) {
  const unsigned t = threadIdx.x;
  int v = static_cast<int>(t);
  for (int r = 0; r < rounds; ++r) v += __shfl_xor_sync(0xffffffffu, v, r & 31);
  out[blockIdx.x * blockDim.x + t] = v;
}
NUVO_KERNEL(shuffle_rounds)
