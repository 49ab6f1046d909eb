// An object for the linker's tests: one kernel and one exported global that no other
// object defines.
#include "nuvo/kernel.h"

extern "C" __attribute__((visibility("default"))) unsigned int link_extra_value = 7;

extern "C" __global__ void link_add_value(unsigned int* x) {
  if (blockIdx.x == 0 && threadIdx.x == 0) *x += link_extra_value;
}
NUVO_KERNEL(link_add_value)
