#include "nuvo_challenges/vector_search/instance.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

// Every float expression below must round after each operation: a fused multiply-add
// (which clang would otherwise form on targets that have one) changes cluster counts and
// boundaries.
#pragma clang fp contract(off)

namespace nuvo_challenges::vector_search {
namespace {

// Rounds to nearest with halves away from zero, then converts saturating: NaN and
// negatives give 0, values at or above 2^32 give the largest u32.
std::uint32_t round_to_u32(float v) {
  if (!(v > 0.0f)) return 0;
  const float r = std::round(v);
  if (r >= 4294967296.0f) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(r);
}

}  // namespace

InstanceSizes instance_sizes(const Track& track) {
  return InstanceSizes{track.num_queries, kVectorDims,
                       track.num_queries * kDatabaseVectorsPerQuery};
}

std::uint32_t cluster_count_from_word(std::uint32_t word, std::uint32_t database_size) {
  const float r = unit_float_from_word(word);
  const float jitter = r * kClusterArgC;
  const float t = jitter + 1.0f;
  const float u = static_cast<float>(database_size) / 700.0f;
  const float sum = u + t;
  return round_to_u32(sum);
}

std::uint32_t cluster_count(const Seed& seed, std::uint32_t database_size) {
  auto rng = make_chacha12(seed);
  return cluster_count_from_word(rng.next_u32(), database_size);
}

GenerationPlan plan_generation(const Seed& seed, const Track& track) {
  GenerationPlan plan;
  plan.sizes = instance_sizes(track);
  const auto& s = plan.sizes;
  const std::uint32_t k = cluster_count(seed, s.database_size);
  plan.num_clusters = k;
  plan.cluster_table_a_len = s.vector_dims * k;
  plan.cluster_weights_len = k;
  plan.cluster_table_b_len = s.vector_dims * k;
  plan.cumulative_weights_len = k + 1;
  plan.database_vectors_len = s.vector_dims * s.database_size;
  plan.query_vectors_len = s.vector_dims * s.num_queries;
  plan.generate_clusters_grid_x = (k + (kGenerationBlockSize - 1)) / kGenerationBlockSize;
  plan.generate_vectors_grid_x =
      (s.database_size + (kGenerationBlockSize - 1)) / kGenerationBlockSize;
  return plan;
}

Result<std::vector<float>> cumulative_boundaries(std::span<const float> weights) {
  if (weights.empty()) {
    throw std::invalid_argument("cumulative_boundaries needs at least one cluster weight");
  }
  float total = -0.0f;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    const float w = weights[i];
    if (!std::isfinite(w) || w < 0.0f) {
      return make_error("generate_clusters left cluster weight " + std::to_string(i) +
                   " at " + std::to_string(w) + "; weights must be finite and non-negative");
    }
    total = total + w;
  }
  const std::size_t k = weights.size();
  // With one cluster nothing is divided by the total, so only a real division needs it
  // positive and finite.
  if (k > 1 && (!(total > 0.0f) || !std::isfinite(total))) {
    return make_error("generate_clusters left cluster weights whose sum " +
                 std::to_string(total) + " is not a positive finite number");
  }
  std::vector<float> c(k + 1);
  c[0] = 0.0f;
  for (std::size_t i = 0; i + 1 < k; ++i) {
    const float share = weights[i] / total;
    c[i + 1] = c[i] + share;
  }
  c[k] = 1.0f;
  return c;
}

std::optional<Error> check_index_count(const Solution& solution, std::uint32_t num_queries) {
  if (solution.indexes.size() == num_queries) return std::nullopt;
  return make_error("Invalid number of indexes. Expected: " + std::to_string(num_queries) +
               ", Actual: " + std::to_string(solution.indexes.size()));
}

Result<float> score_from_kernel(float total_distance, std::uint32_t error_code,
                                std::uint32_t num_queries) {
  if (error_code == 0) return total_distance / static_cast<float>(num_queries);
  if (error_code == 1) return make_error("Invalid index in solution");
  return make_error("Unknown error code: " + std::to_string(error_code));
}

}  // namespace nuvo_challenges::vector_search
