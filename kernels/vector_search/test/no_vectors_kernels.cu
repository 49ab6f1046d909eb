// A module with "generate_clusters" but no "generate_vectors": generation must fail at the
// kernel lookup, before it allocates any device memory.
#include "nuvo/kernel.h"

extern "C" __global__ void generate_clusters(const unsigned char* d_seed, float a,
                                             unsigned int vector_dims, float b, float c,
                                             unsigned int num_clusters, float* table_a,
                                             float* table_b, float* weights) {
  const unsigned int k = blockIdx.x * blockDim.x + threadIdx.x;
  if (k < num_clusters) weights[k] = 1.0f;
}
NUVO_KERNEL(generate_clusters)
