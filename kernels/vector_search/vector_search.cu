// The vector search challenge's kernels, one source for a GPU (nvcc -ptx) and for the
// simulated device (nuvo_sim_module). The distribution they generate is described in
// kernels/README.md; the host side of their contracts is in
// nuvo-challenges/src/vector_search/challenge.cpp.
//
// Layout of every vector buffer: vector v occupies floats [v * dims, (v + 1) * dims).
//
// Randomness: every random value is a pure function of the 32 bytes of d_seed, a stream
// tag naming what is drawn, the element's index and a sub-index (counter-based hashing),
// so the instance does not depend on how threads or blocks are scheduled, on the grid's
// shape, or on the device (the noise is plain integer and float arithmetic; only the
// weights use logf).
#include "nuvo/kernel.h"
#include "nuvo/vector_search_kernels.h"
#if !defined(__CUDACC__)
#include <cmath>
#endif

// ---- counter-based random values ----------------------------------------------------

// A 64-bit finaliser with full avalanche: every input bit flips each output bit with
// probability close to one half.
__device__ __forceinline__ unsigned long long vs_mix64(unsigned long long z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// The instance key: the 32 seed bytes folded in order, so every byte matters.
__device__ __forceinline__ unsigned long long vs_seed_key(const unsigned char* seed) {
  unsigned long long key = 0x6a09e667f3bcc908ull;
  for (int w = 0; w < 4; ++w) {
    unsigned long long word = 0;
    for (int b = 0; b < 8; ++b) word |= static_cast<unsigned long long>(seed[w * 8 + b]) << (8 * b);
    key = vs_mix64(key ^ word) + 0x9e3779b97f4a7c15ull * static_cast<unsigned long long>(w + 1);
  }
  return key;
}

// The key of one row of random values: the stream `tag` of element `index`.
__device__ __forceinline__ unsigned long long vs_row(unsigned long long key, unsigned tag,
                                                     unsigned long long index) {
  const unsigned long long h = vs_mix64(key ^ (static_cast<unsigned long long>(tag) << 56));
  return vs_mix64(h + index * 0x9e3779b97f4a7c15ull);
}
// 64 random bits, value `sub` of a row (a counter-based splitmix sequence).
__device__ __forceinline__ unsigned long long vs_at(unsigned long long row, unsigned long long sub) {
  return vs_mix64(row + (sub + 1ull) * 0xd1b54a32d192ed03ull);
}

// A float in (0, 1] from 24 bits (never 0, so its logarithm is finite).
__device__ __forceinline__ float vs_unit_open0(unsigned long long bits24) {
  return static_cast<float>(bits24 + 1ull) * (1.0f / 16777216.0f);
}
// A float in [0, 1) from 24 bits.
__device__ __forceinline__ float vs_unit(unsigned long long bits24) {
  return static_cast<float>(bits24) * (1.0f / 16777216.0f);
}

// Bell-shaped noise with mean 0 and variance 1 from 64 random bits: the centred sum of four
// uniform values of 16 bits each (the Irwin-Hall shape, support within +-2 sqrt 3), which
// needs no transcendental function and so costs one hash per value.
__device__ __forceinline__ float vs_noise(unsigned long long bits) {
  const float sum = static_cast<float>((bits & 0xffffull) + ((bits >> 16) & 0xffffull) +
                                       ((bits >> 32) & 0xffffull) + (bits >> 48));
  return (sum * (1.0f / 65536.0f) - 2.0f) * 1.7320508075688772f;
}

// Tags of the random streams (one per kind of value drawn).
enum : unsigned {
  kTagCentre = 1,
  kTagSpread = 2,
  kTagWeight = 3,
  kTagDatabaseCluster = 4,
  kTagDatabaseNoise = 5,
  kTagQueryCluster = 6,
  kTagQueryNoise = 7,
};

// ---- generate_clusters --------------------------------------------------------------
// One thread per cluster k:
//   centre  table_a[k][d] = centre_half_width * (2u - 1)            (uniform in a box)
//   spread  table_b[k][d] = centre_half_width * spread_scale * (0.5 + u)
//   weight  weights[k]    = weight_floor + E, E exponential with mean 1
// with u uniform in [0, 1). All values are finite and the weights positive.
extern "C" __global__ void generate_clusters(const unsigned char* d_seed, float centre_half_width,
                                             unsigned int vector_dims, float spread_scale,
                                             float weight_floor, unsigned int num_clusters,
                                             float* cluster_table_a, float* cluster_table_b,
                                             float* cluster_weights) {
  const unsigned int k = blockIdx.x * blockDim.x + threadIdx.x;
  if (k >= num_clusters) return;
  const unsigned long long key = vs_seed_key(d_seed);
  const unsigned long long base = static_cast<unsigned long long>(k) * vector_dims;
  const unsigned long long centre_row = vs_row(key, kTagCentre, k);
  const unsigned long long spread_row = vs_row(key, kTagSpread, k);
  for (unsigned int d = 0; d < vector_dims; ++d) {
    const unsigned long long c = vs_at(centre_row, d);
    const unsigned long long s = vs_at(spread_row, d);
    cluster_table_a[base + d] = centre_half_width * (2.0f * vs_unit(c >> 40) - 1.0f);
    cluster_table_b[base + d] = centre_half_width * spread_scale * (0.5f + vs_unit(s >> 40));
  }
  const float u = vs_unit_open0(vs_at(vs_row(key, kTagWeight, k), 0) >> 40);
  cluster_weights[k] = weight_floor - logf(u);
}
NUVO_KERNEL(generate_clusters)

// The cluster whose interval [c[k], c[k+1]) holds u (c[0] = 0, c[K] = 1): a binary search
// for the last boundary not above u, clamped to the last cluster.
__device__ __forceinline__ unsigned int vs_pick_cluster(const float* c, unsigned int k_count,
                                                        float u) {
  unsigned int lo = 0, hi = k_count;  // answer in [lo, hi)
  while (hi - lo > 1) {
    const unsigned int mid = lo + (hi - lo) / 2;
    if (c[mid] <= u) lo = mid; else hi = mid;
  }
  return lo;
}

// One vector drawn from the mixture: a cluster chosen with the cumulative weights, then
// centre + spread * noise in every dimension (vs_noise: mean 0, variance 1).
__device__ __forceinline__ void vs_draw_vector(unsigned long long key, unsigned cluster_tag,
                                               unsigned noise_tag, unsigned long long index,
                                               unsigned int dims, unsigned int num_clusters,
                                               const float* cumulative, const float* table_a,
                                               const float* table_b, float* out) {
  const float u = vs_unit(vs_at(vs_row(key, cluster_tag, index), 0) >> 40);
  const unsigned int k = vs_pick_cluster(cumulative, num_clusters, u);
  const float* centre = table_a + static_cast<unsigned long long>(k) * dims;
  const float* spread = table_b + static_cast<unsigned long long>(k) * dims;
  const unsigned long long noise_row = vs_row(key, noise_tag, index);
  for (unsigned int d = 0; d < dims; ++d)
    out[d] = centre[d] + spread[d] * vs_noise(vs_at(noise_row, d));
}

// ---- generate_vectors ---------------------------------------------------------------
// One thread per database vector i; thread i < num_queries also writes query i, drawn
// from the same mixture with its own random streams (so it is near, but not equal to,
// the database vectors of its cluster).
extern "C" __global__ void generate_vectors(const unsigned char* d_seed, unsigned int database_size,
                                            unsigned int num_queries, unsigned int vector_dims,
                                            unsigned int num_clusters,
                                            const float* cumulative_weights,
                                            const float* cluster_table_a,
                                            const float* cluster_table_b,
                                            float* d_database_vectors, float* d_query_vectors) {
  const unsigned int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= database_size || num_clusters == 0) return;
  const unsigned long long key = vs_seed_key(d_seed);
  const unsigned long long offset = static_cast<unsigned long long>(i) * vector_dims;
  vs_draw_vector(key, kTagDatabaseCluster, kTagDatabaseNoise, i, vector_dims, num_clusters,
                 cumulative_weights, cluster_table_a, cluster_table_b, d_database_vectors + offset);
  if (i < num_queries) {
    vs_draw_vector(key, kTagQueryCluster, kTagQueryNoise, i, vector_dims, num_clusters,
                   cumulative_weights, cluster_table_a, cluster_table_b, d_query_vectors + offset);
  }
}
NUVO_KERNEL(generate_vectors)

// ---- evaluate_total_distance --------------------------------------------------------
// Launched as one thread. Sums the Euclidean distance between query q and database vector
// indexes[q] over all queries, in query order (squares summed in dimension order in single
// precision, the total kept in double and stored as a float). An index not below
// database_size sets the error code 1 and stops before that vector is read.
extern "C" __global__ void evaluate_total_distance(unsigned int vector_dims,
                                                   unsigned int database_size,
                                                   unsigned int num_queries,
                                                   const float* d_query_vectors,
                                                   const float* d_database_vectors,
                                                   const unsigned long long* d_indexes,
                                                   float* d_total_distance,
                                                   unsigned int* d_error_code) {
  if (blockIdx.x != 0 || threadIdx.x != 0) return;
  double total = 0.0;
  for (unsigned int q = 0; q < num_queries; ++q) {
    const unsigned long long index = d_indexes[q];
    if (index >= database_size) {
      *d_error_code = 1u;
      return;
    }
    const float* a = d_query_vectors + static_cast<unsigned long long>(q) * vector_dims;
    const float* b = d_database_vectors + index * vector_dims;
    float sum = 0.0f;
    for (unsigned int d = 0; d < vector_dims; ++d) {
      const float diff = a[d] - b[d];
      sum += diff * diff;
    }
    total += static_cast<double>(sqrtf(sum));
  }
  *d_total_distance = static_cast<float>(total);
  *d_error_code = 0u;
}
NUVO_KERNEL(evaluate_total_distance)

// ---- finalize_kernel ----------------------------------------------------------------
// The same fuel check as the runner's trusted finalize object (finalize.cu), so a host that
// hands this module to an algorithm still gets a working fuel check.
#include "finalize.cuh"
