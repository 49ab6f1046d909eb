// Shared helpers of the library stand-ins' tests: each library's C prototypes (expanded from its
// function list, as a client would declare them) in a namespace of its own, and a fixture that
// checks that a test leaves no device allocation behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ombrix/cublaslt/sys/types.hpp"
#include "ombrix/curand/sys/types.hpp"
#include "ombrix/runtime/sys/types.hpp"
#include "simdev/control.h"

namespace rtapi {
using namespace ombrix::runtime::sys;
extern "C" {
#define OMBRIX_FN(ret, name, params, args, index) ret name params;
#include "ombrix_lists/runtime/functions.inc"
#undef OMBRIX_FN
}
}  // namespace rtapi

namespace blasapi {
using namespace ombrix::cublas::sys;
extern "C" {
#define OMBRIX_FN(ret, name, params, args, index) ret name params;
#include "ombrix_lists/cublas/functions.inc"
#undef OMBRIX_FN
}
}  // namespace blasapi

namespace ltapi {
using namespace ombrix::cublaslt::sys;
extern "C" {
#define OMBRIX_FN(ret, name, params, args, index) ret name params;
#include "ombrix_lists/cublaslt/functions.inc"
#undef OMBRIX_FN
}
}  // namespace ltapi

namespace rndapi {
using namespace ombrix::curand::sys;
extern "C" {
#define OMBRIX_FN(ret, name, params, args, index) ret name params;
#include "ombrix_lists/curand/functions.inc"
#undef OMBRIX_FN
}
}  // namespace rndapi

#define ASSERT_RT(expr) ASSERT_EQ((expr), 0) << #expr
#define EXPECT_RT(expr) EXPECT_EQ((expr), 0) << #expr

// Resets the call log and fault rules around each test and checks for leaked allocations.
class LibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int n = 0;
    ASSERT_RT(rtapi::cudaGetDeviceCount(&n));
    ASSERT_RT(rtapi::cudaSetDevice(0));
    simdev_reset();
    simdev_live_allocations(&count_, &bytes_);
  }
  void TearDown() override {
    simdev_reset();
    rtapi::cudaDeviceSynchronize();
    uint64_t c = 0, b = 0;
    simdev_live_allocations(&c, &b);
    EXPECT_EQ(c, count_) << "allocations leaked by the test";
    EXPECT_EQ(b, bytes_);
  }

  // Device copy of host data (freed by the caller through free_all()).
  template <class T>
  T* to_device(const std::vector<T>& h) {
    void* p = nullptr;
    EXPECT_RT(rtapi::cudaMalloc(&p, h.size() * sizeof(T)));
    if (p) {
      EXPECT_RT(rtapi::cudaMemcpy(p, h.data(), h.size() * sizeof(T), rtapi::cudaMemcpyHostToDevice));
      owned_.push_back(p);
    }
    return static_cast<T*>(p);
  }
  template <class T>
  std::vector<T> to_host(const T* d, size_t n) {
    std::vector<T> h(n);
    EXPECT_RT(rtapi::cudaDeviceSynchronize());
    EXPECT_RT(rtapi::cudaMemcpy(h.data(), d, n * sizeof(T), rtapi::cudaMemcpyDeviceToHost));
    return h;
  }
  void free_all() {
    for (void* p : owned_) EXPECT_RT(rtapi::cudaFree(p));
    owned_.clear();
  }

  uint64_t count_ = 0, bytes_ = 0;
  std::vector<void*> owned_;
};

// Deterministic test data in [-1, 1).
inline std::vector<float> pattern(size_t n, uint32_t seed) {
  std::vector<float> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& e : v) {
    x = x * 1664525u + 1013904223u;
    e = static_cast<float>(x >> 8) / static_cast<float>(1u << 23) - 1.0f;
  }
  return v;
}

// Naive column-major reference: D = alpha op(A) op(B) + beta C.
template <class T>
void ref_gemm(bool ta, bool tb, int m, int n, int k, T alpha, const T* A, int lda, const T* B,
              int ldb, T beta, const T* C, int ldc, T* D, int ldd) {
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) {
      double s = 0;
      for (int l = 0; l < k; ++l) {
        double a = ta ? A[l + i * lda] : A[i + l * lda];
        double b = tb ? B[j + l * ldb] : B[l + j * ldb];
        s += a * b;
      }
      double c = beta == T(0) ? 0.0 : static_cast<double>(beta) * C[i + j * ldc];
      D[i + j * ldd] = static_cast<T>(alpha * s + c);
    }
}
