// cuBLAS stand-in: products against a naive reference (transposes, alpha/beta, batches, both
// element types, the Ex forms), gemv, pointer modes, argument and range refusals, status texts,
// stream order and fault injection by name.
#include <algorithm>
#include <cmath>
#include <string>

#include "lib_support.hpp"

namespace {

using namespace blasapi;

// Gives each test its own cuBLAS handle, created after the base fixture's setup and destroyed
// before its teardown. Tests can change the stream or the pointer mode freely, since those
// settings go away with the handle.
class Blas : public LibTest {
 protected:
  void SetUp() override {
    LibTest::SetUp();
    ASSERT_EQ(cublasCreate_v2(&h_), 0);
  }
  void TearDown() override {
    // A null h_ means there is nothing to destroy: either creation failed in SetUp, or the test
    // destroyed the handle itself and cleared the member.
    if (h_) EXPECT_EQ(cublasDestroy_v2(h_), 0);
    free_all();
    LibTest::TearDown();
  }
  cublasHandle_t h_ = nullptr;
};

// One matrix product to run. The shapes are those of op(A), m x k, and op(B), k x n, so the stored
// shapes swap when ta or tb asks for a transpose. The api number picks the entry point in the
// switch of the test below.
struct GemmCase {
  const char* name;
  int api;  // 0 Sgemm_v2, 1 SgemmStridedBatched, 2 GemmEx, 3 GemmStridedBatchedEx, 4 Dgemm_v2,
            // 5 Sgemm_v2_64, 6 DgemmStridedBatched
  cublasOperation_t ta, tb;
  int m, n, k;
  float alpha, beta;
  int batch;
  int pad;  // extra leading-dimension rows
};

class GemmProducts : public Blas, public ::testing::WithParamInterface<GemmCase> {};

// Builds host inputs, computes the expected result with ref_gemm, runs the chosen entry point on
// device copies and compares the whole of C, padding included. The non-batched entry points must
// be given batch 1, because they take no batch count while the reference loops over c.batch.
TEST_P(GemmProducts, AgreeWithNaiveReference) {
  const GemmCase c = GetParam();
  // The conjugate transpose counts as a plain transpose here, since the elements are real and
  // conjugation changes nothing.
  const bool ta = c.ta != CUBLAS_OP_N, tb = c.tb != CUBLAS_OP_N;
  // Leading dimensions are at least 1, as the library requires even for empty matrices.
  const int lda = std::max(1, ta ? c.k : c.m) + c.pad, ldb = std::max(1, tb ? c.n : c.k) + c.pad,
            ldc = std::max(1, c.m) + c.pad;
  // Elements one stored matrix takes, also used as the stride between batches: leading dimension
  // times stored columns. For TN_beta (m 9, n 4, k 6, pad 2), A is stored 6 x 9 with lda 8, so sa
  // is 72; B has ldb 8 and 4 columns, so sb is 32; C has ldc 11 and 4 columns, so sc is 44.
  const long long sa = static_cast<long long>(lda) * (ta ? c.m : c.k);
  const long long sb = static_cast<long long>(ldb) * (tb ? c.k : c.n);
  const long long sc = static_cast<long long>(ldc) * c.n;
  auto A = pattern(sa * c.batch, 1), B = pattern(sb * c.batch, 2), C = pattern(sc * c.batch, 3);
  // Starts as a copy of C, so the padding rows that the reference does not compute keep C's
  // values. The comparison at the end then also catches a product that writes into the padding.
  std::vector<float> want(C);
  for (int b = 0; b < c.batch; ++b)
    ref_gemm<float>(ta, tb, c.m, c.n, c.k, c.alpha, A.data() + b * sa, lda, B.data() + b * sb,
                    ldb, c.beta, C.data() + b * sc, ldc, want.data() + b * sc, ldc);
  const bool dbl = c.api == 4 || c.api == 6;
  // The double runs use the same inputs widened from float, so one reference in want serves both
  // element types.
  std::vector<double> Ad(A.begin(), A.end()), Bd(B.begin(), B.end()), Cd(C.begin(), C.end());
  // Just the buffers of the element type under test are uploaded; the other set stays null and is
  // not passed to any call.
  float* dA = dbl ? nullptr : to_device(A);
  float* dB = dbl ? nullptr : to_device(B);
  float* dC = dbl ? nullptr : to_device(C);
  double* eA = dbl ? to_device(Ad) : nullptr;
  double* eB = dbl ? to_device(Bd) : nullptr;
  double* eC = dbl ? to_device(Cd) : nullptr;
  // The scalars go in by address and the double entry points read eight bytes there, so they need
  // real double variables and not the address of the float fields.
  const double alpha_d = c.alpha, beta_d = c.beta;
  // Stays -1 when a case has an api number the switch does not handle, so the status check fails
  // instead of comparing a C that no call has touched.
  int st = -1;
  switch (c.api) {
    case 0:
      st = cublasSgemm_v2(h_, c.ta, c.tb, c.m, c.n, c.k, &c.alpha, dA, lda, dB, ldb, &c.beta, dC, ldc);
      break;
    case 1:
      st = cublasSgemmStridedBatched(h_, c.ta, c.tb, c.m, c.n, c.k, &c.alpha, dA, lda, sa, dB, ldb,
                                     sb, &c.beta, dC, ldc, sc, c.batch);
      break;
    case 2:
      st = cublasGemmEx(h_, c.ta, c.tb, c.m, c.n, c.k, &c.alpha, dA, 0, lda, dB, 0, ldb, &c.beta,
                        dC, 0, ldc, CUBLAS_COMPUTE_32F, CUBLAS_GEMM_DEFAULT);
      break;
    case 3:
      st = cublasGemmStridedBatchedEx(h_, c.ta, c.tb, c.m, c.n, c.k, &c.alpha, dA, 0, lda, sa, dB,
                                      0, ldb, sb, &c.beta, dC, 0, ldc, sc, c.batch,
                                      CUBLAS_COMPUTE_32F, CUBLAS_GEMM_DEFAULT);
      break;
    case 4:
      st = cublasDgemm_v2(h_, c.ta, c.tb, c.m, c.n, c.k, &alpha_d, eA, lda, eB, ldb, &beta_d, eC,
                          ldc);
      break;
    case 5:
      st = cublasSgemm_v2_64(h_, c.ta, c.tb, c.m, c.n, c.k, &c.alpha, dA, lda, dB, ldb, &c.beta,
                             dC, ldc);
      break;
    case 6:
      st = cublasDgemmStridedBatched(h_, c.ta, c.tb, c.m, c.n, c.k, &alpha_d, eA, lda, sa, eB, ldb,
                                     sb, &beta_d, eC, ldc, sc, c.batch);
      break;
  }
  ASSERT_EQ(st, 0);
  const size_t total = static_cast<size_t>(sc * c.batch);
  if (dbl) {
    // The expected values were computed in float, so the double result is held to the same loose
    // tolerance. It grows with k because each element sums k products: k 17 allows 1e-4 * 18 =
    // 0.0018.
    auto got = to_host(eC, total);
    for (int b = 0; b < c.batch; ++b)
      for (int j = 0; j < c.n; ++j)
        for (int i = 0; i < ldc; ++i) {
          // Column-major position of row i, column j in batch b. Since i runs to ldc and not to m,
          // the padding rows are compared too.
          size_t at = b * sc + j * ldc + i;
          EXPECT_NEAR(got[at], want[at], 1e-4 * (1 + c.k)) << "at " << at;
        }
  } else {
    auto got = to_host(dC, total);
    for (size_t at = 0; at < total; ++at)
      ASSERT_NEAR(got[at], want[at], 1e-4f * (1 + c.k)) << "at " << at;
  }
}

constexpr cublasOperation_t N = CUBLAS_OP_N, T = CUBLAS_OP_T, Cj = CUBLAS_OP_C;
// Each name becomes part of the test's name, so it must be unique in the list and hold just
// letters, digits and underscores. The edge cases reduce to scaling C: alpha0 expects 3 * C, and
// k0, whose inner dimension is empty, expects 0.25 * C.
INSTANTIATE_TEST_SUITE_P(
    Cases, GemmProducts,
    ::testing::Values(GemmCase{"NN", 0, N, N, 7, 5, 3, 1.0f, 0.0f, 1, 0},
                      GemmCase{"TN_beta", 0, T, N, 9, 4, 6, 0.5f, 2.0f, 1, 2},
                      GemmCase{"NT", 0, N, T, 3, 8, 5, -1.0f, 1.0f, 1, 1},
                      GemmCase{"TT_conj", 0, T, Cj, 16, 17, 33, 1.5f, -0.5f, 1, 3},
                      GemmCase{"alpha0", 0, N, N, 5, 5, 5, 0.0f, 3.0f, 1, 0},
                      GemmCase{"k0", 0, N, N, 4, 3, 0, 1.0f, 0.25f, 1, 0},
                      GemmCase{"batched", 1, T, N, 6, 7, 8, 1.0f, 0.5f, 5, 1},
                      GemmCase{"ex", 2, N, T, 12, 10, 9, 2.0f, 0.0f, 1, 0},
                      GemmCase{"ex_batched", 3, T, T, 5, 6, 7, 1.0f, 1.0f, 4, 2},
                      GemmCase{"dgemm", 4, T, N, 11, 13, 17, 1.0f, 0.5f, 1, 1},
                      GemmCase{"sgemm64", 5, N, N, 8, 9, 10, 1.0f, 0.0f, 1, 0},
                      GemmCase{"dgemm_batched", 6, N, T, 4, 5, 6, 0.75f, 0.25f, 3, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// C is filled with NaN, and 0 * NaN is still NaN, so a product that multiplied C by beta instead
// of ignoring it would show. With A and B all ones, each element is 1*1 + 1*1 = 2.
TEST_F(Blas, BetaZeroDoesNotReadC) {
  std::vector<float> A(4, 1.0f), B(4, 1.0f), C(4, std::nanf(""));
  float *dA = to_device(A), *dB = to_device(B), *dC = to_device(C);
  const float one = 1.0f, zero = 0.0f;
  ASSERT_EQ(cublasSgemm_v2(h_, N, N, 2, 2, 2, &one, dA, 2, dB, 2, &zero, dC, 2), 0);
  for (float v : to_host(dC, 4)) EXPECT_EQ(v, 2.0f);
}

// One matrix-vector product. The sizes m and n describe A as stored, whatever t says, and a
// negative increment walks the vector backwards.
struct GemvCase {
  const char* name;
  cublasOperation_t t;
  int m, n, incx, incy;
  float alpha, beta;
};
class GemvProducts : public Blas, public ::testing::WithParamInterface<GemvCase> {};

TEST_P(GemvProducts, AgreeWithNaiveReference) {
  const GemvCase c = GetParam();
  const bool t = c.t != CUBLAS_OP_N;
  // Logical vector lengths: x matches the columns of op(A) and y its rows, so a transpose swaps
  // them.
  const int xl = t ? c.m : c.n, yl = t ? c.n : c.m;
  const int ax = std::abs(c.incx), ay = std::abs(c.incy);
  auto A = pattern(static_cast<size_t>(c.m) * c.n, 5);
  // A vector of xl elements spaced ax apart spans (xl - 1) * ax + 1 floats, as the last element
  // needs no gap after it. In the strided case x has 9 elements at step 2, which makes 17 floats,
  // and y has 6 at step 3, which makes 16.
  auto x = pattern(static_cast<size_t>((xl - 1) * ax + 1), 6);
  auto y = pattern(static_cast<size_t>((yl - 1) * ay + 1), 7);
  std::vector<float> want(y);
  // With a negative increment, BLAS puts logical element 0 at the far end of the buffer. In
  // negative_inc x has 8 elements and incx -2, so element 0 sits at index 14 and element 7 at
  // index 0. The pointer passed to the library is still the start of the buffer.
  auto xi = [&](int l) { return x[c.incx > 0 ? l * c.incx : (xl - 1 - l) * ax]; };
  for (int i = 0; i < yl; ++i) {
    double s = 0;
    for (int l = 0; l < xl; ++l) s += (t ? A[l + i * c.m] : A[i + l * c.m]) * xi(l);
    // A reference into want, which began as a copy of y: the old value is read for the beta term
    // before it is overwritten, and the gaps between the elements keep their original contents.
    float& out = want[c.incy > 0 ? i * c.incy : (yl - 1 - i) * ay];
    out = static_cast<float>(c.alpha * s + c.beta * out);
  }
  float *dA = to_device(A), *dx = to_device(x), *dy = to_device(y);
  ASSERT_EQ(cublasSgemv_v2(h_, c.t, c.m, c.n, &c.alpha, dA, c.m, dx, c.incx, &c.beta, dy, c.incy), 0);
  auto got = to_host(dy, y.size());
  // Goes over the whole buffer and not just the yl results, so a write into the gaps left by incy
  // is caught as well.
  for (size_t i = 0; i < y.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-4f * (1 + xl)) << i;
}

// The strided-batched form: every batch is its own product (distinct A, x and y, with gaps
// between the batches that must stay untouched), in single and double precision.
TEST_P(GemvProducts, StridedBatchedAgreesPerBatch) {
  const GemvCase c = GetParam();
  constexpr int kBatch = 3;
  const bool t = c.t != CUBLAS_OP_N;
  const int xl = t ? c.m : c.n, yl = t ? c.n : c.m;
  const int ax = std::abs(c.incx), ay = std::abs(c.incy);
  // The strides exceed what one batch needs by 3, 2 and 5 elements. In case N (7 x 5, steps of 1)
  // that makes sa 38, sx 7 and sy 12. The uneven gaps also make a mixed-up stride land on
  // different data.
  const long long sa = static_cast<long long>(c.m) * c.n + 3;
  const long long sx = (xl - 1) * ax + 1 + 2, sy = (yl - 1) * ay + 1 + 5;
  auto A = pattern(static_cast<size_t>(sa * kBatch), 15);
  auto x = pattern(static_cast<size_t>(sx * kBatch), 16);
  auto y = pattern(static_cast<size_t>(sy * kBatch), 17);
  std::vector<float> want(y);
  for (int b = 0; b < kBatch; ++b) {
    auto xi = [&](int l) { return x[b * sx + (c.incx > 0 ? l * c.incx : (xl - 1 - l) * ax)]; };
    for (int i = 0; i < yl; ++i) {
      double acc = 0;
      for (int l = 0; l < xl; ++l)
        acc += (t ? A[b * sa + l + i * c.m] : A[b * sa + i + l * c.m]) * xi(l);
      // The batch offset is added outside the choice of direction, so a negative increment
      // reverses the elements within their own batch and never reaches into a neighbour.
      float& out = want[b * sy + (c.incy > 0 ? i * c.incy : (yl - 1 - i) * ay)];
      out = static_cast<float>(c.alpha * acc + c.beta * out);
    }
  }
  float *dA = to_device(A), *dx = to_device(x), *dy = to_device(y);
  ASSERT_EQ(cublasSgemvStridedBatched(h_, c.t, c.m, c.n, &c.alpha, dA, c.m, sa, dx, c.incx, sx,
                                      &c.beta, dy, c.incy, sy, kBatch),
            0);
  auto got = to_host(dy, y.size());
  for (size_t i = 0; i < y.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-4f * (1 + xl)) << i;

  // The double run starts again from the host vectors, which the single run left unchanged because
  // it wrote to device memory. Its results are checked against the same want, hence the
  // float-sized tolerance.
  std::vector<double> Ad(A.begin(), A.end()), xd(x.begin(), x.end()), yd(y.begin(), y.end());
  const double alpha = c.alpha, beta = c.beta;
  double *eA = to_device(Ad), *ex = to_device(xd), *ey = to_device(yd);
  ASSERT_EQ(cublasDgemvStridedBatched(h_, c.t, c.m, c.n, &alpha, eA, c.m, sa, ex, c.incx, sx,
                                      &beta, ey, c.incy, sy, kBatch),
            0);
  auto gotd = to_host(ey, yd.size());
  for (size_t i = 0; i < yd.size(); ++i) EXPECT_NEAR(gotd[i], want[i], 1e-4 * (1 + xl)) << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, GemvProducts,
                         ::testing::Values(GemvCase{"N", N, 7, 5, 1, 1, 1.0f, 0.0f},
                                           GemvCase{"T", T, 7, 5, 1, 1, 2.0f, 0.5f},
                                           GemvCase{"strided", N, 6, 9, 2, 3, 1.0f, 1.0f},
                                           GemvCase{"negative_inc", T, 8, 4, -2, -1, -1.0f, 2.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

// A is column-major, so its rows are (1, 3, 5) and (2, 4, 6). With x = (1, -1, 2) the products are
// 8 and 10, and adding y gives 18 and 30. Small integers are exact in double, so no tolerance is
// needed.
TEST_F(Blas, DoubleGemvAgrees) {
  std::vector<double> A = {1, 2, 3, 4, 5, 6}, x = {1, -1, 2}, y = {10, 20};
  double *dA = to_device(A), *dx = to_device(x), *dy = to_device(y);
  const double alpha = 1, beta = 1;
  ASSERT_EQ(cublasDgemv_v2(h_, N, 2, 3, &alpha, dA, 2, dx, 1, &beta, dy, 1), 0);
  auto got = to_host(dy, 2);
  EXPECT_DOUBLE_EQ(got[0], 10 + 1 - 3 + 10);
  EXPECT_DOUBLE_EQ(got[1], 20 + 2 - 4 + 12);
}

// B is the identity and C all ones, so the result is 2 * A + 10, that is 12, 14, 16, 18. Alpha is
// read from ds and beta from the float after it.
TEST_F(Blas, DevicePointerModeReadsScalarsFromDeviceMemory) {
  std::vector<float> A = {1, 2, 3, 4}, B = {1, 0, 0, 1}, C = {1, 1, 1, 1}, s = {2.0f, 10.0f};
  float *dA = to_device(A), *dB = to_device(B), *dC = to_device(C), *ds = to_device(s);
  ASSERT_EQ(cublasSetPointerMode_v2(h_, CUBLAS_POINTER_MODE_DEVICE), 0);
  cublasPointerMode_t mode = -1;
  ASSERT_EQ(cublasGetPointerMode_v2(h_, &mode), 0);
  EXPECT_EQ(mode, CUBLAS_POINTER_MODE_DEVICE);
  ASSERT_EQ(cublasSgemm_v2(h_, N, N, 2, 2, 2, ds, dA, 2, dB, 2, ds + 1, dC, 2), 0);
  auto got = to_host(dC, 4);
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(got[i], 2.0f * A[i] + 10.0f);
  // A host scalar in device pointer mode lies outside the device: refused.
  const float host_alpha = 1.0f;
  EXPECT_EQ(cublasSgemm_v2(h_, N, N, 2, 2, 2, &host_alpha, dA, 2, dB, 2, ds, dC, 2),
            CUBLAS_STATUS_EXECUTION_FAILED);
}

// Arguments for one call that must be refused, with the status expected. The type of ta accepts a
// plain integer, which lets a case pass an operation that does not exist.
struct BadArg {
  const char* name;
  int m, n, k, lda, ldb, ldc;
  cublasOperation_t ta;
  int want;
};
class GemmRefusals : public Blas, public ::testing::WithParamInterface<BadArg> {};

TEST_P(GemmRefusals, InvalidArgumentsAreRefusedWithoutWork) {
  const BadArg c = GetParam();
  std::vector<float> buf(64, 1.0f);
  float* d = to_device(buf);
  const float one = 1.0f;
  // Comes after the upload, so that the call count checked below covers the refused product alone.
  simdev_reset();
  EXPECT_EQ(cublasSgemm_v2(h_, c.ta, N, c.m, c.n, c.k, &one, d, c.lda, d, c.ldb, &one, d, c.ldc),
            c.want);
  EXPECT_EQ(simdev_calls("cuLaunchHostFunc"), 0u) << "refused call queued work";
}

// For lda_small_t the transposed A is stored with k = 4 rows, so lda 3 is too small although m is
// 2. In out_of_range the arguments agree with each other, but 9 x 9 needs 81 floats and the buffer
// has 64; that is an execution failure, not an invalid value.
INSTANTIATE_TEST_SUITE_P(
    Cases, GemmRefusals,
    ::testing::Values(BadArg{"negative_m", -1, 2, 2, 2, 2, 2, N, CUBLAS_STATUS_INVALID_VALUE},
                      BadArg{"lda_small", 4, 2, 2, 3, 2, 4, N, CUBLAS_STATUS_INVALID_VALUE},
                      BadArg{"lda_small_t", 2, 2, 4, 3, 4, 2, T, CUBLAS_STATUS_INVALID_VALUE},
                      BadArg{"ldc_small", 4, 2, 2, 4, 2, 3, N, CUBLAS_STATUS_INVALID_VALUE},
                      BadArg{"bad_op", 2, 2, 2, 2, 2, 2, 7, CUBLAS_STATUS_INVALID_VALUE},
                      BadArg{"out_of_range", 9, 9, 9, 9, 9, 9, N, CUBLAS_STATUS_EXECUTION_FAILED}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Blas, OutOfRangeOutputIsRefusedAndMemoryUntouched) {
  std::vector<float> A(16, 1.0f), C(15, 7.0f);  // C is one element short of 4x4
  float *dA = to_device(A), *dC = to_device(C);
  const float one = 1.0f, zero = 0.0f;
  // Only the very last element of the 4 x 4 output falls outside the allocation, yet the 15 that
  // fit must keep their 7s: the range is checked before anything is written.
  EXPECT_EQ(cublasSgemm_v2(h_, N, N, 4, 4, 4, &one, dA, 4, dA, 4, &zero, dC, 4),
            CUBLAS_STATUS_EXECUTION_FAILED);
  for (float v : to_host(dC, 15)) EXPECT_EQ(v, 7.0f);
}

TEST_F(Blas, HandleLifecycleAndSettings) {
  rtapi::cudaStream_t s = nullptr;
  ASSERT_RT(rtapi::cudaStreamCreate(&s));
  ASSERT_EQ(cublasSetStream_v2(h_, s), 0);
  cudaStream_t got = nullptr;
  ASSERT_EQ(cublasGetStream_v2(h_, &got), 0);
  EXPECT_EQ(got, s);
  int v = 0;
  ASSERT_EQ(cublasGetVersion_v2(h_, &v), 0);
  EXPECT_EQ(v, 120604);
  int major = 0, minor = 0;
  ASSERT_EQ(cublasGetProperty(0, &major), 0);
  ASSERT_EQ(cublasGetProperty(1, &minor), 0);
  // The version packs major, minor and patch as 12 * 10000 + 6 * 100 + 4. The two properties give
  // no patch level, so v / 100 * 100 drops it and both sides come to 120600.
  EXPECT_EQ(major * 10000 + minor * 100, v / 100 * 100);
  EXPECT_EQ(cublasSetPointerMode_v2(h_, 5), CUBLAS_STATUS_INVALID_VALUE);
  ASSERT_EQ(cublasDestroy_v2(h_), 0);
  // A destroyed handle must be recognised and refused, both for use and for a second destroy.
  EXPECT_EQ(cublasGetStream_v2(h_, &got), CUBLAS_STATUS_NOT_INITIALIZED);
  EXPECT_EQ(cublasDestroy_v2(h_), CUBLAS_STATUS_NOT_INITIALIZED);
  // Keeps TearDown from destroying the handle again, which would return NOT_INITIALIZED and fail
  // the test.
  h_ = nullptr;
  ASSERT_RT(rtapi::cudaStreamDestroy(s));
}

TEST_F(Blas, ProductRunsInStreamOrderAfterEarlierCopies) {
  rtapi::cudaStream_t s = nullptr;
  ASSERT_RT(rtapi::cudaStreamCreate(&s));
  ASSERT_EQ(cublasSetStream_v2(h_, s), 0);
  const int n = 64;
  auto A = pattern(n * n, 9);
  // The device buffers start as zeros, so a product that ran ahead of the upload would give zeros.
  // A and out must stay alive until the stream is synchronized, because the asynchronous copies
  // use them.
  std::vector<float> zeros(n * n, 0.0f), out(n * n);
  float *dA = to_device(zeros), *dC = to_device(zeros);
  // Upload A on the stream, multiply by itself, download: all asynchronous on one stream.
  ASSERT_RT(rtapi::cudaMemcpyAsync(dA, A.data(), A.size() * 4, rtapi::cudaMemcpyHostToDevice, s));
  const float one = 1.0f, zero = 0.0f;
  ASSERT_EQ(cublasSgemm_v2(h_, N, N, n, n, n, &one, dA, n, dA, n, &zero, dC, n), 0);
  ASSERT_RT(rtapi::cudaMemcpyAsync(out.data(), dC, out.size() * 4, rtapi::cudaMemcpyDeviceToHost, s));
  ASSERT_RT(rtapi::cudaStreamSynchronize(s));
  std::vector<float> want(n * n);
  // Beta is 0, so the reference gets no C to read and takes a null pointer in its place.
  ref_gemm<float>(false, false, n, n, n, 1.0f, A.data(), n, A.data(), n, 0.0f, nullptr, n,
                  want.data(), n);
  for (int i = 0; i < n * n; ++i) ASSERT_NEAR(out[i], want[i], 1e-3f) << i;
  ASSERT_RT(rtapi::cudaStreamDestroy(s));
}

struct StatusCase {
  int code;
  const char* name;
  const char* text;
};
// Needs neither a handle nor a device, so it does not derive from Blas. Both libraries share the
// status codes and must return the same texts.
class BlasStatusTexts : public ::testing::TestWithParam<StatusCase> {};
TEST_P(BlasStatusTexts, NameAndString) {
  const StatusCase c = GetParam();
  EXPECT_STREQ(cublasGetStatusName(c.code), c.name);
  EXPECT_STREQ(cublasGetStatusString(c.code), c.text);
  EXPECT_STREQ(ltapi::cublasLtGetStatusName(c.code), c.name);
  EXPECT_STREQ(ltapi::cublasLtGetStatusString(c.code), c.text);
}
// The last two codes are unknown, one between valid codes and one negative. Both must give the
// fallback text for the name and for the description, not a null pointer.
INSTANTIATE_TEST_SUITE_P(
    Codes, BlasStatusTexts,
    ::testing::Values(
        StatusCase{0, "CUBLAS_STATUS_SUCCESS", "success"},
        StatusCase{1, "CUBLAS_STATUS_NOT_INITIALIZED", "the library was not initialized"},
        StatusCase{7, "CUBLAS_STATUS_INVALID_VALUE",
                   "an unsupported value or parameter was passed to the function"},
        StatusCase{13, "CUBLAS_STATUS_EXECUTION_FAILED", "the function failed to launch on the GPU"},
        StatusCase{15, "CUBLAS_STATUS_NOT_SUPPORTED", "the requested functionality is not supported"},
        StatusCase{2, "unrecognized status", "unrecognized status"},
        StatusCase{-3, "unrecognized status", "unrecognized status"}));

TEST_F(Blas, FaultInjectionByNameFiresOnceAndSkipsTheWork) {
  std::vector<float> A = {1, 2, 3, 4}, C = {9, 9, 9, 9};
  float *dA = to_device(A), *dC = to_device(C);
  const float one = 1.0f, zero = 0.0f;
  // Arms the second call made from here on, so the first product below runs normally.
  simdev_fault_nth("cublasSgemm_v2", 2, CUBLAS_STATUS_INTERNAL_ERROR);
  ASSERT_EQ(cublasSgemm_v2(h_, N, N, 2, 2, 2, &one, dA, 2, dA, 2, &zero, dC, 2), 0);
  // Puts the 9s back over the first product's result (7, 10, 15, 22). If the failing call did any
  // work, they would be replaced again.
  ASSERT_RT(rtapi::cudaMemcpy(dC, C.data(), 16, rtapi::cudaMemcpyHostToDevice));
  EXPECT_EQ(cublasSgemm_v2(h_, N, N, 2, 2, 2, &one, dA, 2, dA, 2, &zero, dC, 2),
            CUBLAS_STATUS_INTERNAL_ERROR);
  for (float v : to_host(dC, 4)) EXPECT_EQ(v, 9.0f);
  EXPECT_EQ(simdev_faults_fired(), 1u);
  EXPECT_EQ(cublasSgemm_v2(h_, N, N, 2, 2, 2, &one, dA, 2, dA, 2, &zero, dC, 2), 0);
  // The call that failed by injection is counted too: one success, one fault, one success.
  EXPECT_EQ(simdev_calls("cublasSgemm_v2"), 3u);
}

TEST_F(Blas, FailedDriverLaunchBecomesExecutionFailed) {
  std::vector<float> A = {1, 2, 3, 4};
  float* dA = to_device(A);
  const float one = 1.0f, zero = 0.0f;
  // Fails the driver call that queues the product, not the cuBLAS call itself. The driver's 999
  // must not reach the caller, who sees a cuBLAS status instead.
  simdev_fault_nth("cuLaunchHostFunc", 1, 999);
  EXPECT_EQ(cublasSgemm_v2(h_, N, N, 2, 2, 2, &one, dA, 2, dA, 2, &zero, dA, 2),
            CUBLAS_STATUS_EXECUTION_FAILED);
  EXPECT_EQ(simdev_faults_fired(), 1u);
}

}  // namespace
