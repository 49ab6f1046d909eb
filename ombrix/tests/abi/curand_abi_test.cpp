// Checks our cuRAND function list and types against NVIDIA's curand.h: for every entry point
// the result and each parameter must agree in size, alignment and kind; the records and
// arrays we declare must have NVIDIA's layout; our named constants NVIDIA's values.
//
// Our side is formed before NVIDIA's header is seen, so a type that our header forgot to
// declare fails to compile instead of silently resolving to NVIDIA's global declaration.
#include "abi_check.hpp"
#include "ombrix/curand/sys/types.hpp"

namespace ombrix::curand::sys::abi_ours {
template <int I>
struct Fn;
#define OMBRIX_FN ABI_OUR_FN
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

namespace {

namespace ours = ombrix::curand::sys;

#define ABI_OURS(R, P, I) ours::abi_ours::Fn<I>::type
#define OMBRIX_FN ABI_LIST_ROW
constexpr abi_check::Row kRows[] = {
#include "ombrix_lists/curand/functions.inc"
};
#undef OMBRIX_FN
#undef ABI_OURS
static_assert(std::size(kRows) == OMBRIX_CURAND_FUNCTION_COUNT);

TEST(CurandAbi, EveryEntryPointMatchesTheInstalledHeader) {
  abi_check::expect_all_match(kRows, 0, OMBRIX_CURAND_FUNCTION_COUNT);
}

// The direction-vector arrays are indexed by the caller, so their element size and length
// matter, not only the pointer that carries them.
TEST(CurandAbi, DirectionVectorArraysHaveTheInstalledLength) {
  EXPECT_EQ(sizeof(ours::curandDirectionVectors32_t), sizeof(::curandDirectionVectors32_t));
  EXPECT_EQ(std::extent_v<ours::curandDirectionVectors32_t>, std::extent_v<::curandDirectionVectors32_t>);
  EXPECT_EQ(sizeof(ours::curandDirectionVectors64_t), sizeof(::curandDirectionVectors64_t));
  EXPECT_EQ(std::extent_v<ours::curandDirectionVectors64_t>, std::extent_v<::curandDirectionVectors64_t>);
}

// The discrete distribution is built by the library and read by device code; a simulated
// library builds it from our declaration, so the whole layout must be NVIDIA's.
const abi_check::Record kDiscreteRecords[] = {
    ABI_RECORD(curandDiscreteDistribution_st),
    ABI_RECORD(curandDistributionM2Shift_st),
    ABI_RECORD(curandHistogramM2_st),
    ABI_RECORD(curandDistributionShift_st),
};
const abi_check::Field kDiscreteFields[] = {
    ABI_FIELD(curandDiscreteDistribution_st, self_host_ptr),
    ABI_FIELD(curandDiscreteDistribution_st, M2),
    ABI_FIELD(curandDiscreteDistribution_st, host_M2),
    ABI_FIELD(curandDiscreteDistribution_st, stddev),
    ABI_FIELD(curandDiscreteDistribution_st, mean),
    ABI_FIELD(curandDiscreteDistribution_st, method),
    ABI_FIELD(curandDiscreteDistribution_st, host_gen),
    ABI_FIELD(curandDistributionM2Shift_st, histogram),
    ABI_FIELD(curandDistributionM2Shift_st, host_histogram),
    ABI_FIELD(curandDistributionM2Shift_st, shift),
    ABI_FIELD(curandDistributionM2Shift_st, length),
    ABI_FIELD(curandDistributionM2Shift_st, host_gen),
    ABI_FIELD(curandHistogramM2_st, V),
    ABI_FIELD(curandHistogramM2_st, host_V),
    ABI_FIELD(curandHistogramM2_st, K),
    ABI_FIELD(curandHistogramM2_st, host_K),
    ABI_FIELD(curandHistogramM2_st, host_gen),
    ABI_FIELD(curandDistributionShift_st, probability),
    ABI_FIELD(curandDistributionShift_st, host_probability),
    ABI_FIELD(curandDistributionShift_st, shift),
    ABI_FIELD(curandDistributionShift_st, length),
    ABI_FIELD(curandDistributionShift_st, host_gen),
};

TEST(CurandAbi, DiscreteDistributionRecordsHaveTheInstalledLayout) {
  for (const auto& r : kDiscreteRecords) abi_check::expect_same_layout(r);
  for (const auto& f : kDiscreteFields) abi_check::expect_same_layout(f);
}

TEST(CurandAbi, HandlesAndEnumerationsHaveTheInstalledShape) {
  ABI_EXPECT_SAME_SHAPE(curandGenerator_t);
  ABI_EXPECT_SAME_SHAPE(curandDiscreteDistribution_t);
  ABI_EXPECT_SAME_SHAPE(curandStatus_t);
  ABI_EXPECT_SAME_SHAPE(curandRngType_t);
  ABI_EXPECT_SAME_SHAPE(curandOrdering_t);
  ABI_EXPECT_SAME_SHAPE(curandDirectionVectorSet_t);
  ABI_EXPECT_SAME_SHAPE(curandMethod_t);
}

// A constant, and whether it is a status whose name our table gives back.
struct Constant : abi_check::Constant {
  bool is_status;
};

#define ABI_STATUS(N) Constant{ABI_CONSTANT(N), true}
#define ABI_VALUE(N) Constant{ABI_CONSTANT(N), false}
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
    ABI_VALUE(CURAND_RNG_TEST),
    ABI_VALUE(CURAND_RNG_PSEUDO_DEFAULT),
    ABI_VALUE(CURAND_RNG_PSEUDO_XORWOW),
    ABI_VALUE(CURAND_RNG_PSEUDO_MRG32K3A),
    ABI_VALUE(CURAND_RNG_PSEUDO_MTGP32),
    ABI_VALUE(CURAND_RNG_PSEUDO_MT19937),
    ABI_VALUE(CURAND_RNG_PSEUDO_PHILOX4_32_10),
    ABI_VALUE(CURAND_RNG_QUASI_DEFAULT),
    ABI_VALUE(CURAND_RNG_QUASI_SOBOL32),
    ABI_VALUE(CURAND_RNG_QUASI_SCRAMBLED_SOBOL32),
    ABI_VALUE(CURAND_RNG_QUASI_SOBOL64),
    ABI_VALUE(CURAND_RNG_QUASI_SCRAMBLED_SOBOL64),
    ABI_VALUE(CURAND_ORDERING_PSEUDO_BEST),
    ABI_VALUE(CURAND_ORDERING_PSEUDO_DEFAULT),
    ABI_VALUE(CURAND_ORDERING_PSEUDO_SEEDED),
    ABI_VALUE(CURAND_ORDERING_PSEUDO_LEGACY),
    ABI_VALUE(CURAND_ORDERING_PSEUDO_DYNAMIC),
    ABI_VALUE(CURAND_ORDERING_QUASI_DEFAULT),
    ABI_VALUE(CURAND_DIRECTION_VECTORS_32_JOEKUO6),
    ABI_VALUE(CURAND_SCRAMBLED_DIRECTION_VECTORS_32_JOEKUO6),
    ABI_VALUE(CURAND_DIRECTION_VECTORS_64_JOEKUO6),
    ABI_VALUE(CURAND_SCRAMBLED_DIRECTION_VECTORS_64_JOEKUO6),
    ABI_VALUE(CURAND_CHOOSE_BEST),
    ABI_VALUE(CURAND_ITR),
    ABI_VALUE(CURAND_KNUTH),
    ABI_VALUE(CURAND_HITR),
    ABI_VALUE(CURAND_M1),
    ABI_VALUE(CURAND_M2),
    ABI_VALUE(CURAND_BINARY_SEARCH),
    ABI_VALUE(CURAND_DISCRETE_GAUSS),
    ABI_VALUE(CURAND_REJECTION),
    ABI_VALUE(CURAND_DEVICE_API),
    ABI_VALUE(CURAND_FAST_REJECTION),
    ABI_VALUE(CURAND_3RD),
    ABI_VALUE(CURAND_DEFINITION),
    ABI_VALUE(CURAND_POISSON),
};

class CurandConstant : public ::testing::TestWithParam<Constant> {};

// Each constant has NVIDIA's value; each status constant's name comes back from our table.
TEST_P(CurandConstant, HasTheInstalledValue) {
  const Constant& c = GetParam();
  if (c.is_status)
    abi_check::expect_same_value_and_name(c, ours::status_name(static_cast<ours::curandStatus_t>(c.ours)));
  else
    abi_check::expect_same_value(c);
}

INSTANTIATE_TEST_SUITE_P(Constants, CurandConstant, ::testing::ValuesIn(kConstants), abi_check::by_name);

TEST(CurandAbi, CodesOutsideThePublishedSetHaveNoName) {
  for (int code : {-1, 1, 99, 107, 200, 205, 998, 1000}) EXPECT_EQ(ours::status_name(code), nullptr) << code;
}

}  // namespace
