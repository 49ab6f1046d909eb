// An object for the linker's tests that defines, besides a kernel of its own, a global
// of the same name as the trusted finalize object's running total.
#include "nuvo/kernel.h"

extern "C" __attribute__((visibility("default"))) unsigned long long nuvo_gpu_fuel_total = 0;

extern "C" __global__ void link_clash_kernel(unsigned long long* x) {
  if (blockIdx.x == 0 && threadIdx.x == 0) *x = nuvo_gpu_fuel_total;
}
NUVO_KERNEL(link_clash_kernel)
