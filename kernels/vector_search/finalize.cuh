// finalize_kernel, the GPU fuel check, shared by the challenge's module (vector_search.cu)
// and the runner's trusted finalize object (finalize.cu), which the runner links in front of
// an algorithm's own kernels.
#pragma once
// The fuel check after each launch on a fuel-check stream. Parameter 1: the fuel charged by
// the layer's library calls since the previous check; parameter 2 receives the running
// total of this module instance; parameter 3 is set to 1 when the running total exceeds
// the GPU fuel budget or has saturated, else 0.
//
// The budget, and where the running total is kept, are part of the object's code or
// read-only data, never a global a module's user could write: the host that composes the
// module places them in the object's bytes before linking (nuvo/vector_search_kernels.h has
// the two forms). A total at the host's address is reached through no name the module
// exports. The total saturates rather than wraps, so no charge, however large, brings it
// back under the budget.
//
// The global NUVO_GPU_FUEL_TOTAL_SYMBOL is the running total when the host placed no address
// (and mirrors it when it did), so a host can read back what the checks saw
// (cuModuleGetGlobal on both devices).
#if defined(__CUDACC__)
__device__ unsigned long long nuvo_gpu_fuel_total = 0ull;
// Immediates the host rewrites in the PTX text; the asm keeps the compiler from folding or
// re-encoding them.
__device__ __forceinline__ unsigned long long vs_fuel_budget() {
  unsigned long long budget;
  asm("mov.u64 %0, " NUVO_GPU_FUEL_BUDGET_PTX_DEFAULT : "=l"(budget));
  return budget;
}
__device__ __forceinline__ unsigned long long* vs_fuel_total() {
  unsigned long long at;
  asm("mov.u64 %0, " NUVO_GPU_FUEL_TOTAL_AT_PTX_DEFAULT : "=l"(at));
  return at ? reinterpret_cast<unsigned long long*>(at) : &nuvo_gpu_fuel_total;
}
__device__ __forceinline__ unsigned long long vs_add_fuel(unsigned long long f) {
  // One thread, launches ordered by the stream.
  unsigned long long* total = vs_fuel_total();
  const unsigned long long before = *total;
  const unsigned long long after = before + f < before ? ~0ull : before + f;
  *total = after;
  nuvo_gpu_fuel_total = after;
  return after;
}
#else
extern "C" __attribute__((visibility("default"))) unsigned long long nuvo_gpu_fuel_total = 0ull;
namespace {
struct VsFinalizeSlot {
  char tag[NUVO_FINALIZE_SLOT_TAG_BYTES];
  unsigned long long value;
};
// Read-only data: volatile so every check loads the bytes the host placed, not a folded
// default.
__attribute__((used)) const volatile VsFinalizeSlot vs_fuel_budget_slot = {NUVO_GPU_FUEL_BUDGET_TAG, ~0ull};
__attribute__((used)) const volatile VsFinalizeSlot vs_fuel_total_at_slot = {NUVO_GPU_FUEL_TOTAL_AT_TAG, 0ull};
}  // namespace
static unsigned long long vs_fuel_budget() { return vs_fuel_budget_slot.value; }
static unsigned long long vs_add_fuel(unsigned long long f) {
  const unsigned long long at = vs_fuel_total_at_slot.value;
  std::atomic_ref<unsigned long long> total(at ? *reinterpret_cast<unsigned long long*>(at) : nuvo_gpu_fuel_total);
  unsigned long long before = total.load();
  unsigned long long after;
  do {
    after = before + f < before ? ~0ull : before + f;
  } while (!total.compare_exchange_weak(before, after));
  if (at) std::atomic_ref<unsigned long long>(nuvo_gpu_fuel_total).store(after);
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
