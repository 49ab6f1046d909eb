#include "nuvo_challenges/vector_search/challenge.hpp"

#include <span>
#include <utility>
#include <vector>

#include "nuvo_challenges/vector_search/instance.hpp"
#include "ombrix/driver/safe/launch.hpp"
#include "ombrix/driver/safe/module.hpp"
#include "ombrix/driver/safe/slice.hpp"

namespace nuvo_challenges::vector_search {

namespace safe = ombrix::driver::safe;

Error driver_error(const safe::DriverError& e) { return make_error(e.to_string()); }

// Unwraps a driver result or returns its error value from the enclosing function.
#define NUVO_VS_TRY(expr)                                          \
  ({                                                               \
    auto nuvo_vs_r_ = (expr);                                      \
    if (!nuvo_vs_r_) return driver_error(nuvo_vs_r_.error());      \
    std::move(nuvo_vs_r_).value();                                 \
  })
#define NUVO_VS_CHECK(expr)                                        \
  do {                                                             \
    auto nuvo_vs_r_ = (expr);                                      \
    if (!nuvo_vs_r_) return driver_error(nuvo_vs_r_.error());      \
  } while (0)

Result<Challenge> Challenge::generate_instance(const Seed& seed, const Track& track,
                                               ombrix::Handle<safe::CudaModule> module,
                                               ombrix::Handle<safe::CudaStream> stream) {
  // A track that the reader would refuse can still be built in code. Its sizes would wrap
  // in 32 bits (the kernels would then write past the buffers) or give no queries at all
  // (an empty grid and a score of 0 / 0), so it is refused before any device work.
  if (auto problem = validate(track)) {
    return make_error("cannot generate an instance for " + describe(track), std::move(*problem));
  }
  // Steps 1-3: sizes and the cluster count (one ChaCha12 word, single precision).
  const GenerationPlan plan = plan_generation(seed, track);
  std::uint32_t num_queries = plan.sizes.num_queries;
  std::uint32_t vector_dims = plan.sizes.vector_dims;
  std::uint32_t database_size = plan.sizes.database_size;
  std::uint32_t num_clusters = plan.num_clusters;
  const safe::CudaStream& s = *stream;

  // Step 4: both kernels before any device memory, so a module lacking either fails clean.
  const safe::CudaFunction clusters_fn = NUVO_VS_TRY(module->load_function(kGenerateClustersKernel));
  const safe::CudaFunction vectors_fn = NUVO_VS_TRY(module->load_function(kGenerateVectorsKernel));

  // Step 5: the seed, the kernels' only random input.
  const safe::CudaSlice<std::uint8_t> d_seed =
      NUVO_VS_TRY(s.memcpy_stod(std::span<const std::uint8_t>(seed.data(), seed.size())));
  // Step 6.
  safe::CudaSlice<float> cluster_table_a = NUVO_VS_TRY(s.alloc_zeros<float>(plan.cluster_table_a_len));
  safe::CudaSlice<float> cluster_weights = NUVO_VS_TRY(s.alloc_zeros<float>(plan.cluster_weights_len));
  safe::CudaSlice<float> cluster_table_b = NUVO_VS_TRY(s.alloc_zeros<float>(plan.cluster_table_b_len));

  // Step 7.
  {
    float arg_a = kClusterArgA, arg_b = kClusterArgB, arg_c = kClusterArgC;
    safe::LaunchArgs launch = s.launch_builder(clusters_fn);
    launch.arg(d_seed).arg(arg_a).arg(vector_dims).arg(arg_b).arg(arg_c).arg(num_clusters)
        .arg(cluster_table_a).arg(cluster_table_b).arg(cluster_weights);
    NUVO_VS_CHECK(launch.launch(safe::LaunchConfig{
        {plan.generate_clusters_grid_x, 1, 1}, {kGenerationBlockSize, 1, 1}, 0}));
  }
  // Steps 8-9.
  NUVO_VS_CHECK(s.synchronize());
  const std::vector<float> weights = NUVO_VS_TRY(s.memcpy_dtov(cluster_weights));
  // Steps 10-11: c[0] = 0, running sums of w[i] / total, c[K] = 1 exactly.
  Result<std::vector<float>> boundaries = cumulative_boundaries(weights);
  if (!boundaries) return std::move(boundaries).take_error();
  // Step 12.
  const safe::CudaSlice<float> cumulative_weights =
      NUVO_VS_TRY(s.memcpy_stod(std::span<const float>(*boundaries)));
  // Step 13.
  safe::CudaSlice<float> d_database_vectors = NUVO_VS_TRY(s.alloc_zeros<float>(plan.database_vectors_len));
  safe::CudaSlice<float> d_query_vectors = NUVO_VS_TRY(s.alloc_zeros<float>(plan.query_vectors_len));

  // Step 14.
  {
    safe::LaunchArgs launch = s.launch_builder(vectors_fn);
    launch.arg(d_seed).arg(database_size).arg(num_queries).arg(vector_dims).arg(num_clusters)
        .arg(cumulative_weights).arg(std::as_const(cluster_table_a))
        .arg(std::as_const(cluster_table_b)).arg(d_database_vectors).arg(d_query_vectors);
    NUVO_VS_CHECK(launch.launch(safe::LaunchConfig{
        {plan.generate_vectors_grid_x, 1, 1}, {kGenerationBlockSize, 1, 1}, 0}));
  }
  // Step 15.
  NUVO_VS_CHECK(s.synchronize());

  // Step 16. The working buffers, kernels and handles go when this scope ends.
  return Challenge{{seed, num_queries, vector_dims, database_size, std::move(d_database_vectors),
                    std::move(d_query_vectors)}};
}

Result<float> Challenge::evaluate_average_distance(const Solution& solution,
                                                   ombrix::Handle<safe::CudaModule> module,
                                                   ombrix::Handle<safe::CudaStream> stream) const {
  // Step 1: the count, before any device work.
  if (auto wrong = check_index_count(solution, num_queries)) return std::move(*wrong);
  const safe::CudaStream& s = *stream;
  // Step 2.
  const safe::CudaFunction evaluate_fn = NUVO_VS_TRY(module->load_function(kEvaluateKernel));
  // Steps 3-4.
  const safe::CudaSlice<std::uint64_t> d_indexes =
      NUVO_VS_TRY(s.memcpy_stod(std::span<const std::uint64_t>(solution.indexes)));
  safe::CudaSlice<float> d_total_distance = NUVO_VS_TRY(s.alloc_zeros<float>(1));
  safe::CudaSlice<std::uint32_t> d_error_code = NUVO_VS_TRY(s.alloc_zeros<std::uint32_t>(1));
  // Step 5: one thread; the scalars are the challenge's own fields.
  {
    safe::LaunchArgs launch = s.launch_builder(evaluate_fn);
    launch.arg(vector_dims).arg(database_size).arg(num_queries).arg(d_query_vectors)
        .arg(d_database_vectors).arg(d_indexes).arg(d_total_distance).arg(d_error_code);
    NUVO_VS_CHECK(launch.launch(safe::LaunchConfig{{1, 1, 1}, {1, 1, 1}, 0}));
  }
  // Steps 6-9.
  NUVO_VS_CHECK(s.synchronize());
  const std::vector<float> total = NUVO_VS_TRY(s.memcpy_dtov(d_total_distance));
  const std::vector<std::uint32_t> code = NUVO_VS_TRY(s.memcpy_dtov(d_error_code));
  return score_from_kernel(total.at(0), code.at(0), num_queries);
}

}  // namespace nuvo_challenges::vector_search
