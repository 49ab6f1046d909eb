// cuRAND stand-in: determinism for a seed, seed and offset changes, distribution moments within
// loose bounds, documented refusals, host and device generators, fault injection.
#include <cmath>
#include <set>
#include <string>

#include "lib_support.hpp"

namespace {

using namespace rndapi;

// Buffers made by to_device() are released at tear-down, so test bodies hold no frees for them.
// Generators and streams are not tracked here, so a test that creates one must destroy it itself.
class Rand : public LibTest {
 protected:
  // The buffers must go before the base class runs, because LibTest::TearDown compares the live
  // allocations with the count taken in SetUp and would report them as leaks.
  void TearDown() override {
    free_all();
    LibTest::TearDown();
  }
  // Builds a new generator on every call, so the result depends on the seed and offset alone. The
  // offset is set after the seed because setting a seed restarts the sequence at offset 0.
  std::vector<float> uniform(unsigned long long seed, unsigned long long offset, size_t n) {
    curandGenerator_t g = nullptr;
    EXPECT_EQ(curandCreateGenerator(&g, CURAND_RNG_PSEUDO_DEFAULT), 0);
    EXPECT_EQ(curandSetPseudoRandomGeneratorSeed(g, seed), 0);
    EXPECT_EQ(curandSetGeneratorOffset(g, offset), 0);
    // -1 lies outside the uniform range (0, 1]. Elements the fill skipped would be equal for all
    // seeds and push same_c over its limit.
    float* d = to_device(std::vector<float>(n, -1.0f));
    EXPECT_EQ(curandGenerateUniform(g, d, n), 0);
    // to_host synchronizes the device first, so the values are complete even if the fill was only
    // queued.
    auto h = to_host(d, n);
    EXPECT_EQ(curandDestroyGenerator(g), 0);
    return h;
  }
};

TEST_F(Rand, SameSeedSameValuesAndChangesChangeThem) {
  auto a = uniform(42, 0, 1000), b = uniform(42, 0, 1000);
  EXPECT_EQ(a, b);
  auto c = uniform(43, 0, 1000);
  auto d = uniform(42, 10, 1000);
  size_t same_c = 0, same_d = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    same_c += a[i] == c[i];
    same_d += a[i] == d[i];
  }
  // Unrelated sequences may agree at an index by chance, so up to 4 matches in 1000 are accepted.
  EXPECT_LT(same_c, 5u);
  EXPECT_LT(same_d, 5u);
  // An offset of 10 continues the same sequence 10 values later.
  for (size_t i = 0; i + 10 < a.size(); ++i) ASSERT_EQ(d[i], a[i + 10]);
}

TEST_F(Rand, SuccessiveFillsContinueTheSequence) {
  curandGenerator_t g = nullptr;
  // A host generator writes straight into the vectors, so no device buffer or synchronization is
  // needed.
  ASSERT_EQ(curandCreateGeneratorHost(&g, CURAND_RNG_PSEUDO_PHILOX4_32_10), 0);
  ASSERT_EQ(curandSetPseudoRandomGeneratorSeed(g, 7), 0);
  std::vector<unsigned> whole(200), parts(200);
  ASSERT_EQ(curandGenerate(g, whole.data(), 200), 0);
  ASSERT_EQ(curandSetPseudoRandomGeneratorSeed(g, 7), 0);  // a new seed restarts at offset 0
  ASSERT_EQ(curandGenerate(g, parts.data(), 120), 0);
  // This fill must resume at value 120. If each call restarted the sequence, parts[120] would
  // repeat parts[0] and the comparison would fail.
  ASSERT_EQ(curandGenerate(g, parts.data() + 120, 80), 0);
  EXPECT_EQ(whole, parts);
  EXPECT_EQ(curandDestroyGenerator(g), 0);
}

struct Moments {
  const char* name;
  int kind;  // 0 uniform, 1 uniform double, 2 normal, 3 normal double, 4 lognormal,
             // 5 lognormal double, 6 poisson
  double p1, p2;
  // Expected moments of the generated values, which for lognormal differ from p1 and p2.
  double mean, var;
};

class Distributions : public Rand, public ::testing::WithParamInterface<Moments> {};

TEST_P(Distributions, MeanAndVarianceAreRoughlyRight) {
  const Moments c = GetParam();
  // Keep this even: normal fills refuse an odd count, as DocumentedRefusals checks with 3.
  const size_t n = 200000;
  curandGenerator_t g = nullptr;
  ASSERT_EQ(curandCreateGenerator(&g, CURAND_RNG_PSEUDO_XORWOW), 0);
  ASSERT_EQ(curandSetPseudoRandomGeneratorSeed(g, 1234), 0);
  std::vector<double> v(n);
  // Both start beyond any expected sample, so the first value replaces them.
  double lo = 1e300, hi = -1e300;
  if (c.kind == 1 || c.kind == 3 || c.kind == 5) {
    double* d = to_device(std::vector<double>(n));
    int st = c.kind == 1 ? curandGenerateUniformDouble(g, d, n)
             : c.kind == 3 ? curandGenerateNormalDouble(g, d, n, c.p1, c.p2)
                           : curandGenerateLogNormalDouble(g, d, n, c.p1, c.p2);
    ASSERT_EQ(st, 0);
    v = to_host(d, n);
  } else if (c.kind == 6) {
    unsigned* d = to_device(std::vector<unsigned>(n));
    ASSERT_EQ(curandGeneratePoisson(g, d, n, c.p1), 0);
    auto h = to_host(d, n);
    // Widening to double lets one moment calculation below serve every output type.
    v.assign(h.begin(), h.end());
  } else {
    float* d = to_device(std::vector<float>(n));
    int st = c.kind == 0 ? curandGenerateUniform(g, d, n)
             : c.kind == 2 ? curandGenerateNormal(g, d, n, static_cast<float>(c.p1), static_cast<float>(c.p2))
                           : curandGenerateLogNormal(g, d, n, static_cast<float>(c.p1), static_cast<float>(c.p2));
    ASSERT_EQ(st, 0);
    auto h = to_host(d, n);
    v.assign(h.begin(), h.end());
  }
  double s = 0, s2 = 0;
  for (double x : v) {
    s += x;
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  const double mean = s / n;
  // A second pass over the deviations from the finished mean avoids subtracting two large, nearly
  // equal sums.
  for (double x : v) s2 += (x - mean) * (x - mean);
  const double var = s2 / (n - 1);
  // The tolerance grows with the mean and the standard deviation. For uniform it is 0.02 * 1.5 +
  // 0.01 * 0.289, about 0.033; for Poisson 300 it is 0.02 * 301 + 0.01 * 17.3, about 6.2.
  EXPECT_NEAR(mean, c.mean, 0.02 * (1 + std::abs(c.mean)) + 0.01 * std::sqrt(c.var));
  EXPECT_NEAR(var, c.var, 0.05 * c.var);
  if (c.kind <= 1) {
    EXPECT_GT(lo, 0.0);  // uniform values lie in (0, 1]
    EXPECT_LE(hi, 1.0);
  }
  if (c.kind == 4 || c.kind == 5) EXPECT_GT(lo, 0.0);
  EXPECT_EQ(curandDestroyGenerator(g), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Distributions,
    ::testing::Values(Moments{"uniform", 0, 0, 0, 0.5, 1.0 / 12},
                      Moments{"uniform_double", 1, 0, 0, 0.5, 1.0 / 12},
                      Moments{"normal", 2, 3.0, 2.0, 3.0, 4.0},
                      Moments{"normal_double", 3, -1.0, 0.5, -1.0, 0.25},
                      Moments{"lognormal", 4, 0.0, 0.5, std::exp(0.125),
                              (std::exp(0.25) - 1) * std::exp(0.25)},
                      Moments{"lognormal_double", 5, 0.5, 0.25, std::exp(0.5 + 0.03125),
                              (std::exp(0.0625) - 1) * std::exp(1.0 + 0.0625)},
                      Moments{"poisson_small", 6, 4.0, 0, 4.0, 4.0},
                      Moments{"poisson_large", 6, 300.0, 0, 300.0, 300.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Rand, DocumentedRefusals) {
  curandGenerator_t g = nullptr;
  ASSERT_EQ(curandCreateGeneratorHost(&g, CURAND_RNG_PSEUDO_DEFAULT), 0);
  std::vector<float> f(3);
  std::vector<unsigned long long> ll(4);
  std::vector<unsigned> u(4);
  EXPECT_EQ(curandGenerateNormal(g, f.data(), 3, 0.0f, 1.0f), CURAND_STATUS_LENGTH_NOT_MULTIPLE);
  // The default generator yields 32-bit values, so a 64-bit fill is refused by type. The Sobol64
  // test checks the reverse case.
  EXPECT_EQ(curandGenerateLongLong(g, ll.data(), 4), CURAND_STATUS_TYPE_ERROR);
  EXPECT_EQ(curandGeneratePoisson(g, u.data(), 4, 0.0), CURAND_STATUS_OUT_OF_RANGE);
  EXPECT_EQ(curandDestroyGenerator(g), 0);
  // Destroy takes the handle by value, so g still holds the old one, which must now be recognized
  // as dead.
  EXPECT_EQ(curandDestroyGenerator(g), CURAND_STATUS_NOT_INITIALIZED);
  EXPECT_EQ(curandCreateGenerator(&g, 12345), CURAND_STATUS_TYPE_ERROR);
}

TEST_F(Rand, DeviceGeneratorRefusesOutOfRangeOutput) {
  curandGenerator_t g = nullptr;
  ASSERT_EQ(curandCreateGenerator(&g, CURAND_RNG_PSEUDO_DEFAULT), 0);
  // The known fill of 5 shows whether a refused call wrote anything before it failed.
  unsigned* d = to_device(std::vector<unsigned>(8, 5u));
  // Nine values need 36 bytes and the allocation has 32, so the whole request is refused, not cut
  // to fit.
  EXPECT_EQ(curandGenerate(g, d, 9), CURAND_STATUS_LAUNCH_FAILURE);
  for (unsigned v : to_host(d, 8)) EXPECT_EQ(v, 5u);
  std::vector<unsigned> host(4);
  // A device generator must also refuse plain host memory, even when the vector is large enough.
  EXPECT_EQ(curandGenerate(g, host.data(), 4), CURAND_STATUS_LAUNCH_FAILURE);
  EXPECT_EQ(curandDestroyGenerator(g), 0);
}

TEST_F(Rand, Sobol64GivesDistinctValuesOnItsStream) {
  curandGenerator_t g = nullptr;
  ASSERT_EQ(curandCreateGenerator(&g, CURAND_RNG_QUASI_SOBOL64), 0);
  rtapi::cudaStream_t s = nullptr;
  ASSERT_RT(rtapi::cudaStreamCreate(&s));
  ASSERT_EQ(curandSetStream(g, s), 0);
  unsigned long long* d = to_device(std::vector<unsigned long long>(1024));
  ASSERT_EQ(curandGenerateLongLong(g, d, 1024), 0);
  // The fill was queued on s, so it has to finish there before the values are read.
  ASSERT_RT(rtapi::cudaStreamSynchronize(s));
  auto h = to_host(d, 1024);
  EXPECT_EQ(std::set<unsigned long long>(h.begin(), h.end()).size(), 1024u);
  unsigned u = 0;
  // &u is a host address, yet the expected status is the type error, so the generator's type is
  // checked before the output address.
  EXPECT_EQ(curandGenerate(g, &u, 1), CURAND_STATUS_TYPE_ERROR);
  EXPECT_EQ(curandDestroyGenerator(g), 0);
  ASSERT_RT(rtapi::cudaStreamDestroy(s));
}

TEST_F(Rand, VersionAndFaultInjection) {
  int v = 0, major = 0;
  ASSERT_EQ(curandGetVersion(&v), 0);
  ASSERT_EQ(curandGetProperty(0, &major), 0);
  EXPECT_EQ(v / 1000, major);
  // The rule hits the first call by that name. LibTest clears the rules around each test, so it
  // cannot affect the next one.
  simdev_fault_nth("curandCreateGenerator", 1, CURAND_STATUS_ALLOCATION_FAILED);
  curandGenerator_t g = nullptr;
  EXPECT_EQ(curandCreateGenerator(&g, CURAND_RNG_PSEUDO_DEFAULT), CURAND_STATUS_ALLOCATION_FAILED);
  // A failed create leaves the handle null, so there is nothing to destroy.
  EXPECT_EQ(g, nullptr);
  EXPECT_EQ(simdev_faults_fired(), 1u);
}

}  // namespace
