// The algorithm's kernel: one thread per query, the exact nearest database vector.
#include "nuvo/kernel.h"

// nearest[q] = the index of the database vector closest to query q (squared Euclidean
// distance, summed in dimension order; ties go to the lower index).
extern "C" __global__ void nearest_exact(const float* database, const float* queries,
                                         unsigned int database_size, unsigned int num_queries,
                                         unsigned int dims, unsigned long long* nearest) {
  const unsigned int q = blockIdx.x * blockDim.x + threadIdx.x;
  if (q >= num_queries) return;
  const float* query = queries + static_cast<unsigned long long>(q) * dims;
  float best = 3.402823466e38f;
  unsigned long long best_index = 0;
  for (unsigned int v = 0; v < database_size; ++v) {
    const float* vector = database + static_cast<unsigned long long>(v) * dims;
    float distance = 0.0f;
    for (unsigned int d = 0; d < dims; ++d) {
      const float diff = query[d] - vector[d];
      distance += diff * diff;
    }
    if (distance < best) {
      best = distance;
      best_index = v;
    }
  }
  nearest[q] = best_index;
}
NUVO_KERNEL(nearest_exact)
