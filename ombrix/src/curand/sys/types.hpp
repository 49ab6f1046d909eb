// Types of the cuRAND host C interface (libcurand 10, CUDA 12), declared for the layer's
// own use. Every enumeration is passed as a 32-bit int; generators and discrete
// distributions are handles owned by the library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ombrix/cuda_types.hpp"

namespace ombrix::curand::sys {

using ombrix::cudaStream_t;
using ombrix::libraryPropertyType;

// curandStatus_t: 0 is success; failures 100..106, 201..204 and 999.
using curandStatus_t = std::int32_t;
using curandStatus = curandStatus_t;
// The aliases are plain integers, so the compiler does not keep a status apart from a generator
// kind or an ordering, and cannot select an overload by them.
inline constexpr curandStatus_t CURAND_STATUS_SUCCESS = 0;
inline constexpr curandStatus_t CURAND_STATUS_VERSION_MISMATCH = 100;
inline constexpr curandStatus_t CURAND_STATUS_NOT_INITIALIZED = 101;
inline constexpr curandStatus_t CURAND_STATUS_ALLOCATION_FAILED = 102;
inline constexpr curandStatus_t CURAND_STATUS_TYPE_ERROR = 103;
inline constexpr curandStatus_t CURAND_STATUS_OUT_OF_RANGE = 104;
// For quasi-random generators the count must be a multiple of the number of dimensions: with 3
// dimensions, 9 values fit and 10 do not.
inline constexpr curandStatus_t CURAND_STATUS_LENGTH_NOT_MULTIPLE = 105;
inline constexpr curandStatus_t CURAND_STATUS_DOUBLE_PRECISION_REQUIRED = 106;
inline constexpr curandStatus_t CURAND_STATUS_LAUNCH_FAILURE = 201;
// Reports a failure left by an earlier kernel launch, so the call that returns it need not be the
// cause.
inline constexpr curandStatus_t CURAND_STATUS_PREEXISTING_FAILURE = 202;
inline constexpr curandStatus_t CURAND_STATUS_INITIALIZATION_FAILED = 203;
inline constexpr curandStatus_t CURAND_STATUS_ARCH_MISMATCH = 204;
inline constexpr curandStatus_t CURAND_STATUS_INTERNAL_ERROR = 999;

// The enumerator name of a status, or nullptr for a code outside the published set.
constexpr const char* status_name(curandStatus_t s) {
  // The switch runs over an integer, not an enumeration, so no compiler warning points out a
  // missing constant: a new status needs its own case here.
  switch (s) {
    case CURAND_STATUS_SUCCESS: return "CURAND_STATUS_SUCCESS";
    case CURAND_STATUS_VERSION_MISMATCH: return "CURAND_STATUS_VERSION_MISMATCH";
    case CURAND_STATUS_NOT_INITIALIZED: return "CURAND_STATUS_NOT_INITIALIZED";
    case CURAND_STATUS_ALLOCATION_FAILED: return "CURAND_STATUS_ALLOCATION_FAILED";
    case CURAND_STATUS_TYPE_ERROR: return "CURAND_STATUS_TYPE_ERROR";
    case CURAND_STATUS_OUT_OF_RANGE: return "CURAND_STATUS_OUT_OF_RANGE";
    case CURAND_STATUS_LENGTH_NOT_MULTIPLE: return "CURAND_STATUS_LENGTH_NOT_MULTIPLE";
    case CURAND_STATUS_DOUBLE_PRECISION_REQUIRED: return "CURAND_STATUS_DOUBLE_PRECISION_REQUIRED";
    case CURAND_STATUS_LAUNCH_FAILURE: return "CURAND_STATUS_LAUNCH_FAILURE";
    case CURAND_STATUS_PREEXISTING_FAILURE: return "CURAND_STATUS_PREEXISTING_FAILURE";
    case CURAND_STATUS_INITIALIZATION_FAILED: return "CURAND_STATUS_INITIALIZATION_FAILED";
    case CURAND_STATUS_ARCH_MISMATCH: return "CURAND_STATUS_ARCH_MISMATCH";
    case CURAND_STATUS_INTERNAL_ERROR: return "CURAND_STATUS_INTERNAL_ERROR";
    // Null lets the caller choose a fallback. The gaps count as unknown too, for instance 107 or
    // 200.
    default: return nullptr;
  }
}

// curandRngType_t: generator kinds.
using curandRngType_t = std::int32_t;
using curandRngType = curandRngType_t;
// The numbers are grouped: pseudo-random kinds lie from 100 to 161, quasi-random ones from 200 to
// 204.
inline constexpr curandRngType_t CURAND_RNG_TEST = 0;
// Leaves the choice of algorithm to the library; create_generator passes this value.
inline constexpr curandRngType_t CURAND_RNG_PSEUDO_DEFAULT = 100;
inline constexpr curandRngType_t CURAND_RNG_PSEUDO_XORWOW = 101;
inline constexpr curandRngType_t CURAND_RNG_PSEUDO_MRG32K3A = 121;
inline constexpr curandRngType_t CURAND_RNG_PSEUDO_MTGP32 = 141;
inline constexpr curandRngType_t CURAND_RNG_PSEUDO_MT19937 = 142;
inline constexpr curandRngType_t CURAND_RNG_PSEUDO_PHILOX4_32_10 = 161;
// Quasi-random kinds fill space evenly by dimension and take no seed.
inline constexpr curandRngType_t CURAND_RNG_QUASI_DEFAULT = 200;
inline constexpr curandRngType_t CURAND_RNG_QUASI_SOBOL32 = 201;
inline constexpr curandRngType_t CURAND_RNG_QUASI_SCRAMBLED_SOBOL32 = 202;
// The 64-bit Sobol kinds are the ones that deliver unsigned long long values.
inline constexpr curandRngType_t CURAND_RNG_QUASI_SOBOL64 = 203;
inline constexpr curandRngType_t CURAND_RNG_QUASI_SCRAMBLED_SOBOL64 = 204;

// curandOrdering_t: how results are laid out across the generator's threads.
using curandOrdering_t = std::int32_t;
using curandOrdering = curandOrdering_t;
// Values 100 to 104 go with pseudo-random generators and 201 with quasi-random ones; the ordering
// has to suit the generator's kind.
inline constexpr curandOrdering_t CURAND_ORDERING_PSEUDO_BEST = 100;
inline constexpr curandOrdering_t CURAND_ORDERING_PSEUDO_DEFAULT = 101;
inline constexpr curandOrdering_t CURAND_ORDERING_PSEUDO_SEEDED = 102;
inline constexpr curandOrdering_t CURAND_ORDERING_PSEUDO_LEGACY = 103;
inline constexpr curandOrdering_t CURAND_ORDERING_PSEUDO_DYNAMIC = 104;
inline constexpr curandOrdering_t CURAND_ORDERING_QUASI_DEFAULT = 201;

// curandDirectionVectorSet_t: the Sobol direction-vector tables.
using curandDirectionVectorSet_t = std::int32_t;
using curandDirectionVectorSet = curandDirectionVectorSet_t;
// The set must match the Sobol kind in width and scrambling: 101 goes with SOBOL32, 102 with
// SCRAMBLED_SOBOL32, 103 with SOBOL64 and 104 with SCRAMBLED_SOBOL64.
inline constexpr curandDirectionVectorSet_t CURAND_DIRECTION_VECTORS_32_JOEKUO6 = 101;
inline constexpr curandDirectionVectorSet_t CURAND_SCRAMBLED_DIRECTION_VECTORS_32_JOEKUO6 = 102;
inline constexpr curandDirectionVectorSet_t CURAND_DIRECTION_VECTORS_64_JOEKUO6 = 103;
inline constexpr curandDirectionVectorSet_t CURAND_SCRAMBLED_DIRECTION_VECTORS_64_JOEKUO6 = 104;

// One dimension's direction vectors; the library hands out arrays of these.
using curandDirectionVectors32_t = unsigned int[32];
using curandDirectionVectors64_t = unsigned long long[64];
// 32 vectors of 4 bytes make 128. The library hands out whole arrays, so a different size would
// shift every dimension after the first.
static_assert(sizeof(curandDirectionVectors32_t) == 128);
// 64 vectors of 8 bytes make 512.
static_assert(sizeof(curandDirectionVectors64_t) == 512);

// curandMethod_t: the algorithm a discrete distribution is sampled with.
using curandMethod_t = std::int32_t;
using curandMethod = curandMethod_t;
// Zero leaves the choice to the library; the other values name a particular algorithm.
inline constexpr curandMethod_t CURAND_CHOOSE_BEST = 0;
inline constexpr curandMethod_t CURAND_ITR = 1;
inline constexpr curandMethod_t CURAND_KNUTH = 2;
inline constexpr curandMethod_t CURAND_HITR = 3;
inline constexpr curandMethod_t CURAND_M1 = 4;
inline constexpr curandMethod_t CURAND_M2 = 5;
inline constexpr curandMethod_t CURAND_BINARY_SEARCH = 6;
inline constexpr curandMethod_t CURAND_DISCRETE_GAUSS = 7;
inline constexpr curandMethod_t CURAND_REJECTION = 8;
inline constexpr curandMethod_t CURAND_DEVICE_API = 9;
inline constexpr curandMethod_t CURAND_FAST_REJECTION = 10;
inline constexpr curandMethod_t CURAND_3RD = 11;
inline constexpr curandMethod_t CURAND_DEFINITION = 12;
inline constexpr curandMethod_t CURAND_POISSON = 13;

// A generator owned by the library.
struct curandGenerator_st;
using curandGenerator_t = curandGenerator_st*;

// A discrete (Poisson) distribution made by curandCreatePoissonDistribution. The record is
// filled by the library and read by device code; its layout is published, so a simulated
// library can build one the same way.
using curandDistribution_st = double;
using curandDistribution_t = curandDistribution_st*;
using curandHistogramM2K_st = unsigned int;
using curandHistogramM2K_t = curandHistogramM2K_st*;
using curandHistogramM2V_st = curandDistribution_st;
using curandHistogramM2V_t = curandHistogramM2V_st*;

// Four 8-byte pointers fill bytes 0 to 31 and the integer sits at 32; four bytes of padding bring
// the record to 40. Field order is part of the layout and must not change.
struct curandHistogramM2_st {
  curandHistogramM2V_t V;
  curandHistogramM2V_t host_V;
  curandHistogramM2K_t K;
  curandHistogramM2K_t host_K;
  unsigned int host_gen;
};
using curandHistogramM2_t = curandHistogramM2_st*;

// Two pointers take 16 bytes and three integers 12, so the record ends at 28 and is padded to 32
// for pointer alignment.
struct curandDistributionShift_st {
  curandDistribution_t probability;
  curandDistribution_t host_probability;
  unsigned int shift;
  unsigned int length;
  unsigned int host_gen;
};
using curandDistributionShift_t = curandDistributionShift_st*;

// Has the same offsets as curandDistributionShift_st, but its pointers lead to histogram records
// instead of arrays of doubles, so equal size does not make the two interchangeable.
struct curandDistributionM2Shift_st {
  curandHistogramM2_t histogram;
  curandHistogramM2_t host_histogram;
  unsigned int shift;
  unsigned int length;
  unsigned int host_gen;
};
using curandDistributionM2Shift_t = curandDistributionM2Shift_st*;

// Declared ahead because the record holds a pointer to its own type through the alias.
struct curandDiscreteDistribution_st;
using curandDiscreteDistribution_t = curandDiscreteDistribution_st*;
struct curandDiscreteDistribution_st {
  curandDiscreteDistribution_t self_host_ptr;
  curandDistributionM2Shift_t M2;
  curandDistributionM2Shift_t host_M2;
  // The deviation comes before the mean, at offsets 24 and 32, the reverse of the argument order
  // in the normal fills.
  double stddev;
  double mean;
  // The method must stay 32 bits wide: it sits at 40 and leaves 44 for the last integer. A 64-bit
  // method would grow the record to 56 bytes.
  curandMethod_t method;
  unsigned int host_gen;
};

// These sizes assume 8-byte pointers, so a 32-bit build stops here. They catch a changed width or
// an added field, but not two swapped fields of equal size.
static_assert(sizeof(curandHistogramM2_st) == 40);
static_assert(sizeof(curandDistributionShift_st) == 32);
static_assert(sizeof(curandDistributionM2Shift_st) == 32);
static_assert(sizeof(curandDiscreteDistribution_st) == 48);

}  // namespace ombrix::curand::sys
