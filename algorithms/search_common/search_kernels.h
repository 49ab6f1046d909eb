// Device helpers both search algorithms' kernels share, for a GPU (PTX) and for the
// simulated device: float bits, the evaluation's exact distance, and the short sorted
// list a thread keeps its best candidates in. Include it after "nuvo/kernel.h".
#pragma once

#if defined(__CUDACC__)
__device__ __forceinline__ unsigned int search_float_bits(float v) { return __float_as_uint(v); }
__device__ __forceinline__ float search_bits_float(unsigned int v) { return __uint_as_float(v); }
#define SEARCH_NO_CONTRACT
#else
inline unsigned int search_float_bits(float v) {
  unsigned int u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}
inline float search_bits_float(unsigned int u) {
  float v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}
// The challenge's evaluation kernel is built without contracting a * b + c into one
// rounding; the exact distance here must round the same way to pick the same winner.
#define SEARCH_NO_CONTRACT _Pragma("clang fp contract(off)")
#endif

// The no-candidate marker: no database index reaches it (indexes are below 2^32 - 1).
#define SEARCH_NONE 0xffffffffu

__device__ __forceinline__ float search_inf() { return search_bits_float(0x7f800000u); }

// The squared Euclidean distance summed in dimension order in single precision: the sum
// the evaluation makes, so the winner here is the winner there.
__device__ __forceinline__ float search_exact(const float* a, const float* b, unsigned int dims) {
  SEARCH_NO_CONTRACT
  float sum = 0.0f;
  for (unsigned int d = 0; d < dims; ++d) {
    const float diff = a[d] - b[d];
    sum += diff * diff;
  }
  return sum;
}

// Offers candidate (d, i) to the `keep` best so far, kept sorted by distance ascending. A
// candidate must be strictly better than one to pass it, so when candidates arrive in
// ascending index order, the lowest index stays first among equal distances.
__device__ __forceinline__ void search_offer(float* dist, unsigned int* index, unsigned int keep,
                                             float d, unsigned int i) {
  if (!(d < dist[keep - 1])) return;
  unsigned int j = keep - 1;
  while (j > 0 && d < dist[j - 1]) {
    dist[j] = dist[j - 1];
    index[j] = index[j - 1];
    --j;
  }
  dist[j] = d;
  index[j] = i;
}
