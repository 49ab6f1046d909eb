// The generated instance with its device buffers, and the two GPU operations of the
// challenge: generate_instance (a static factory) and evaluate_average_distance.
//
// Both take one reference of the module and of the stream (by value) and give them up on
// every exit. All kernels come from the module the caller hands in, launched through the
// layer's launch builder on the given stream; on a fuel-check stream every launch is
// followed by the module's "finalize_kernel". Driver failures come back as the error value
// whose message is the driver error's display text; nothing is retried.
#pragma once

#include <cstdint>

#include "nuvo_challenges/vector_search/challenge_fields.hpp"
#include "nuvo_challenges/vector_search/chacha.hpp"
#include "nuvo_challenges/vector_search/error.hpp"
#include "nuvo_challenges/vector_search/solution.hpp"
#include "nuvo_challenges/vector_search/track.hpp"
#include "ombrix/driver/safe/core.hpp"
#include "ombrix/handle.hpp"

namespace nuvo_challenges::vector_search {

// Kernel names the module must provide.
inline constexpr const char* kGenerateClustersKernel = "generate_clusters";
inline constexpr const char* kGenerateVectorsKernel = "generate_vectors";
inline constexpr const char* kEvaluateKernel = "evaluate_total_distance";

struct Challenge : ChallengeFields<ombrix::driver::safe::CudaSlice<float>> {
  // Derives the sizes and the cluster count from the seed and the track, then runs
  // "generate_clusters" and "generate_vectors" of `module` on `stream` (see
  // challenge.cpp for the steps). Returns once the vectors are complete.
  static Result<Challenge> generate_instance(const Seed& seed, const Track& track,
                                             ombrix::Handle<ombrix::driver::safe::CudaModule> module,
                                             ombrix::Handle<ombrix::driver::safe::CudaStream> stream);

  // The average Euclidean distance between each query and the database vector the
  // solution names for it, computed by "evaluate_total_distance" of `module` on `stream`.
  // A wrong number of indexes is refused before any device work.
  Result<float> evaluate_average_distance(
      const Solution& solution, ombrix::Handle<ombrix::driver::safe::CudaModule> module,
      ombrix::Handle<ombrix::driver::safe::CudaStream> stream) const;
};

// The error value for a driver failure: its display text.
Error driver_error(const ombrix::driver::safe::DriverError& e);

}  // namespace nuvo_challenges::vector_search
