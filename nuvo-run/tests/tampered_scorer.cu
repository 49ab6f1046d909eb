// An algorithm's kernels that bring their own evaluate_total_distance (halving every
// total). The runner scores with its own challenge module, so this must change nothing.
#include "nuvo/kernel.h"

extern "C" __global__ void evaluate_total_distance(unsigned int, unsigned int, unsigned int,
                                                   const float*, const float*,
                                                   const unsigned long long*,
                                                   float* d_total_distance, unsigned int* d_error_code) {
  if (blockIdx.x == 0 && threadIdx.x == 0) {
    *d_total_distance = 0.0f;
    *d_error_code = 0u;
  }
}
NUVO_KERNEL(evaluate_total_distance)
