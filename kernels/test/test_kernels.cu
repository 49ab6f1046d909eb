// Kernels for the simulated device's tests. The same source compiles with nvcc for a GPU.
#include "nuvo/kernel.h"

// y[i] = a * x[i] + y[i]
extern "C" __global__ void saxpy(float a, const float* x, float* y, unsigned int n) {
  unsigned int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) y[i] = a * x[i] + y[i];
}
NUVO_KERNEL(saxpy)

// Writes each thread's global linear index (over a 3-D grid of 3-D blocks) at that index.
extern "C" __global__ void write_index(unsigned int* out) {
  unsigned int block = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
  unsigned int threads = blockDim.x * blockDim.y * blockDim.z;
  unsigned int local = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
  out[block * threads + local] = block * threads + local;
}
NUVO_KERNEL(write_index)

// Sums x into *sum and counts the elements into *count with atomics.
extern "C" __global__ void atomic_sum(const float* x, unsigned int n, float* sum,
                                      unsigned long long* count, int* isum) {
  unsigned int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) {
    atomicAdd(sum, x[i]);
    atomicAdd(count, 1ull);
    atomicAdd(isum, static_cast<int>(x[i]));
  }
}
NUVO_KERNEL(atomic_sum)

// Fills n 32-bit words with a value (a kernel with an 8-byte and 4-byte mix of parameters).
extern "C" __global__ void fill_u32(unsigned int* out, unsigned long long n, unsigned int v) {
  unsigned long long i = static_cast<unsigned long long>(blockIdx.x) * blockDim.x + threadIdx.x;
  if (i < n) out[i] = v;
}
NUVO_KERNEL(fill_u32)

// Probes the simulated device's execution model (it races on a GPU, where the threads of a
// block run together): each thread checks that the previous thread of its block has run, and
// thread 0 of block 0 waits (bounded) for block 1 to raise flags[0], then raises flags[1].
extern "C" __global__ void block_handshake(int* flags, unsigned int* seq, unsigned int* bad) {
  if (seq[blockIdx.x] != threadIdx.x) atomicAdd(bad, 1u);
  seq[blockIdx.x] = threadIdx.x + 1;
  if (threadIdx.x != 0) return;
  if (blockIdx.x == 1) {
    atomicExch(&flags[0], 1);
  } else if (blockIdx.x == 0) {
    for (unsigned long long i = 0; i < (1ull << 34); ++i) {
      if (atomicAdd(&flags[0], 0) == 1) {
        atomicExch(&flags[1], 1);
        return;
      }
    }
  }
}
NUVO_KERNEL(block_handshake)

extern "C" __global__ void empty_kernel() {}
NUVO_KERNEL(empty_kernel)

// The fuel-check kernel's contract: parameter 1 points to the fuel used by the layer's library
// calls since the previous check, parameter 2 to a zeroed value the host never reads back,
// parameter 3 to a zeroed value set to non-zero when fuel ran out.
//
// Verdict for tests: fuel ran out when the fuel passed in exceeds a limit. On the simulated
// device the limit is the environment variable NUVO_TEST_FUEL_LIMIT (decimal, read at each
// launch), or else the value given to the exported nuvo_test_set_fuel_limit; without either,
// fuel never runs out. The kernel copies the fuel into parameter 2, so a test that reads it
// can see what the check was given.
#if !defined(__CUDACC__)
#include <cstdlib>
static std::atomic<unsigned long long> g_fuel_limit{~0ull};
extern "C" __attribute__((visibility("default"))) void nuvo_test_set_fuel_limit(
    unsigned long long limit) {
  g_fuel_limit.store(limit);
}
static unsigned long long fuel_limit() {
  if (const char* v = std::getenv("NUVO_TEST_FUEL_LIMIT"); v && *v)
    return std::strtoull(v, nullptr, 10);
  return g_fuel_limit.load();
}
#else
__device__ unsigned long long nuvo_test_fuel_limit = ~0ull;
__device__ unsigned long long fuel_limit() { return nuvo_test_fuel_limit; }
#endif

extern "C" __global__ void finalize_kernel(unsigned long long* fuel, unsigned long long* scratch,
                                           unsigned long long* out_of_fuel) {
  if (blockIdx.x == 0 && threadIdx.x == 0) {
    *scratch = *fuel;
    *out_of_fuel = *fuel > fuel_limit() ? 1ull : 0ull;
  }
}
NUVO_KERNEL(finalize_kernel)
