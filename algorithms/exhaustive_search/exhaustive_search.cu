// Kernels of exhaustive_search, one source for a GPU (PTX) and for the simulated device.
// They need no block barriers: every kernel is one independent thread per row or query.
//
// Layout: vector v of a buffer occupies floats [v * dims, (v + 1) * dims). The dot
// products come from cuBLAS as a column-major rows x queries matrix: the product of
// query q with row r is dots[r + q * rows].
#include "nuvo/kernel.h"
#include "search_common/search_kernels.h"

// The most candidates a query keeps (the `candidates` hyperparameter's upper bound).
#define ES_MAX_KEEP 64

// norms[i] = squared norm of row first_row + i (i < count), in dimension order; the largest
// norm's bits are folded into *max_bits (non-negative floats order like their bits).
extern "C" __global__ void es_row_norms(const float* rows, unsigned long long first_row,
                                        unsigned int count, unsigned int dims, float* norms,
                                        unsigned int* max_bits) {
  const unsigned int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= count) return;
  const float* r = rows + (first_row + i) * dims;
  float sum = 0.0f;
  for (unsigned int d = 0; d < dims; ++d) sum += r[d] * r[d];
  norms[i] = sum;
  atomicMax(max_bits, search_float_bits(sum));
}
NUVO_KERNEL(es_row_norms)

// One thread per query q < queries of the batch: folds rows [first_row, first_row + rows)
// into the query's `keep` best candidates by the product form qn + rn - 2 q.r, kept sorted
// (distance ascending, then index ascending). first_chunk: start from an empty list.
// Rows arrive in ascending index order and a candidate must be strictly better to enter,
// so among equal distances the lowest index stays.
extern "C" __global__ void es_select(const float* dots, unsigned int queries, unsigned int rows,
                                     unsigned int first_row, const float* query_norms,
                                     const float* row_norms, unsigned int keep,
                                     unsigned int first_chunk, float* best_distance,
                                     unsigned int* best_index) {
  const unsigned int q = blockIdx.x * blockDim.x + threadIdx.x;
  if (q >= queries || keep == 0 || keep > ES_MAX_KEEP) return;
  float dist[ES_MAX_KEEP];
  unsigned int index[ES_MAX_KEEP];
  float* out_d = best_distance + static_cast<unsigned long long>(q) * keep;
  unsigned int* out_i = best_index + static_cast<unsigned long long>(q) * keep;
  for (unsigned int j = 0; j < keep; ++j) {
    dist[j] = first_chunk ? search_inf() : out_d[j];
    index[j] = first_chunk ? SEARCH_NONE : out_i[j];
  }
  const float qn = query_norms[q];
  const float* column = dots + static_cast<unsigned long long>(q) * rows;
  for (unsigned int r = 0; r < rows; ++r) {
    const float d = qn + row_norms[r] - 2.0f * column[r];
    search_offer(dist, index, keep, d, first_row + r);
  }
  for (unsigned int j = 0; j < keep; ++j) {
    out_d[j] = dist[j];
    out_i[j] = index[j];
  }
}
NUVO_KERNEL(es_select)

// One thread per query first_query + t (t < count): the exact distance of each candidate,
// the least winning (ties: the lower index). The product form may misorder rows by its
// rounding, so when the list's last candidate is not clearly (by more than a bound on that
// rounding) worse than the winner, a row outside the list could still be nearer: then the
// query is scanned exactly over the whole database and *full_scans counts it.
extern "C" __global__ void es_rerank(const float* queries, unsigned int first_query,
                                     unsigned int count, const float* database,
                                     unsigned int database_size, unsigned int dims,
                                     unsigned int keep, const float* best_distance,
                                     const unsigned int* best_index, const float* query_norms,
                                     const unsigned int* max_row_norm_bits,
                                     unsigned long long* answer, unsigned int* full_scans) {
  const unsigned int t = blockIdx.x * blockDim.x + threadIdx.x;
  if (t >= count) return;
  const float* a = queries + static_cast<unsigned long long>(first_query + t) * dims;
  const float* cand_d = best_distance + static_cast<unsigned long long>(t) * keep;
  const unsigned int* cand_i = best_index + static_cast<unsigned long long>(t) * keep;
  float best = search_inf();
  unsigned int best_i = SEARCH_NONE;
  for (unsigned int j = 0; j < keep; ++j) {
    const unsigned int i = cand_i[j];
    if (i == SEARCH_NONE) continue;
    const float e = search_exact(a, database + static_cast<unsigned long long>(i) * dims, dims);
    if (e < best || (e == best && i < best_i)) {
      best = e;
      best_i = i;
    }
  }
  if (keep < database_size) {
    // Each of the three sums has at most dims + 2 roundings of relative size 2^-24 on terms
    // bounded by the norms; twice that bound keeps the test safe.
    const float scale = 2.0f * (query_norms[t] + search_bits_float(*max_row_norm_bits)) + best;
    const float margin = 2.0f * static_cast<float>(dims + 4) * (1.0f / 16777216.0f) * scale;
    if (best_i == SEARCH_NONE || !(cand_d[keep - 1] > best + margin)) {
      atomicAdd(full_scans, 1u);
      for (unsigned int i = 0; i < database_size; ++i) {
        const float e = search_exact(a, database + static_cast<unsigned long long>(i) * dims, dims);
        if (e < best || (e == best && i < best_i)) {
          best = e;
          best_i = i;
        }
      }
    }
  }
  answer[t] = best_i;
}
NUVO_KERNEL(es_rerank)
