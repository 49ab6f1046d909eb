// The benchmark's kernels.
#include "nuvo/kernel.h"

extern "C" __global__ void scale_add(float a, const float* x, float* y, unsigned long long n) {
  unsigned long long i = static_cast<unsigned long long>(blockIdx.x) * blockDim.x + threadIdx.x;
  if (i < n) y[i] = a * x[i] + y[i];
}
NUVO_KERNEL(scale_add)

extern "C" __global__ void nothing() {}
NUVO_KERNEL(nothing)
