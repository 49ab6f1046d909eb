// finalize_kernel, the GPU fuel check, shared by the challenge's module (vector_search.cu)
// and the runner's trusted finalize object (finalize.cu), which the runner links in front of
// an algorithm's own kernels.
#pragma once
// The fuel check after each launch on a fuel-check stream. Parameter 1: the fuel charged by
// the layer's library calls since the previous check; parameter 2 receives the running
// total of this module instance; parameter 3 is set to 1 when the running total exceeds
// the GPU fuel budget, else 0.
//
// The budget (default: unlimited):
//  - on a GPU: the module global NUVO_GPU_FUEL_BUDGET_SYMBOL, written by the host with
//    cuModuleGetGlobal + cuMemcpyHtoD after loading the module;
//  - on the simulated device: the environment variable NUVO_GPU_FUEL_BUDGET_ENV (decimal,
//    read at each check) when set, else the exported global of the same symbol name
//    (which a host may write through dlsym).
//
// The running total is the global NUVO_GPU_FUEL_TOTAL_SYMBOL, so a host can read back what
// the checks saw (cuModuleGetGlobal on both devices).
#if defined(__CUDACC__)
__device__ unsigned long long nuvo_gpu_fuel_budget = ~0ull;
__device__ unsigned long long nuvo_gpu_fuel_total = 0ull;
__device__ __forceinline__ unsigned long long vs_fuel_budget() { return nuvo_gpu_fuel_budget; }
__device__ __forceinline__ unsigned long long vs_add_fuel(unsigned long long f) {
  nuvo_gpu_fuel_total += f;  // one thread, launches ordered by the stream
  return nuvo_gpu_fuel_total;
}
#else
#include <cstdlib>
extern "C" __attribute__((visibility("default"))) unsigned long long nuvo_gpu_fuel_budget = ~0ull;
extern "C" __attribute__((visibility("default"))) unsigned long long nuvo_gpu_fuel_total = 0ull;
static unsigned long long vs_fuel_budget() {
  if (const char* v = std::getenv(NUVO_GPU_FUEL_BUDGET_ENV); v && *v)
    return std::strtoull(v, nullptr, 10);
  return std::atomic_ref<unsigned long long>(nuvo_gpu_fuel_budget).load();
}
static unsigned long long vs_add_fuel(unsigned long long f) {
  return std::atomic_ref<unsigned long long>(nuvo_gpu_fuel_total).fetch_add(f) + f;
}
#endif

extern "C" __global__ void finalize_kernel(unsigned long long* fuel, unsigned long long* total_out,
                                           unsigned long long* out_of_fuel) {
  if (blockIdx.x != 0 || threadIdx.x != 0) return;
  const unsigned long long total = vs_add_fuel(*fuel);
  *total_out = total;
  *out_of_fuel = total > vs_fuel_budget() ? 1ull : 0ull;
}
NUVO_KERNEL(finalize_kernel)
