// CPU matrix products shared by the cuBLAS and cuBLASLt stand-ins: column-major storage,
// op(X) = X or its transpose, C = alpha * op(A) * op(B) + beta * C per batch, computed in the
// accumulator type Acc and spread over the simulated device's thread pool by output column.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "simdev/control.h"

namespace sim::kern {

// Runs f(i) for i in [0, n) on the shared pool.
template <class F>
void parallel(uint64_t n, F&& f) {
  if (n == 0) return;
  using Fn = std::remove_reference_t<F>;
  auto tramp = [](void* ctx, uint64_t b, uint64_t e) {
    auto& fn = *static_cast<Fn*>(ctx);
    for (uint64_t i = b; i < e; ++i) fn(i);
  };
  simdev_parallel_for(n, tramp, const_cast<void*>(static_cast<const void*>(&f)));
}

// Elements spanned by a column-major rows x cols matrix with leading dimension ld.
inline int64_t span(int64_t rows, int64_t cols, int64_t ld) {
  return rows <= 0 || cols <= 0 ? 0 : (cols - 1) * ld + rows;
}

// [lo, hi) element offsets touched by `batch` matrices of `one` elements `stride` apart.
struct Extent {
  int64_t lo = 0, hi = 0;
};
inline Extent batched_extent(int64_t one, int64_t stride, int64_t batch) {
  if (one <= 0 || batch <= 0) return {};
  int64_t last = (batch - 1) * stride;
  return {last < 0 ? last : 0, (last > 0 ? last : 0) + one};
}

// The range check of the simulated device: every element a kernel would touch lies in one live
// allocation (any kind: device, managed, pinned host, mapped external).
inline bool in_device(const void* base, Extent e, uint64_t elem) {
  if (e.hi <= e.lo) return true;
  auto p = reinterpret_cast<uint64_t>(base) + static_cast<uint64_t>(e.lo) * elem;
  return base != nullptr && simdev_mem_check(p, static_cast<uint64_t>(e.hi - e.lo) * elem, 0) != 0;
}

struct GemmShape {
  bool ta = false, tb = false;  // transpose A / B
  int64_t m = 0, n = 0, k = 0;
  int64_t lda = 0, ldb = 0, ldc = 0;
  int64_t sa = 0, sb = 0, sc = 0;  // batch strides in elements
  int64_t batch = 1;
};

// One output column of one batch: acc[i] = sum_l op(A)(i,l) * op(B)(l,j).
template <class T, class Acc>
void gemm_column(const GemmShape& s, const T* A, const T* B, int64_t j, Acc* acc) {
  for (int64_t i = 0; i < s.m; ++i) acc[i] = Acc(0);
  for (int64_t l = 0; l < s.k; ++l) {
    const Acc b = static_cast<Acc>(s.tb ? B[j + l * s.ldb] : B[l + j * s.ldb]);
    if (!s.ta) {
      const T* a = A + l * s.lda;
      for (int64_t i = 0; i < s.m; ++i) acc[i] += static_cast<Acc>(a[i]) * b;
    } else {
      for (int64_t i = 0; i < s.m; ++i) acc[i] += static_cast<Acc>(A[l + i * s.lda]) * b;
    }
  }
}

// D = alpha op(A) op(B) + beta C for every batch (C and D may be the same matrix, with the
// same leading dimension and stride); `post(value, row, col, batch)` maps each finished element
// before it is stored (identity for plain products). With alpha == 0, A and B are not read; with
// beta == 0, C is not read (so stale NaNs in C do not propagate).
template <class T, class Acc, class Post>
void gemm(const GemmShape& s, Acc alpha, const T* A, const T* B, Acc beta, const T* C, T* D,
          int64_t ldd, int64_t sd, Post post) {
  if (s.m <= 0 || s.n <= 0 || s.batch <= 0) return;
  parallel(static_cast<uint64_t>(s.n * s.batch), [&](uint64_t t) {
    const int64_t bi = static_cast<int64_t>(t) / s.n;
    const int64_t j = static_cast<int64_t>(t) % s.n;
    thread_local std::vector<Acc> acc;
    acc.assign(static_cast<size_t>(s.m), Acc(0));
    const T* a = A + bi * s.sa;
    const T* b = B + bi * s.sb;
    const T* c = C + bi * s.sc + j * s.ldc;
    T* d = D + bi * sd + j * ldd;
    if (alpha != Acc(0) && s.k > 0) gemm_column<T, Acc>(s, a, b, j, acc.data());
    for (int64_t i = 0; i < s.m; ++i) {
      Acc v = alpha * acc[i];
      if (beta != Acc(0)) v += beta * static_cast<Acc>(c[i]);
      d[i] = static_cast<T>(post(v, i, j, bi));
    }
  });
}

struct Identity {
  template <class V>
  V operator()(V v, int64_t, int64_t, int64_t) const {
    return v;
  }
};

}  // namespace sim::kern
