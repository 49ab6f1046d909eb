#include "nuvo/kernel.h"

extern "C" __global__ void layout_shift(float* x, float a, unsigned n) {
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) x[i] += a;
}
NUVO_KERNEL(layout_shift)
