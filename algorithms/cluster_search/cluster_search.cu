// Kernels of cluster_search, one source for a GPU (PTX) and for the simulated device.
// They need no block barriers: each is one independent thread per row, centroid
// coordinate or query, and every sum runs in a fixed order, so results do not depend on
// how blocks are scheduled.
//
// Layout: vector v of a buffer occupies floats [v * dims, (v + 1) * dims). Products come
// from cuBLAS as a column-major centroids x points matrix: centroid c with point p is
// dots[c + p * centroids].
#include "nuvo/kernel.h"
#include "search_common/search_kernels.h"

// The most lists a query may probe (the `probes` hyperparameter's upper bound).
#define CS_MAX_PROBES 64

// dst row i = src row index[i], for i < count.
extern "C" __global__ void cs_gather(const float* src, const unsigned int* index,
                                     unsigned int count, unsigned int dims, float* dst) {
  const unsigned int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= count) return;
  const float* s = src + static_cast<unsigned long long>(index[i]) * dims;
  float* d = dst + static_cast<unsigned long long>(i) * dims;
  for (unsigned int k = 0; k < dims; ++k) d[k] = s[k];
}
NUVO_KERNEL(cs_gather)

// norms[i] = squared norm of row i (i < count).
extern "C" __global__ void cs_row_norms(const float* rows, unsigned int count, unsigned int dims,
                                        float* norms) {
  const unsigned int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= count) return;
  const float* r = rows + static_cast<unsigned long long>(i) * dims;
  float sum = 0.0f;
  for (unsigned int d = 0; d < dims; ++d) sum += r[d] * r[d];
  norms[i] = sum;
}
NUVO_KERNEL(cs_row_norms)

// assign[first + p] = the centroid nearest point p (p < points) by |c|^2 - 2 c.p (the
// point's own norm does not change the order); ties: the lower centroid.
extern "C" __global__ void cs_assign(const float* dots, unsigned int points,
                                     unsigned int centroids, const float* centroid_norms,
                                     unsigned int first, unsigned int* assign) {
  const unsigned int p = blockIdx.x * blockDim.x + threadIdx.x;
  if (p >= points) return;
  const float* column = dots + static_cast<unsigned long long>(p) * centroids;
  float best = search_inf();
  unsigned int best_c = 0;
  for (unsigned int c = 0; c < centroids; ++c) {
    const float d = centroid_norms[c] - 2.0f * column[c];
    if (d < best) {
      best = d;
      best_c = c;
    }
  }
  assign[first + p] = best_c;
}
NUVO_KERNEL(cs_assign)

// One thread per (centroid, coordinate): the mean of the centroid's members (sample rows
// order[offsets[c]] .. order[offsets[c + 1] - 1], summed in that order). A centroid with no
// member keeps its place.
extern "C" __global__ void cs_update(const float* sample, const unsigned int* order,
                                     const unsigned int* offsets, unsigned int centroids,
                                     unsigned int dims, float* centre) {
  const unsigned long long t = static_cast<unsigned long long>(blockIdx.x) * blockDim.x + threadIdx.x;
  if (t >= static_cast<unsigned long long>(centroids) * dims) return;
  const unsigned int c = static_cast<unsigned int>(t / dims), d = static_cast<unsigned int>(t % dims);
  const unsigned int begin = offsets[c], end = offsets[c + 1];
  if (begin == end) return;
  float sum = 0.0f;
  for (unsigned int m = begin; m < end; ++m)
    sum += sample[static_cast<unsigned long long>(order[m]) * dims + d];
  centre[t] = sum / static_cast<float>(end - begin);
}
NUVO_KERNEL(cs_update)

// One thread per query q < queries of the batch: the `probes` centroids nearest it by
// |c|^2 - 2 c.q, nearest first (ties: the lower centroid), into lists[q * probes ...].
extern "C" __global__ void cs_probe(const float* dots, unsigned int queries,
                                    unsigned int centroids, const float* centroid_norms,
                                    unsigned int probes, unsigned int* lists) {
  const unsigned int q = blockIdx.x * blockDim.x + threadIdx.x;
  if (q >= queries || probes == 0 || probes > CS_MAX_PROBES) return;
  float dist[CS_MAX_PROBES];
  unsigned int index[CS_MAX_PROBES];
  for (unsigned int j = 0; j < probes; ++j) {
    dist[j] = search_inf();
    index[j] = SEARCH_NONE;
  }
  const float* column = dots + static_cast<unsigned long long>(q) * centroids;
  for (unsigned int c = 0; c < centroids; ++c) {
    const float d = centroid_norms[c] - 2.0f * column[c];
    search_offer(dist, index, probes, d, c);
  }
  unsigned int* out = lists + static_cast<unsigned long long>(q) * probes;
  for (unsigned int j = 0; j < probes; ++j) out[j] = index[j];
}
NUVO_KERNEL(cs_probe)

// One thread per query first_query + t (t < count): the exact nearest member of its probed
// lists (list c holds database rows members[offsets[c]] .. members[offsets[c + 1] - 1]);
// ties: the lower index.
extern "C" __global__ void cs_scan(const float* queries, unsigned int first_query,
                                   unsigned int count, const float* database, unsigned int dims,
                                   unsigned int probes, const unsigned int* lists,
                                   const unsigned int* offsets, const unsigned int* members,
                                   unsigned long long* answer) {
  const unsigned int t = blockIdx.x * blockDim.x + threadIdx.x;
  if (t >= count) return;
  const float* a = queries + static_cast<unsigned long long>(first_query + t) * dims;
  const unsigned int* probe = lists + static_cast<unsigned long long>(t) * probes;
  float best = search_inf();
  unsigned int best_i = 0;
  for (unsigned int j = 0; j < probes; ++j) {
    const unsigned int c = probe[j];
    if (c == SEARCH_NONE) continue;
    for (unsigned int m = offsets[c]; m < offsets[c + 1]; ++m) {
      const unsigned int i = members[m];
      const float e = search_exact(a, database + static_cast<unsigned long long>(i) * dims, dims);
      if (e < best || (e == best && i < best_i)) {
        best = e;
        best_i = i;
      }
    }
  }
  answer[t] = best_i;
}
NUVO_KERNEL(cs_scan)
