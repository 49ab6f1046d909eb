// The fields of a generated instance, with the device-buffer type left as a parameter so
// that the host runner, the plug-in and tests share one layout without this header
// needing the GPU layer.
//
// The Challenge itself (challenge.hpp) derives from
//   ChallengeFields<ombrix::driver::safe::CudaSlice<float>>
// and adds the static factory generate_instance(seed, track, module, stream) and the
// operation evaluate_average_distance(solution, module, stream). Those two use
// plan_generation, cumulative_boundaries, check_index_count and score_from_kernel
// (instance.hpp) for all of their host arithmetic, and pass the three u32 fields below
// to "evaluate_total_distance" by address, so they must stay 4-byte unsigned values.
#pragma once

#include <cstdint>

#include "nuvo_challenges/vector_search/chacha.hpp"
#include "nuvo_challenges/vector_search/instance.hpp"

namespace nuvo_challenges::vector_search {

template <class DeviceBuffer>
struct ChallengeFields {
  Seed seed;                         // the generating seed, unchanged
  std::uint32_t num_queries;         // from the track
  std::uint32_t vector_dims;         // always kVectorDims
  std::uint32_t database_size;       // 100 * num_queries
  DeviceBuffer d_database_vectors;   // vector_dims * database_size floats
  DeviceBuffer d_query_vectors;      // vector_dims * num_queries floats

  InstanceSizes sizes() const { return InstanceSizes{num_queries, vector_dims, database_size}; }
};

static_assert(sizeof(std::uint32_t) == 4);

}  // namespace nuvo_challenges::vector_search
