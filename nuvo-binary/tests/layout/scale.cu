// Two kernel files of one algorithm, for the layout check: both end up in one simulated
// module and one PTX.
#include "nuvo/kernel.h"

extern "C" __global__ void layout_scale(float* x, float a, unsigned n) {
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) x[i] *= a;
}
NUVO_KERNEL(layout_scale)
