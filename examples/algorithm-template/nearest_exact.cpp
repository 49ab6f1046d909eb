// nearest_exact: the exact answer to vector_search, one GPU thread per query.
//
// Every query is compared with every database vector by the kernel in nearest_exact.cu;
// the host copies the chosen indexes back and submits them. Simple and exact, and as slow
// as that sounds: database_size x num_queries x 250 multiply-adds.
#include <nuvo/vector_search.hpp>

namespace nearest_exact {

nuvo::Error solve_challenge(const nuvo::vector_search::Challenge* challenge,
                            nuvo::SolutionCallback solution,
                            const nuvo::HyperParameters* hyperparameters,
                            nuvo::Handle<nuvo::CudaModule> module,
                            nuvo::Handle<nuvo::CudaStream> stream,
                            const nuvo::DeviceProperties* device) {
  // One hyperparameter: threads per block (the GPU runs blocks of this many queries).
  nuvo::HyperparameterReader params(hyperparameters);
  NUVO_TRY(params.refuse_unknown({"block_size"}));
  const auto block_size = NUVO_TRY(params.positive_integer("block_size", 128, 1024));

  // The kernel comes from the module the runner composed: the challenge's trusted
  // finalize_kernel and this algorithm's own kernels (libnearest_exact.kernels.so / .ptx).
  const nuvo::CudaFunction kernel =
      NUVO_TRY_CONTEXT(module->load_function("nearest_exact"), "looking up nearest_exact");
  auto nearest = NUVO_TRY(stream->alloc_zeros<unsigned long long>(challenge->num_queries));

  const auto threads = static_cast<std::uint32_t>(block_size);
  nuvo::LaunchConfig config;
  config.block_dim = {threads, 1, 1};
  config.grid_dim = {(challenge->num_queries + threads - 1) / threads, 1, 1};
  NUVO_TRY_CONTEXT(stream->launch_builder(kernel)
                       .arg(challenge->d_database_vectors)
                       .arg(challenge->d_query_vectors)
                       .arg(challenge->database_size)
                       .arg(challenge->num_queries)
                       .arg(challenge->vector_dims)
                       .arg(nearest)
                       .launch(config),
                   "running nearest_exact");

  const std::vector<unsigned long long> indexes = NUVO_TRY(stream->memcpy_dtov(nearest));
  nuvo::vector_search::Solution answer;
  answer.indexes.assign(indexes.begin(), indexes.end());
  return nuvo::submit_solution(solution, answer);
}

void help() {
  nuvo::write_help(
      "nearest_exact: the exact nearest database vector for every query, one GPU thread per "
      "query.\n"
      "Hyperparameters (JSON object, all optional):\n"
      "  block_size  threads per block, 1 to 1024 (default 128)");
}

}  // namespace nearest_exact

NUVO_ALGORITHM(nearest_exact);
