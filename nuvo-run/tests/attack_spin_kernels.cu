// An algorithm module whose constructor never returns: it runs while the runner composes
// the module handed to the plug-in, before the call, so only a time limit that covers
// loading and composition ends it.
#include "nuvo/kernel.h"

namespace {
__attribute__((constructor)) void spin_at_load() {
  for (volatile unsigned long long spin = 0;; spin = spin + 1) {
  }
}
}  // namespace

extern "C" __global__ void attack_spin_touch(unsigned long long* counter) {
  if (blockIdx.x == 0 && threadIdx.x == 0) *counter += 1;
}
NUVO_KERNEL(attack_spin_touch)
