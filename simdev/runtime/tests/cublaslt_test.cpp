// cuBLASLt stand-in: attribute round trips and size rules, the heuristic and its test modes,
// and fp32 matmuls with each epilogue against a naive reference.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib_support.hpp"

namespace {

using namespace ltapi;
using ombrix::cublas::sys::CUBLAS_COMPUTE_32F;
using ombrix::cublas::sys::CUBLAS_OP_N;
using ombrix::cublas::sys::CUBLAS_OP_T;

// Gives each test a cuBLASLt handle and a known heuristic mode. The variable is cleared before the
// handle is created, in case the environment already set it, and again afterwards, so a mode set
// by one test does not reach the next in the same process.
class Lt : public LibTest {
 protected:
  void SetUp() override {
    LibTest::SetUp();
    unsetenv("SIMDEV_LT_HEURISTIC");
    ASSERT_EQ(cublasLtCreate(&h_), 0);
  }
  void TearDown() override {
    unsetenv("SIMDEV_LT_HEURISTIC");
    // Runs without a null check, so a test must leave h_ alive and create a handle of its own if
    // it wants to destroy one.
    EXPECT_EQ(cublasLtDestroy(h_), 0);
    free_all();
    LibTest::TearDown();
  }
  cublasLtHandle_t h_ = nullptr;
};

TEST_F(Lt, LayoutAttributesRoundTrip) {
  cublasLtMatrixLayout_t l = nullptr;
  // Rows, columns and leading dimension are all different (3, 4, 5), so a getter that returned the
  // wrong field would be noticed.
  ASSERT_EQ(cublasLtMatrixLayoutCreate(&l, 0, 3, 4, 5), 0);
  uint64_t rows = 0;
  size_t written = 0;
  ASSERT_EQ(cublasLtMatrixLayoutGetAttribute(l, CUBLASLT_MATRIX_LAYOUT_ROWS, &rows, 8, &written), 0);
  EXPECT_EQ(rows, 3u);
  EXPECT_EQ(written, 8u);
  // Attribute widths differ: the batch count is a 4-byte integer, while rows, columns, leading
  // dimension and batch offset take 8 bytes. The size passed with each call has to match.
  int32_t batch = 6;
  int64_t stride = 40;
  ASSERT_EQ(cublasLtMatrixLayoutSetAttribute(l, CUBLASLT_MATRIX_LAYOUT_BATCH_COUNT, &batch, 4), 0);
  ASSERT_EQ(cublasLtMatrixLayoutSetAttribute(l, CUBLASLT_MATRIX_LAYOUT_STRIDED_BATCH_OFFSET, &stride, 8), 0);
  int32_t got_batch = 0;
  int64_t got_stride = 0, ld = 0;
  ASSERT_EQ(cublasLtMatrixLayoutGetAttribute(l, CUBLASLT_MATRIX_LAYOUT_BATCH_COUNT, &got_batch, 4, nullptr), 0);
  ASSERT_EQ(cublasLtMatrixLayoutGetAttribute(l, CUBLASLT_MATRIX_LAYOUT_STRIDED_BATCH_OFFSET, &got_stride, 8, nullptr), 0);
  ASSERT_EQ(cublasLtMatrixLayoutGetAttribute(l, CUBLASLT_MATRIX_LAYOUT_LD, &ld, 8, nullptr), 0);
  EXPECT_EQ(got_batch, 6);
  EXPECT_EQ(got_stride, 40);
  EXPECT_EQ(ld, 5);
  // Size rules: a wrong size is refused, a size query reports the size.
  EXPECT_EQ(cublasLtMatrixLayoutSetAttribute(l, CUBLASLT_MATRIX_LAYOUT_ROWS, &batch, 4), 7);
  // Cleared first, so that the 8 seen below must come from the size query and is not left over
  // from the earlier read.
  written = 0;
  EXPECT_EQ(cublasLtMatrixLayoutGetAttribute(l, CUBLASLT_MATRIX_LAYOUT_COLS, nullptr, 0, &written), 0);
  EXPECT_EQ(written, 8u);
  // Reading is as strict as writing: a 4-byte buffer for an 8-byte attribute gives
  // CUBLAS_STATUS_INVALID_VALUE (7) instead of a truncated value.
  EXPECT_EQ(cublasLtMatrixLayoutGetAttribute(l, CUBLASLT_MATRIX_LAYOUT_COLS, &batch, 4, &written), 7);
  ASSERT_EQ(cublasLtMatrixLayoutDestroy(l), 0);
}

TEST_F(Lt, DescriptorAndPreferenceAttributesRoundTrip) {
  cublasLtMatmulDesc_t d = nullptr;
  ASSERT_EQ(cublasLtMatmulDescCreate(&d, CUBLAS_COMPUTE_32F, 0), 0);
  int32_t compute = 0, ta = CUBLAS_OP_T;
  uint32_t epi = CUBLASLT_EPILOGUE_GELU_BIAS, got_epi = 0;
  // Any address will do, because the test only stores the pointer and reads it back. The
  // attribute's value is the pointer itself, so the calls take the address of the pointer variable
  // and a size of 8.
  const void* bias = &epi;
  const void* got_bias = nullptr;
  ASSERT_EQ(cublasLtMatmulDescGetAttribute(d, CUBLASLT_MATMUL_DESC_COMPUTE_TYPE, &compute, 4, nullptr), 0);
  EXPECT_EQ(compute, CUBLAS_COMPUTE_32F);
  ASSERT_EQ(cublasLtMatmulDescSetAttribute(d, CUBLASLT_MATMUL_DESC_TRANSA, &ta, 4), 0);
  ASSERT_EQ(cublasLtMatmulDescSetAttribute(d, CUBLASLT_MATMUL_DESC_EPILOGUE, &epi, 4), 0);
  ASSERT_EQ(cublasLtMatmulDescSetAttribute(d, CUBLASLT_MATMUL_DESC_BIAS_POINTER, &bias, 8), 0);
  int32_t got_ta = 0;
  ASSERT_EQ(cublasLtMatmulDescGetAttribute(d, CUBLASLT_MATMUL_DESC_TRANSA, &got_ta, 4, nullptr), 0);
  ASSERT_EQ(cublasLtMatmulDescGetAttribute(d, CUBLASLT_MATMUL_DESC_EPILOGUE, &got_epi, 4, nullptr), 0);
  ASSERT_EQ(cublasLtMatmulDescGetAttribute(d, CUBLASLT_MATMUL_DESC_BIAS_POINTER, &got_bias, 8, nullptr), 0);
  EXPECT_EQ(got_ta, CUBLAS_OP_T);
  EXPECT_EQ(got_epi, epi);
  EXPECT_EQ(got_bias, bias);
  ASSERT_EQ(cublasLtMatmulDescDestroy(d), 0);

  cublasLtMatmulPreference_t p = nullptr;
  ASSERT_EQ(cublasLtMatmulPreferenceCreate(&p), 0);
  uint64_t ws = 1 << 20, got_ws = 0;
  ASSERT_EQ(cublasLtMatmulPreferenceSetAttribute(p, CUBLASLT_MATMUL_PREF_MAX_WORKSPACE_BYTES, &ws, 8), 0);
  ASSERT_EQ(cublasLtMatmulPreferenceGetAttribute(p, CUBLASLT_MATMUL_PREF_MAX_WORKSPACE_BYTES, &got_ws, 8, nullptr), 0);
  EXPECT_EQ(got_ws, ws);
  // The workspace limit is an 8-byte value, so preferences refuse a size of 4 just as layouts do.
  EXPECT_EQ(cublasLtMatmulPreferenceSetAttribute(p, CUBLASLT_MATMUL_PREF_MAX_WORKSPACE_BYTES, &ws, 4), 7);
  ASSERT_EQ(cublasLtMatmulPreferenceDestroy(p), 0);
}

// One product D = epilogue(alpha * op(A) * op(B) + beta * C). The epilogue is a set of bits, and
// in_place makes D share C's buffer.
struct MatmulCase {
  const char* name;
  bool ta, tb;
  int m, n, k, batch;
  uint32_t epilogue;
  float alpha, beta;
  bool in_place;
};

// The tanh approximation of GELU, which is what the library's epilogue is compared with. It gives
// 0 at 0, about 0.841 at 1, and tends to 0 for large negative input.
float gelu(float x) {
  return 0.5f * x * (1.0f + std::tanh(0.7978845608f * (x + 0.044715f * x * x * x)));
}

class Matmuls : public Lt, public ::testing::WithParamInterface<MatmulCase> {};

TEST_P(Matmuls, AgreeWithNaiveReference) {
  const MatmulCase c = GetParam();
  // Stored rows and columns of A and B, swapped when transposed. The matrices are packed, so the
  // row count is also the leading dimension. For batched_bias (m 4, n 5, k 6, B transposed) A is 4
  // x 6 and B 5 x 6, which makes sa 24, sb 30 and sc 20.
  const int ar = c.ta ? c.k : c.m, ac = c.ta ? c.m : c.k;
  const int br = c.tb ? c.n : c.k, bc = c.tb ? c.k : c.n;
  const int64_t sa = int64_t{ar} * ac, sb = int64_t{br} * bc, sc = int64_t{c.m} * c.n;
  auto A = pattern(sa * c.batch, 11), B = pattern(sb * c.batch, 12), C = pattern(sc * c.batch, 13);
  // One bias value for each row of the output in each batch, used for every column of that row.
  auto bias = pattern(static_cast<size_t>(c.m) * c.batch, 14);
  std::vector<float> want(sc * c.batch);
  // The combined epilogues contain the bias bit next to their activation bit, so testing single
  // bits covers the plain and the combined forms alike.
  const bool has_bias = c.epilogue & CUBLASLT_EPILOGUE_BIAS;
  for (int b = 0; b < c.batch; ++b) {
    ref_gemm<float>(c.ta, c.tb, c.m, c.n, c.k, c.alpha, A.data() + b * sa, ar, B.data() + b * sb,
                    br, c.beta, C.data() + b * sc, c.m, want.data() + b * sc, c.m);
    for (int j = 0; j < c.n; ++j)
      for (int i = 0; i < c.m; ++i) {
        float& v = want[b * sc + j * c.m + i];
        // The bias goes in before the activation, and the order matters: with v = -1 and a bias of
        // 0.5, RELU gives 0, whereas adding the bias afterwards would give 0.5.
        if (has_bias) v += bias[b * c.m + i];
        if (c.epilogue & CUBLASLT_EPILOGUE_RELU) v = v > 0 ? v : 0;
        if (c.epilogue & CUBLASLT_EPILOGUE_GELU) v = gelu(v);
      }
  }
  float *dA = to_device(A), *dB = to_device(B), *dC = to_device(C), *dbias = to_device(bias);
  // In place, the library reads C for the beta term from the buffer it also writes. The reference
  // is not affected, since it was computed from the host copy.
  float* dD = c.in_place ? dC : to_device(std::vector<float>(sc * c.batch, 0.0f));

  // Makes a packed layout with the batch count and stride set. It uses EXPECT because ASSERT
  // returns without a value, which a lambda that returns the layout cannot do.
  auto layout = [&](int r, int cl, int64_t stride) {
    cublasLtMatrixLayout_t l = nullptr;
    EXPECT_EQ(cublasLtMatrixLayoutCreate(&l, 0, r, cl, r), 0);
    int32_t bt = c.batch;
    EXPECT_EQ(cublasLtMatrixLayoutSetAttribute(l, CUBLASLT_MATRIX_LAYOUT_BATCH_COUNT, &bt, 4), 0);
    EXPECT_EQ(cublasLtMatrixLayoutSetAttribute(l, CUBLASLT_MATRIX_LAYOUT_STRIDED_BATCH_OFFSET, &stride, 8), 0);
    return l;
  };
  auto la = layout(ar, ac, sa), lb = layout(br, bc, sb), lc = layout(c.m, c.n, sc),
       ld = layout(c.m, c.n, sc);
  cublasLtMatmulDesc_t desc = nullptr;
  ASSERT_EQ(cublasLtMatmulDescCreate(&desc, CUBLAS_COMPUTE_32F, 0), 0);
  int32_t ta = c.ta ? CUBLAS_OP_T : CUBLAS_OP_N, tb = c.tb ? CUBLAS_OP_T : CUBLAS_OP_N;
  // One bias vector has m entries, so batch b starts at b * m, the same position the reference
  // loop reads.
  int64_t bias_stride = c.m;
  // The descriptor wants the address of a variable that holds the device pointer, hence this copy.
  // The bias is set in every case, also where the epilogue does not use it.
  const void* bias_ptr = dbias;
  ASSERT_EQ(cublasLtMatmulDescSetAttribute(desc, CUBLASLT_MATMUL_DESC_TRANSA, &ta, 4), 0);
  ASSERT_EQ(cublasLtMatmulDescSetAttribute(desc, CUBLASLT_MATMUL_DESC_TRANSB, &tb, 4), 0);
  ASSERT_EQ(cublasLtMatmulDescSetAttribute(desc, CUBLASLT_MATMUL_DESC_EPILOGUE, &c.epilogue, 4), 0);
  ASSERT_EQ(cublasLtMatmulDescSetAttribute(desc, CUBLASLT_MATMUL_DESC_BIAS_POINTER, &bias_ptr, 8), 0);
  ASSERT_EQ(cublasLtMatmulDescSetAttribute(desc, CUBLASLT_MATMUL_DESC_BIAS_BATCH_STRIDE, &bias_stride, 8), 0);
  cublasLtMatmulPreference_t pref = nullptr;
  ASSERT_EQ(cublasLtMatmulPreferenceCreate(&pref), 0);
  cublasLtMatmulHeuristicResult_t res[4] = {};
  int found = 0;
  // There is room for four candidates, but exactly one is expected. The product below runs with
  // that candidate's algorithm and without any workspace.
  ASSERT_EQ(cublasLtMatmulAlgoGetHeuristic(h_, desc, la, lb, lc, ld, pref, 4, res, &found), 0);
  ASSERT_EQ(found, 1);
  EXPECT_EQ(res[0].state, 0);
  ASSERT_EQ(cublasLtMatmul(h_, desc, &c.alpha, dA, la, dB, lb, &c.beta, dC, lc, dD, ld,
                           &res[0].algo, nullptr, 0, nullptr),
            0);
  auto got = to_host(dD, want.size());
  for (size_t i = 0; i < want.size(); ++i)
    ASSERT_NEAR(got[i], want[i], 1e-4f * (1 + c.k)) << "at " << i;
  // Cleanup uses EXPECT, so one failed destroy does not stop the others from being released.
  for (auto l : {la, lb, lc, ld}) EXPECT_EQ(cublasLtMatrixLayoutDestroy(l), 0);
  EXPECT_EQ(cublasLtMatmulDescDestroy(desc), 0);
  EXPECT_EQ(cublasLtMatmulPreferenceDestroy(pref), 0);
}

// The two in-place cases both use beta 1, so the old contents of the shared buffer really count in
// the result. In batched_bias each of the three batches has its own bias vector.
INSTANTIATE_TEST_SUITE_P(
    Cases, Matmuls,
    ::testing::Values(
        MatmulCase{"plain", false, false, 8, 6, 5, 1, CUBLASLT_EPILOGUE_DEFAULT, 1.0f, 0.0f, false},
        MatmulCase{"transposed_beta", true, false, 7, 9, 4, 1, CUBLASLT_EPILOGUE_DEFAULT, 0.5f, 1.5f, false},
        MatmulCase{"relu", false, true, 10, 4, 6, 1, CUBLASLT_EPILOGUE_RELU, 1.0f, 0.0f, false},
        MatmulCase{"bias", true, true, 5, 5, 5, 1, CUBLASLT_EPILOGUE_BIAS, 1.0f, 1.0f, true},
        MatmulCase{"relu_bias", false, false, 12, 3, 7, 1, CUBLASLT_EPILOGUE_RELU_BIAS, 2.0f, 0.0f, false},
        MatmulCase{"gelu", false, false, 6, 6, 6, 1, CUBLASLT_EPILOGUE_GELU, 1.0f, 0.0f, false},
        MatmulCase{"gelu_bias", true, false, 9, 7, 3, 1, CUBLASLT_EPILOGUE_GELU_BIAS, 1.0f, 0.5f, false},
        MatmulCase{"batched_bias", false, true, 4, 5, 6, 3, CUBLASLT_EPILOGUE_RELU_BIAS, 1.0f, 0.25f, false},
        MatmulCase{"batched_in_place", true, true, 6, 3, 4, 4, CUBLASLT_EPILOGUE_DEFAULT, 1.0f, 1.0f, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A value for SIMDEV_LT_HEURISTIC and the answer it must produce: the status of the call, the
// number of results, and the state inside the first result, which is compared only when there is
// one.
struct HeuristicMode {
  const char* mode;
  int status;
  int count;
  int state;
};
class Heuristic : public Lt, public ::testing::WithParamInterface<HeuristicMode> {};

// A 4 x 4 fp32 product's layout, descriptor and preference, destroyed at the end of scope.
struct SquareProblem {
  cublasLtMatrixLayout_t l = nullptr;
  cublasLtMatmulDesc_t d = nullptr;
  cublasLtMatmulPreference_t p = nullptr;
  // A constructor cannot use ASSERT, which returns a value-less failure from the function, so
  // failures are only recorded here. Tests must check HasFailure() before they use the members.
  SquareProblem() {
    EXPECT_EQ(cublasLtMatrixLayoutCreate(&l, 0, 4, 4, 4), 0);
    EXPECT_EQ(cublasLtMatmulDescCreate(&d, CUBLAS_COMPUTE_32F, 0), 0);
    EXPECT_EQ(cublasLtMatmulPreferenceCreate(&p), 0);
  }
  ~SquareProblem() {
    cublasLtMatrixLayoutDestroy(l);
    cublasLtMatmulDescDestroy(d);
    cublasLtMatmulPreferenceDestroy(p);
  }
  // The destructor releases the handles, so a copy would release them a second time.
  SquareProblem(const SquareProblem&) = delete;
  SquareProblem& operator=(const SquareProblem&) = delete;
};

TEST_P(Heuristic, ModeShapesTheAnswer) {
  const HeuristicMode c = GetParam();
  // SetUp has already created the handle with the variable unset, so the mode must take effect on
  // an existing handle.
  setenv("SIMDEV_LT_HEURISTIC", c.mode, 1);
  const SquareProblem s;
  ASSERT_FALSE(HasFailure());
  cublasLtMatmulHeuristicResult_t r{};
  // Neither -1 is an expected answer, so the checks below can tell that the call wrote the values.
  // The none mode must still write a count of 0.
  r.state = -1;
  int n = -1;
  EXPECT_EQ(cublasLtMatmulAlgoGetHeuristic(h_, s.d, s.l, s.l, s.l, s.l, s.p, 1, &r, &n), c.status);
  EXPECT_EQ(n, c.count);
  if (c.count > 0) EXPECT_EQ(r.state, c.state);
}

// There are two ways to have no usable algorithm, and callers must handle both. With none the call
// itself returns 15 and no results; with failed the call succeeds and returns one result, but that
// result's state is 15.
INSTANTIATE_TEST_SUITE_P(Modes, Heuristic,
                         ::testing::Values(HeuristicMode{"default", 0, 1, 0},
                                           HeuristicMode{"none", 15, 0, 0},
                                           HeuristicMode{"failed", 0, 1, 15}),
                         [](const auto& info) { return std::string(info.param.mode); });

TEST_F(Lt, UnsupportedTypesAndMissingBiasAreRefused) {
  cublasLtMatrixLayout_t l = nullptr, lh = nullptr;
  ASSERT_EQ(cublasLtMatrixLayoutCreate(&l, 0, 4, 4, 4), 0);
  ASSERT_EQ(cublasLtMatrixLayoutCreate(&lh, 2 /* 16-bit float */, 4, 4, 4), 0);
  cublasLtMatmulDesc_t d = nullptr;
  ASSERT_EQ(cublasLtMatmulDescCreate(&d, CUBLAS_COMPUTE_32F, 0), 0);
  cublasLtMatmulPreference_t p = nullptr;
  ASSERT_EQ(cublasLtMatmulPreferenceCreate(&p), 0);
  cublasLtMatmulHeuristicResult_t r{};
  int n = 0;
  // One 16-bit operand among fp32 ones is enough for CUBLAS_STATUS_NOT_SUPPORTED (15).
  EXPECT_EQ(cublasLtMatmulAlgoGetHeuristic(h_, d, lh, l, l, l, p, 1, &r, &n), 15);
  std::vector<float> buf(16, 1.0f);
  float* dm = to_device(buf);
  // Asks for a bias while no bias pointer was ever set on this descriptor, so the product must be
  // refused as an invalid value (7).
  uint32_t epi = CUBLASLT_EPILOGUE_BIAS;
  ASSERT_EQ(cublasLtMatmulDescSetAttribute(d, CUBLASLT_MATMUL_DESC_EPILOGUE, &epi, 4), 0);
  const float one = 1.0f;
  EXPECT_EQ(cublasLtMatmul(h_, d, &one, dm, l, dm, l, &one, dm, l, dm, l, nullptr, nullptr, 0, nullptr), 7);
  // Out-of-range output: refused, nothing written.
  cublasLtMatrixLayout_t big = nullptr;
  ASSERT_EQ(cublasLtMatrixLayoutCreate(&big, 0, 4, 8, 4), 0);
  // The bias request has to be withdrawn first, or the next product would be refused with 7 for
  // the missing pointer before its range could be seen.
  epi = CUBLASLT_EPILOGUE_DEFAULT;
  ASSERT_EQ(cublasLtMatmulDescSetAttribute(d, CUBLASLT_MATMUL_DESC_EPILOGUE, &epi, 4), 0);
  cublasLtMatrixLayout_t b48 = nullptr;
  ASSERT_EQ(cublasLtMatrixLayoutCreate(&b48, 0, 4, 8, 4), 0);
  // The shapes agree, 4 x 4 times 4 x 8 into 4 x 8, so the arguments are valid. But a 4 x 8 matrix
  // takes 32 floats and the buffer has 16, which gives CUBLAS_STATUS_EXECUTION_FAILED (13).
  EXPECT_EQ(cublasLtMatmul(h_, d, &one, dm, l, dm, b48, &one, dm, big, dm, big, nullptr, nullptr, 0, nullptr), 13);
  for (auto x : {l, lh, big, b48}) cublasLtMatrixLayoutDestroy(x);
  cublasLtMatmulDescDestroy(d);
  cublasLtMatmulPreferenceDestroy(p);
}

// Only handles cublasLtCreate gave out and cublasLtDestroy has not taken back are looked
// into; any other, even one whose first bytes look like a handle's, is refused with
// CUBLAS_STATUS_NOT_INITIALIZED (1) and never read.
TEST_F(Lt, ForeignAndDestroyedHandlesAreRefusedUnread) {
  const SquareProblem s;
  ASSERT_FALSE(HasFailure());
  auto heuristic = [&](cublasLtHandle_t h) {
    cublasLtMatmulHeuristicResult_t r{};
    int n = -1;
    return cublasLtMatmulAlgoGetHeuristic(h, s.d, s.l, s.l, s.l, s.l, s.p, 1, &r, &n);
  };
  // The matrix pointers are null because a refused handle must end the call before any data is
  // needed.
  auto matmul = [&](cublasLtHandle_t h) {
    const float one = 1.0f;
    return cublasLtMatmul(h, s.d, &one, nullptr, s.l, nullptr, s.l, &one, nullptr, s.l, nullptr,
                          s.l, nullptr, nullptr, 0, nullptr);
  };
  // The handle given out is accepted.
  EXPECT_EQ(heuristic(h_), 0);

  // Memory that is no handle: words a handle could start with, then a wild context.
  alignas(16) unsigned char foreign[64];
  // Fills all 64 bytes with copies of the same word, so every field a handle might have, pointers
  // included, holds a value that must not be followed.
  for (unsigned i = 0; i < sizeof foreign; i += 4) {
    const unsigned word = 0x4c744861u;
    std::memcpy(foreign + i, &word, 4);
  }
  const auto alien = reinterpret_cast<cublasLtHandle_t>(foreign);
  cublasLtHandle_t destroyed = nullptr;
  // This address did belong to a handle once, so it checks that destroying a handle also ends its
  // recognition.
  ASSERT_EQ(cublasLtCreate(&destroyed), 0);
  ASSERT_EQ(cublasLtDestroy(destroyed), 0);
  // The null is given its type explicitly so that all the list elements have the same type, which
  // the loop over a braced list needs.
  for (cublasLtHandle_t h : {cublasLtHandle_t{nullptr}, alien, destroyed}) {
    EXPECT_EQ(heuristic(h), 1);
    EXPECT_EQ(matmul(h), 1);
    // Destroy must refuse these as well: it may not free the local array, nor release the
    // destroyed handle a second time.
    EXPECT_EQ(cublasLtDestroy(h), 1);
  }
  // Refusing them left the live handle alone.
  EXPECT_EQ(heuristic(h_), 0);
}

TEST_F(Lt, FaultInjectionByName) {
  simdev_fault_nth("cublasLtMatmulDescCreate", 1, 3);
  cublasLtMatmulDesc_t d = nullptr;
  EXPECT_EQ(cublasLtMatmulDescCreate(&d, CUBLAS_COMPUTE_32F, 0), 3);
  // An injected failure skips the creation, so the output pointer is left null and there is
  // nothing to destroy.
  EXPECT_EQ(d, nullptr);
  ASSERT_EQ(cublasLtMatmulDescCreate(&d, CUBLAS_COMPUTE_32F, 0), 0);
  // The failed call counts as well, and the fault fires once, so the second creation succeeds.
  EXPECT_EQ(simdev_calls("cublasLtMatmulDescCreate"), 2u);
  cublasLtMatmulDescDestroy(d);
}

}  // namespace
