// Checks our cuRAND function list and types against NVIDIA's curand.h: for every entry point
// the result and each parameter must agree in size, alignment and kind; the records and
// arrays we declare must have NVIDIA's layout; our named constants NVIDIA's values.
//
// Our side is formed before NVIDIA's header is seen, so a type that our header forgot to
// declare fails to compile instead of silently resolving to NVIDIA's global declaration.
#include "abi_shape.hpp"
#include "ombrix/curand/sys/types.hpp"

namespace ombrix::curand::sys::abi_ours {
template <int I>
struct Fn;
#define OMBRIX_FN(R, N, P, A, I) \
  template <>                    \
  struct Fn<I> {                 \
    using type = R P;            \
  };
#include "ombrix_lists/curand/functions.inc"
#undef OMBRIX_FN
}  // namespace ombrix::curand::sys::abi_ours

#include <curand.h>
#include <curand_discrete.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

// Entry points whose installed declaration must not be compared with ours, each with the
// reason. The list is empty: the 12.x and 13.0 headers declare all 27 entry points alike.
// A function that a later toolkit drops or changes goes here as
//   #define ABI_SKIP_<name> ~, 1  // <why>

#define ABI_CAT_(a, b) a##b
#define ABI_CAT(a, b) ABI_CAT_(a, b)

namespace {

namespace ours = ombrix::curand::sys;

struct Row {
  const char* name;
  int mismatch;  // abi_shape::first_mismatch, or kSkipped
};
constexpr int kSkipped = -100;

#define ABI_ROW_0(N, I) Row{#N, abi_shape::first_mismatch<ours::abi_ours::Fn<I>::type, decltype(::N)>()},
#define ABI_ROW_1(N, I) Row{#N, kSkipped},
#define OMBRIX_FN(R, N, P, A, I) ABI_CAT(ABI_ROW_, ABI_IS_SKIPPED(ABI_SKIP_##N))(N, I)
constexpr Row kRows[] = {
#include "ombrix_lists/curand/functions.inc"
};
#undef OMBRIX_FN
static_assert(std::size(kRows) == OMBRIX_CURAND_FUNCTION_COUNT);

std::string describe(int mismatch) {
  if (mismatch == -2) return "parameter count differs";
  if (mismatch == 0) return "result type differs";
  return "parameter " + std::to_string(mismatch - 1) + " differs";
}

TEST(CurandAbi, EveryEntryPointMatchesTheInstalledHeader) {
  std::vector<std::string> bad;
  int compared = 0;
  for (const auto& row : kRows) {
    if (row.mismatch == kSkipped) continue;
    ++compared;
    if (row.mismatch != -1) bad.push_back(std::string(row.name) + ": " + describe(row.mismatch));
  }
  for (const auto& b : bad) ADD_FAILURE() << b;
  EXPECT_TRUE(bad.empty()) << bad.size() << " of " << compared << " entry points disagree";
  EXPECT_EQ(compared, OMBRIX_CURAND_FUNCTION_COUNT);
}

// The direction-vector arrays are indexed by the caller, so their element size and length
// matter, not only the pointer that carries them.
TEST(CurandAbi, DirectionVectorArraysHaveTheInstalledLength) {
  EXPECT_EQ(sizeof(ours::curandDirectionVectors32_t), sizeof(::curandDirectionVectors32_t));
  EXPECT_EQ(std::extent_v<ours::curandDirectionVectors32_t>, std::extent_v<::curandDirectionVectors32_t>);
  EXPECT_EQ(sizeof(ours::curandDirectionVectors64_t), sizeof(::curandDirectionVectors64_t));
  EXPECT_EQ(std::extent_v<ours::curandDirectionVectors64_t>, std::extent_v<::curandDirectionVectors64_t>);
}

#define ABI_FIELD(T, F)                                                                        \
  EXPECT_EQ(offsetof(ours::T, F), offsetof(::T, F)) << #T "::" #F;                             \
  EXPECT_EQ(sizeof(ours::T::F), sizeof(::T::F)) << #T "::" #F;

// The discrete distribution is built by the library and read by device code; a simulated
// library builds it from our declaration, so the whole layout must be NVIDIA's.
TEST(CurandAbi, DiscreteDistributionRecordsHaveTheInstalledLayout) {
  EXPECT_EQ(sizeof(ours::curandDiscreteDistribution_st), sizeof(::curandDiscreteDistribution_st));
  EXPECT_EQ(alignof(ours::curandDiscreteDistribution_st), alignof(::curandDiscreteDistribution_st));
  ABI_FIELD(curandDiscreteDistribution_st, self_host_ptr)
  ABI_FIELD(curandDiscreteDistribution_st, M2)
  ABI_FIELD(curandDiscreteDistribution_st, host_M2)
  ABI_FIELD(curandDiscreteDistribution_st, stddev)
  ABI_FIELD(curandDiscreteDistribution_st, mean)
  ABI_FIELD(curandDiscreteDistribution_st, method)
  ABI_FIELD(curandDiscreteDistribution_st, host_gen)
  EXPECT_EQ(sizeof(ours::curandDistributionM2Shift_st), sizeof(::curandDistributionM2Shift_st));
  ABI_FIELD(curandDistributionM2Shift_st, histogram)
  ABI_FIELD(curandDistributionM2Shift_st, host_histogram)
  ABI_FIELD(curandDistributionM2Shift_st, shift)
  ABI_FIELD(curandDistributionM2Shift_st, length)
  ABI_FIELD(curandDistributionM2Shift_st, host_gen)
  EXPECT_EQ(sizeof(ours::curandHistogramM2_st), sizeof(::curandHistogramM2_st));
  ABI_FIELD(curandHistogramM2_st, V)
  ABI_FIELD(curandHistogramM2_st, host_V)
  ABI_FIELD(curandHistogramM2_st, K)
  ABI_FIELD(curandHistogramM2_st, host_K)
  ABI_FIELD(curandHistogramM2_st, host_gen)
  EXPECT_EQ(sizeof(ours::curandDistributionShift_st), sizeof(::curandDistributionShift_st));
  ABI_FIELD(curandDistributionShift_st, probability)
  ABI_FIELD(curandDistributionShift_st, host_probability)
  ABI_FIELD(curandDistributionShift_st, shift)
  ABI_FIELD(curandDistributionShift_st, length)
  ABI_FIELD(curandDistributionShift_st, host_gen)
}

TEST(CurandAbi, HandlesAndEnumerationsHaveTheInstalledShape) {
  EXPECT_EQ(abi_shape::shape_of<ours::curandGenerator_t>(), abi_shape::shape_of<::curandGenerator_t>());
  EXPECT_EQ(abi_shape::shape_of<ours::curandDiscreteDistribution_t>(),
            abi_shape::shape_of<::curandDiscreteDistribution_t>());
  EXPECT_EQ(abi_shape::shape_of<ours::curandStatus_t>(), abi_shape::shape_of<::curandStatus_t>());
  EXPECT_EQ(abi_shape::shape_of<ours::curandRngType_t>(), abi_shape::shape_of<::curandRngType_t>());
  EXPECT_EQ(abi_shape::shape_of<ours::curandOrdering_t>(), abi_shape::shape_of<::curandOrdering_t>());
  EXPECT_EQ(abi_shape::shape_of<ours::curandDirectionVectorSet_t>(),
            abi_shape::shape_of<::curandDirectionVectorSet_t>());
  EXPECT_EQ(abi_shape::shape_of<ours::curandMethod_t>(), abi_shape::shape_of<::curandMethod_t>());
}

struct Constant {
  const char* name;
  long long ours;
  long long theirs;
  bool is_status;
};

#define ABI_STATUS(N) Constant{#N, static_cast<long long>(ours::N), static_cast<long long>(::N), true}
#define ABI_CONSTANT(N) Constant{#N, static_cast<long long>(ours::N), static_cast<long long>(::N), false}
const Constant kConstants[] = {
    ABI_STATUS(CURAND_STATUS_SUCCESS),
    ABI_STATUS(CURAND_STATUS_VERSION_MISMATCH),
    ABI_STATUS(CURAND_STATUS_NOT_INITIALIZED),
    ABI_STATUS(CURAND_STATUS_ALLOCATION_FAILED),
    ABI_STATUS(CURAND_STATUS_TYPE_ERROR),
    ABI_STATUS(CURAND_STATUS_OUT_OF_RANGE),
    ABI_STATUS(CURAND_STATUS_LENGTH_NOT_MULTIPLE),
    ABI_STATUS(CURAND_STATUS_DOUBLE_PRECISION_REQUIRED),
    ABI_STATUS(CURAND_STATUS_LAUNCH_FAILURE),
    ABI_STATUS(CURAND_STATUS_PREEXISTING_FAILURE),
    ABI_STATUS(CURAND_STATUS_INITIALIZATION_FAILED),
    ABI_STATUS(CURAND_STATUS_ARCH_MISMATCH),
    ABI_STATUS(CURAND_STATUS_INTERNAL_ERROR),
    ABI_CONSTANT(CURAND_RNG_TEST),
    ABI_CONSTANT(CURAND_RNG_PSEUDO_DEFAULT),
    ABI_CONSTANT(CURAND_RNG_PSEUDO_XORWOW),
    ABI_CONSTANT(CURAND_RNG_PSEUDO_MRG32K3A),
    ABI_CONSTANT(CURAND_RNG_PSEUDO_MTGP32),
    ABI_CONSTANT(CURAND_RNG_PSEUDO_MT19937),
    ABI_CONSTANT(CURAND_RNG_PSEUDO_PHILOX4_32_10),
    ABI_CONSTANT(CURAND_RNG_QUASI_DEFAULT),
    ABI_CONSTANT(CURAND_RNG_QUASI_SOBOL32),
    ABI_CONSTANT(CURAND_RNG_QUASI_SCRAMBLED_SOBOL32),
    ABI_CONSTANT(CURAND_RNG_QUASI_SOBOL64),
    ABI_CONSTANT(CURAND_RNG_QUASI_SCRAMBLED_SOBOL64),
    ABI_CONSTANT(CURAND_ORDERING_PSEUDO_BEST),
    ABI_CONSTANT(CURAND_ORDERING_PSEUDO_DEFAULT),
    ABI_CONSTANT(CURAND_ORDERING_PSEUDO_SEEDED),
    ABI_CONSTANT(CURAND_ORDERING_PSEUDO_LEGACY),
    ABI_CONSTANT(CURAND_ORDERING_PSEUDO_DYNAMIC),
    ABI_CONSTANT(CURAND_ORDERING_QUASI_DEFAULT),
    ABI_CONSTANT(CURAND_DIRECTION_VECTORS_32_JOEKUO6),
    ABI_CONSTANT(CURAND_SCRAMBLED_DIRECTION_VECTORS_32_JOEKUO6),
    ABI_CONSTANT(CURAND_DIRECTION_VECTORS_64_JOEKUO6),
    ABI_CONSTANT(CURAND_SCRAMBLED_DIRECTION_VECTORS_64_JOEKUO6),
    ABI_CONSTANT(CURAND_CHOOSE_BEST),
    ABI_CONSTANT(CURAND_ITR),
    ABI_CONSTANT(CURAND_KNUTH),
    ABI_CONSTANT(CURAND_HITR),
    ABI_CONSTANT(CURAND_M1),
    ABI_CONSTANT(CURAND_M2),
    ABI_CONSTANT(CURAND_BINARY_SEARCH),
    ABI_CONSTANT(CURAND_DISCRETE_GAUSS),
    ABI_CONSTANT(CURAND_REJECTION),
    ABI_CONSTANT(CURAND_DEVICE_API),
    ABI_CONSTANT(CURAND_FAST_REJECTION),
    ABI_CONSTANT(CURAND_3RD),
    ABI_CONSTANT(CURAND_DEFINITION),
    ABI_CONSTANT(CURAND_POISSON),
};

class CurandConstant : public ::testing::TestWithParam<Constant> {};

// Each constant has NVIDIA's value; each status constant's name comes back from our table.
TEST_P(CurandConstant, HasTheInstalledValue) {
  const Constant& c = GetParam();
  EXPECT_EQ(c.ours, c.theirs) << c.name;
  if (c.is_status) {
    const char* name = ours::status_name(static_cast<ours::curandStatus_t>(c.ours));
    ASSERT_NE(name, nullptr) << c.name;
    EXPECT_STREQ(name, c.name);
  }
}

INSTANTIATE_TEST_SUITE_P(Constants, CurandConstant, ::testing::ValuesIn(kConstants),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CurandAbi, CodesOutsideThePublishedSetHaveNoName) {
  for (int code : {-1, 1, 99, 107, 200, 205, 998, 1000}) EXPECT_EQ(ours::status_name(code), nullptr) << code;
}

}  // namespace
