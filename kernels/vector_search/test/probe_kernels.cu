// Probe kernels with the challenge's contracts (simulated device only). They record the
// launch shapes, scalar arguments and the sizes of the buffers they receive (looked up in
// the simulated device's allocation registry) into the buffers the host reads back:
//
// generate_clusters: weights[k] = 1 + 2k (1.0 and 3.0 for two clusters); thread 0 writes
//   table_a[0..] = {grid.x, block.x, seed bytes, table_a bytes, weights bytes,
//                   table_b bytes, a, b, c, vector_dims, num_clusters}.
// generate_vectors: db[0..16) = table_a[0..16); db[16..] = {grid.x, block.x,
//   cumulative bytes, db bytes, query bytes, database_size, num_queries, vector_dims,
//   num_clusters}; db[32..32+K+1) = the boundaries; db[64..96) = the seed bytes;
//   every query element = 1.5.
// evaluate_total_distance: total 25.0, error code = the high word of indexes[0].
// finalize_kernel: out of fuel when the fuel handed in is above 0.
#include <cstdint>

#include "nuvo/kernel.h"
#include "simdev/control.h"

static float alloc_bytes(const void* p) {
  uint64_t base = 0, size = 0;
  int kind = 0;
  if (!simdev_mem_find(reinterpret_cast<uint64_t>(p), &base, &size, &kind)) return -1.0f;
  return static_cast<float>(size);
}

extern "C" __global__ void generate_clusters(const unsigned char* d_seed, float a,
                                             unsigned int vector_dims, float b, float c,
                                             unsigned int num_clusters, float* table_a,
                                             float* table_b, float* weights) {
  const unsigned int k = blockIdx.x * blockDim.x + threadIdx.x;
  if (k < num_clusters) weights[k] = 1.0f + 2.0f * static_cast<float>(k);
  if (k == 0) {
    const float rec[] = {static_cast<float>(gridDim.x), static_cast<float>(blockDim.x),
                         alloc_bytes(d_seed), alloc_bytes(table_a), alloc_bytes(weights),
                         alloc_bytes(table_b), a, b, c, static_cast<float>(vector_dims),
                         static_cast<float>(num_clusters)};
    for (unsigned i = 0; i < sizeof rec / sizeof rec[0]; ++i) table_a[i] = rec[i];
  }
}
NUVO_KERNEL(generate_clusters)

extern "C" __global__ void generate_vectors(const unsigned char* d_seed, unsigned int database_size,
                                            unsigned int num_queries, unsigned int vector_dims,
                                            unsigned int num_clusters, const float* cumulative,
                                            const float* table_a, const float* table_b,
                                            float* db, float* queries) {
  const unsigned int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < num_queries) {
    for (unsigned d = 0; d < vector_dims; ++d) queries[i * vector_dims + d] = 1.5f;
  }
  if (i != 0) return;
  for (unsigned j = 0; j < 16; ++j) db[j] = table_a[j];
  const float rec[] = {static_cast<float>(gridDim.x), static_cast<float>(blockDim.x),
                       alloc_bytes(cumulative), alloc_bytes(db), alloc_bytes(queries),
                       static_cast<float>(database_size), static_cast<float>(num_queries),
                       static_cast<float>(vector_dims), static_cast<float>(num_clusters)};
  for (unsigned j = 0; j < sizeof rec / sizeof rec[0]; ++j) db[16 + j] = rec[j];
  for (unsigned j = 0; j <= num_clusters && j < 32; ++j) db[32 + j] = cumulative[j];
  for (unsigned j = 0; j < 32; ++j) db[64 + j] = static_cast<float>(d_seed[j]);
}
NUVO_KERNEL(generate_vectors)

extern "C" __global__ void evaluate_total_distance(unsigned int vector_dims,
                                                   unsigned int database_size,
                                                   unsigned int num_queries, const float* q,
                                                   const float* db,
                                                   const unsigned long long* indexes,
                                                   float* total, unsigned int* code) {
  *total = 25.0f;
  *code = num_queries ? static_cast<unsigned int>(indexes[0] >> 32) : 0u;
}
NUVO_KERNEL(evaluate_total_distance)

extern "C" __global__ void finalize_kernel(unsigned long long* fuel, unsigned long long* scratch,
                                           unsigned long long* out_of_fuel) {
  *scratch = *fuel;
  *out_of_fuel = *fuel > 0 ? 1ull : 0ull;
}
NUVO_KERNEL(finalize_kernel)
