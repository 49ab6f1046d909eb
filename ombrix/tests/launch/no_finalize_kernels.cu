// A module that lacks the fuel check's "finalize_kernel".
#include "nuvo/kernel.h"

// out[i] = v for i < n
extern "C" __global__ void fill_u64(unsigned long long* out, unsigned int n, unsigned long long v) {
  unsigned int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) out[i] = v;
}
NUVO_KERNEL(fill_u64)
