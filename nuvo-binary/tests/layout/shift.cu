// Uses dynamic shared memory: the module must define it (no undefined thread-local name).
#include "nuvo/kernel.h"

extern __shared__ float layout_scratch[];

extern "C" __global__ void layout_shift(float* x, float a, unsigned n) {
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  layout_scratch[threadIdx.x] = a;
  if (i < n) x[i] += layout_scratch[threadIdx.x];
}
NUVO_KERNEL(layout_shift)
