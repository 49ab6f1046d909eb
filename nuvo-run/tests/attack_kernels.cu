// The attack plug-ins' own kernels: one that touches a counter, so a launch on a fuel-check
// stream is followed by the module's fuel check.
#include "nuvo/kernel.h"

extern "C" __global__ void attack_touch(unsigned long long* counter) {
  if (blockIdx.x == 0 && threadIdx.x == 0) *counter += 1;
}
NUVO_KERNEL(attack_touch)
