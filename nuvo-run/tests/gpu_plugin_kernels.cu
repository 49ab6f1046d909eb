// The GPU test plug-in's own kernel (built beside it as libnuvo_run_gpu_plugin.kernels.so).
#include "nuvo/kernel.h"

extern "C" __global__ void count_up(unsigned long long* counter) {
  if (blockIdx.x == 0 && threadIdx.x == 0) *counter += 1;
}
NUVO_KERNEL(count_up)
