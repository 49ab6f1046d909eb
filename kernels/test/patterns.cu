// Kernels written as for nvcc, with the usual block-level patterns: tiled products, shared
// memory, barriers, warp shuffles and votes, shared atomics. The simulated device's tests run
// them against host references; the same file is compiled to PTX for a GPU.
#include "nuvo/kernel.h"

#define TILE 16

// C (m x n) = A (m x k) * B (k x n), row-major, 16 x 16 blocks of 16 x 16 tiles.
extern "C" __global__ void sgemm_tiled(const float* a, const float* b, float* c, int m, int n,
                                       int k) {
  __shared__ float as[TILE][TILE];
  __shared__ float bs[TILE][TILE];
  const int tx = threadIdx.x, ty = threadIdx.y;
  const int row = blockIdx.y * TILE + ty, col = blockIdx.x * TILE + tx;
  float acc = 0.0f;
  for (int t = 0; t < k; t += TILE) {
    as[ty][tx] = (row < m && t + tx < k) ? a[row * k + t + tx] : 0.0f;
    bs[ty][tx] = (col < n && t + ty < k) ? b[(t + ty) * n + col] : 0.0f;
    __syncthreads();
    for (int i = 0; i < TILE; ++i) acc += as[ty][i] * bs[i][tx];
    __syncthreads();
  }
  if (row < m && col < n) c[row * n + col] = acc;
}
NUVO_KERNEL(sgemm_tiled)

// The same product without shared memory or barriers: one output per thread.
extern "C" __global__ void sgemm_plain(const float* a, const float* b, float* c, int m, int n,
                                       int k) {
  const int row = blockIdx.y * blockDim.y + threadIdx.y;
  const int col = blockIdx.x * blockDim.x + threadIdx.x;
  if (row >= m || col >= n) return;
  float acc = 0.0f;
  for (int i = 0; i < k; ++i) acc += a[row * k + i] * b[i * n + col];
  c[row * n + col] = acc;
}
NUVO_KERNEL(sgemm_plain)

// Not inlined: the module's link step must follow the call to see the shuffles.
__device__ __noinline__ float warp_sum(float v) {
  for (int offset = warpSize / 2; offset > 0; offset /= 2)
    v += __shfl_down_sync(0xffffffffu, v, offset);
  return v;
}

// Sums x into out[blockIdx.x]: a tree in dynamic shared memory down to one warp, then
// shuffles. Needs blockDim.x * sizeof(float) bytes of dynamic shared memory.
extern "C" __global__ void block_reduce(const float* x, unsigned n, float* out) {
  extern __shared__ float partial[];
  const unsigned tid = threadIdx.x;
  const unsigned i = blockIdx.x * blockDim.x + tid;
  partial[tid] = i < n ? x[i] : 0.0f;
  __syncthreads();
  for (unsigned s = blockDim.x / 2; s >= 32; s /= 2) {
    if (tid < s) partial[tid] += partial[tid + s];
    __syncthreads();
  }
  if (tid < 32) {
    float v = warp_sum(partial[tid]);
    if (tid == 0) out[blockIdx.x] = v;
  }
}
NUVO_KERNEL(block_reduce)

#define TDIM 32
#define TROWS 8

// out (cols x rows) = in (rows x cols) transposed, through a padded tile (no bank conflicts
// on a GPU); 32 x 8 threads per 32 x 32 tile.
extern "C" __global__ void transpose_padded(const float* in, float* out, int rows, int cols) {
  __shared__ float tile[TDIM][TDIM + 1];
  int x = blockIdx.x * TDIM + threadIdx.x;
  int y = blockIdx.y * TDIM + threadIdx.y;
  for (int j = 0; j < TDIM; j += TROWS)
    if (x < cols && y + j < rows) tile[threadIdx.y + j][threadIdx.x] = in[(y + j) * cols + x];
  __syncthreads();
  x = blockIdx.y * TDIM + threadIdx.x;
  y = blockIdx.x * TDIM + threadIdx.y;
  for (int j = 0; j < TDIM; j += TROWS)
    if (x < rows && y + j < cols) out[(y + j) * rows + x] = tile[threadIdx.x][threadIdx.y + j];
}
NUVO_KERNEL(transpose_padded)

// 256-bin histogram of bytes: per-block counts with shared atomics, then added to the global
// bins; a grid-stride loop over the input.
extern "C" __global__ void histogram256(const unsigned char* data, unsigned n, unsigned* bins) {
  __shared__ unsigned local[256];
  for (unsigned b = threadIdx.x; b < 256; b += blockDim.x) local[b] = 0;
  __syncthreads();
  for (unsigned i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x)
    atomicAdd(&local[data[i]], 1u);
  __syncthreads();
  for (unsigned b = threadIdx.x; b < 256; b += blockDim.x)
    if (local[b]) atomicAdd(&bins[b], local[b]);
}
NUVO_KERNEL(histogram256)

// Stream compaction of the elements above a threshold: each warp votes, its first lane
// reserves room for the warp's survivors, the lanes write in lane order.
extern "C" __global__ void compact_above(const int* in, unsigned n, int threshold, int* out,
                                         unsigned* count) {
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  const unsigned lane = threadIdx.x % warpSize;
  const int keep = i < n && in[i] > threshold;
  const unsigned votes = __ballot_sync(0xffffffffu, keep);
  unsigned base = 0;
  if (lane == 0 && votes) base = atomicAdd(count, static_cast<unsigned>(__popc(votes)));
  base = __shfl_sync(0xffffffffu, base, 0);
  if (keep) out[base + __popc(votes & ((1u << lane) - 1))] = in[i];
}
NUVO_KERNEL(compact_above)

// ---- probes of single features (each writes what it saw; the test knows the answers) ----

// out[g*4 + 0..3] (g: the thread's index in the grid): __syncthreads_count / _and / _or of
// (t % 3 == 0), and of (t < blockDim.x).
extern "C" __global__ void barrier_votes(int* out) {
  const unsigned t = threadIdx.x;
  int* mine = out + (blockIdx.x * blockDim.x + t) * 4;
  mine[0] = __syncthreads_count(t % 3 == 0);
  mine[1] = __syncthreads_and(t % 3 == 0);
  mine[2] = __syncthreads_or(t % 3 == 0);
  mine[3] = __syncthreads_and(t < blockDim.x);
}
NUVO_KERNEL(barrier_votes)

// out[t*6 + ...]: shuffles by index, up, down and xor with a width of 8; any/all votes; the
// sum of a 64-bit value across the warp with xor shuffles.
extern "C" __global__ void warp_shuffles(long long* out) {
  const int t = threadIdx.x;
  const unsigned full = 0xffffffffu;
  out[t * 6 + 0] = __shfl_sync(full, t * 10, 3, 8);
  out[t * 6 + 1] = __shfl_up_sync(full, t * 10, 2, 8);
  out[t * 6 + 2] = __shfl_down_sync(full, t * 10, 2, 8);
  out[t * 6 + 3] = __shfl_xor_sync(full, t * 10, 5);
  out[t * 6 + 4] = __any_sync(full, t == 7) * 10 + __all_sync(full, t < 32) * 1 +
                   __all_sync(full, t != 7) * 100;
  long long v = (1ll << 40) + t;
  for (int m = 16; m > 0; m >>= 1) v += __shfl_xor_sync(full, v, m);
  out[t * 6 + 5] = v;
}
NUVO_KERNEL(warp_shuffles)

// out[t]: __activemask in the branch taken by even lanes, in the other, and outside.
extern "C" __global__ void active_masks(unsigned* out) {
  const unsigned t = threadIdx.x;
  unsigned inside;
  if (t % 2 == 0)
    inside = __activemask();
  else
    inside = __activemask() | 1u;  // lanes of the other branch, marked
  __syncwarp();
  out[t * 2] = inside;
  out[t * 2 + 1] = __activemask();
}
NUVO_KERNEL(active_masks)

// Threads beyond `live` return before the barrier; the others still meet at it and exchange
// values through shared memory; a partial last warp reduces with a full mask. Each block writes
// its own blockDim.x values of out.
extern "C" __global__ void early_exit(int* out, unsigned live) {
  __shared__ int vals[1024];
  const unsigned t = threadIdx.x;
  if (t >= live) return;
  vals[t] = static_cast<int>(t) + 1;
  __syncthreads();
  int v = vals[live - 1 - t];
  for (int m = 16; m > 0; m >>= 1) v += __shfl_xor_sync(0xffffffffu, v, m);
  out[blockIdx.x * blockDim.x + t] = v;
}
NUVO_KERNEL(early_exit)

// Even threads wait at a barrier, odd ones in a warp barrier for all lanes: neither can
// complete (a hang on a GPU).
extern "C" __global__ void divergent_barrier(int* out) {
  if (threadIdx.x % 2 == 0)
    __syncthreads();
  else
    __syncwarp();
  out[threadIdx.x] = 1;
}
NUVO_KERNEL(divergent_barrier)

// Atomics of every usual type on shared and global memory; out gets the block's shared
// results, g the global ones.
struct AtomicSlots {
  int i;
  unsigned u;
  unsigned long long ull;
  float f;
  double d;
  int imin, imax;
  unsigned uand, uor, uxor;
  unsigned inc;
  int cas;
};
extern "C" __global__ void atomics_all(AtomicSlots* out, AtomicSlots* g) {
  __shared__ AtomicSlots s;
  const int t = threadIdx.x;
  if (t == 0) {
    s.i = 0; s.u = 0; s.ull = 0; s.f = 0; s.d = 0; s.imin = 1 << 30; s.imax = -(1 << 30);
    s.uand = ~0u; s.uor = 0; s.uxor = 0; s.inc = 0; s.cas = 0;
  }
  __syncthreads();
  AtomicSlots* slots[2] = {&s, g};
  for (AtomicSlots* p : slots) {
    atomicAdd(&p->i, t - 10);
    atomicAdd(&p->u, 2u);
    atomicAdd(&p->ull, 1ull << 33);
    atomicAdd(&p->f, 0.5f);
    atomicAdd(&p->d, 0.25);
    atomicMin(&p->imin, 100 - t);
    atomicMax(&p->imax, t * 3);
    atomicAnd(&p->uand, ~(1u << (t % 32)));
    atomicOr(&p->uor, 1u << (t % 32));
    atomicXor(&p->uxor, static_cast<unsigned>(t));
    atomicInc(&p->inc, 9u);
    int seen = p->cas;
    while (atomicCAS(&p->cas, seen, seen + 1) != seen) seen = p->cas;
  }
  __threadfence_block();
  __threadfence();
  __syncthreads();
  if (t == 0) *out = s;
}
NUVO_KERNEL(atomics_all)

// Built-ins and vector types: float4 loads through __ldg, bit tricks, math intrinsics.
extern "C" __global__ void builtins(const float4* v, float* f, unsigned* u) {
  const int t = threadIdx.x;
  float4 q = __ldg(&v[t]);
  int2 pair = make_int2(t, -t);
  f[t * 4 + 0] = q.x + q.y + q.z + q.w;
  f[t * 4 + 1] = rsqrtf(q.x * q.x + 1.0f);
  f[t * 4 + 2] = __fmaf_rn(q.y, 2.0f, static_cast<float>(pair.x + pair.y));
  f[t * 4 + 3] = max(min(q.z, 1.5f), -1.5f);
  u[t * 5 + 0] = __float_as_uint(q.w);
  u[t * 5 + 1] = static_cast<unsigned>(__clz(t));
  u[t * 5 + 2] = static_cast<unsigned>(__popc(static_cast<unsigned>(t) * 2654435761u));
  u[t * 5 + 3] = static_cast<unsigned>(__ffs(t));
  u[t * 5 + 4] = max(static_cast<unsigned>(t), 7u) + static_cast<unsigned>(min(t, 3));
}
NUVO_KERNEL(builtins)
