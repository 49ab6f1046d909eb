// The cuRAND stand-in's implementations, with the exact parameter types of the cuRAND function
// list. cuRAND has no "not supported" status: every other function of the list returns
// CURAND_STATUS_INTERNAL_ERROR (999).
#pragma once

#include <cstddef>

#include "ombrix/curand/sys/types.hpp"

namespace sim::rnd {

using namespace ombrix::curand::sys;

// Declares creation, settings and fills for the random generators, which the exported wrappers
// call by name. A handle comes from one of the two create functions; seed, offset, ordering and
// stream are then set on it, and each successful fill moves its offset on by the count produced. A
// destroyed or unknown handle gives CURAND_STATUS_NOT_INITIALIZED.
curandStatus_t curandCreateGenerator(curandGenerator_t*, curandRngType_t);
curandStatus_t curandCreateGeneratorHost(curandGenerator_t*, curandRngType_t);
curandStatus_t curandDestroyGenerator(curandGenerator_t);
// Seeding also returns the offset to 0, so a wanted offset has to be set after the seed.
// Quasi-random generators are refused.
curandStatus_t curandSetPseudoRandomGeneratorSeed(curandGenerator_t, unsigned long long);
curandStatus_t curandSetGeneratorOffset(curandGenerator_t, unsigned long long);
curandStatus_t curandSetGeneratorOrdering(curandGenerator_t, curandOrdering_t);
curandStatus_t curandSetQuasiRandomGeneratorDimensions(curandGenerator_t, unsigned int);
curandStatus_t curandSetStream(curandGenerator_t, cudaStream_t);
curandStatus_t curandGenerateSeeds(curandGenerator_t);
curandStatus_t curandGenerate(curandGenerator_t, unsigned int*, size_t);
curandStatus_t curandGenerateLongLong(curandGenerator_t, unsigned long long*, size_t);
curandStatus_t curandGenerateUniform(curandGenerator_t, float*, size_t);
curandStatus_t curandGenerateUniformDouble(curandGenerator_t, double*, size_t);
// The count must be even, as values belong to Box-Muller pairs.
curandStatus_t curandGenerateNormal(curandGenerator_t, float*, size_t, float, float);
curandStatus_t curandGenerateNormalDouble(curandGenerator_t, double*, size_t, double, double);
curandStatus_t curandGenerateLogNormal(curandGenerator_t, float*, size_t, float, float);
curandStatus_t curandGenerateLogNormalDouble(curandGenerator_t, double*, size_t, double, double);
curandStatus_t curandGeneratePoisson(curandGenerator_t, unsigned int*, size_t, double);
curandStatus_t curandGetVersion(int*);
curandStatus_t curandGetProperty(libraryPropertyType, int*);

}  // namespace sim::rnd
