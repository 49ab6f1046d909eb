// The host-side arithmetic of instance generation and scoring, as pure functions: sizes,
// the cluster count, the cumulative cluster boundaries and the mapping of the evaluation
// kernel's results. The GPU steps that use them live beside the Challenge.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "nuvo_challenges/vector_search/chacha.hpp"
#include "nuvo_challenges/vector_search/error.hpp"
#include "nuvo_challenges/vector_search/solution.hpp"
#include "nuvo_challenges/vector_search/track.hpp"

namespace nuvo_challenges::vector_search {

// Threads per block of both generation kernels.
inline constexpr std::uint32_t kGenerationBlockSize = 1024;
// Bytes of the seed copied to the device for the kernels.
inline constexpr std::uint32_t kSeedBytes = 32;
// Scalars handed to "generate_clusters" after d_seed, after vector_dims and after that
// (the kernels give them their meaning). The first is exactly representable; the others
// are the nearest floats to 0.2 and 0.05.
inline constexpr float kClusterArgA = 6.451080322265625f;
inline constexpr float kClusterArgB = 0.2f;
inline constexpr float kClusterArgC = 0.05f;

struct InstanceSizes {
  std::uint32_t num_queries = 0;
  std::uint32_t vector_dims = 0;
  std::uint32_t database_size = 0;  // num_queries * 100, as a wrapping 32-bit product

  friend bool operator==(const InstanceSizes&, const InstanceSizes&) = default;
};

InstanceSizes instance_sizes(const Track& track);

// The number of clusters for one generator word: R(u + t) with t = r * 0.05 + 1.0,
// r = unit_float_from_word(word), u = f32(database_size) / 700, each step one
// single-precision operation, R rounding halves away from zero and saturating to u32.
std::uint32_t cluster_count_from_word(std::uint32_t word, std::uint32_t database_size);
// The same with the word drawn from the seed: word 0 of block 0 of ChaCha12.
std::uint32_t cluster_count(const Seed& seed, std::uint32_t database_size);

// Everything generation sizes before it touches the device: counts are elements of each
// buffer's type, formed as wrapping 32-bit products (validate() keeps tracks where
// they cannot wrap), and the grid widths of the two launches.
struct GenerationPlan {
  InstanceSizes sizes;
  std::uint32_t num_clusters = 0;
  std::uint32_t seed_bytes = kSeedBytes;
  std::uint32_t cluster_table_a_len = 0;     // vector_dims * num_clusters
  std::uint32_t cluster_weights_len = 0;     // num_clusters
  std::uint32_t cluster_table_b_len = 0;     // vector_dims * num_clusters
  std::uint32_t cumulative_weights_len = 0;  // num_clusters + 1
  std::uint32_t database_vectors_len = 0;    // vector_dims * database_size
  std::uint32_t query_vectors_len = 0;       // vector_dims * num_queries
  std::uint32_t generate_clusters_grid_x = 0;  // (num_clusters + 1023) / 1024
  std::uint32_t generate_vectors_grid_x = 0;   // (database_size + 1023) / 1024

  friend bool operator==(const GenerationPlan&, const GenerationPlan&) = default;
};

GenerationPlan plan_generation(const Seed& seed, const Track& track);

// The K + 1 cluster boundaries from K weights: c[0] = 0, c[i+1] = c[i] + w[i] / total for
// i < K - 1, c[K] = 1 exactly, with total summed in index order from -0.0 in single
// precision. A weight that is negative or not finite, or (with more than one weight) a
// zero or infinite total, would give
// boundaries that are not a partition of [0, 1]; those are refused with an error naming
// the kernel's fault rather than handed on. Needs at least one weight.
Result<std::vector<float>> cumulative_boundaries(std::span<const float> weights);

// The wrong-count check that evaluation makes before any device work.
std::optional<Error> check_index_count(const Solution& solution, std::uint32_t num_queries);

// Turns the evaluation kernel's total and error code into the score: code 0 gives
// total / f32(num_queries), code 1 "Invalid index in solution", any other code
// "Unknown error code: <code>".
Result<float> score_from_kernel(float total_distance, std::uint32_t error_code,
                                std::uint32_t num_queries);

}  // namespace nuvo_challenges::vector_search
