// finalize_kernel, the GPU fuel check, shared by the challenge's module (vector_search.cu)
// and the runner's trusted finalize object (finalize.cu), which the runner links in front of
// an algorithm's own kernels.
#pragma once
// The fuel check after each launch on a fuel-check stream. Parameter 1: the fuel charged by
// the layer's library calls since the previous check; parameter 2 receives the running
// total of this module instance; parameter 3 is set to 1 when the running total exceeds
// the GPU fuel budget or has saturated, else 0.
//
// The budget is part of the object's code or read-only data, never a global a module's user
// could write: the host that composes the module places it in the object's bytes before
// linking (see nuvo/vector_search_kernels.h for the two forms). The running total saturates
// rather than wraps, so no charge, however large, brings it back under the budget.
//
// The running total is the global NUVO_GPU_FUEL_TOTAL_SYMBOL, so a host can read back what
// the checks saw (cuModuleGetGlobal on both devices).
#if defined(__CUDACC__)
__device__ unsigned long long nuvo_gpu_fuel_total = 0ull;
__device__ __forceinline__ unsigned long long vs_fuel_budget() {
  // An immediate the host rewrites in the PTX text; the asm keeps the compiler from folding
  // or re-encoding it.
  unsigned long long budget;
  asm("mov.u64 %0, " NUVO_GPU_FUEL_BUDGET_PTX_DEFAULT : "=l"(budget));
  return budget;
}
__device__ __forceinline__ unsigned long long vs_add_fuel(unsigned long long f) {
  // One thread, launches ordered by the stream.
  const unsigned long long before = nuvo_gpu_fuel_total;
  nuvo_gpu_fuel_total = before + f < before ? ~0ull : before + f;
  return nuvo_gpu_fuel_total;
}
#else
extern "C" __attribute__((visibility("default"))) unsigned long long nuvo_gpu_fuel_total = 0ull;
namespace {
struct VsFuelBudgetRecord {
  char tag[NUVO_GPU_FUEL_BUDGET_TAG_BYTES];
  unsigned long long value;
};
// Read-only data: volatile so every check loads the bytes the host placed, not a folded ~0.
__attribute__((used)) const volatile VsFuelBudgetRecord vs_fuel_budget_record = {NUVO_GPU_FUEL_BUDGET_TAG,
                                                                                 ~0ull};
}  // namespace
static unsigned long long vs_fuel_budget() { return vs_fuel_budget_record.value; }
static unsigned long long vs_add_fuel(unsigned long long f) {
  std::atomic_ref<unsigned long long> total(nuvo_gpu_fuel_total);
  unsigned long long before = total.load();
  unsigned long long after;
  do {
    after = before + f < before ? ~0ull : before + f;
  } while (!total.compare_exchange_weak(before, after));
  return after;
}
#endif

extern "C" __global__ void finalize_kernel(unsigned long long* fuel, unsigned long long* total_out,
                                           unsigned long long* out_of_fuel) {
  if (blockIdx.x != 0 || threadIdx.x != 0) return;
  const unsigned long long total = vs_add_fuel(*fuel);
  *total_out = total;
  *out_of_fuel = total == ~0ull || total > vs_fuel_budget() ? 1ull : 0ull;
}
NUVO_KERNEL(finalize_kernel)
