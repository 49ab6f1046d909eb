// Binds the plug-in boundary to cluster_search.
#include "algorithm_binding.hpp"
#include "cluster_search/cluster_search.hpp"

namespace nuvo::boundary {

namespace algorithm = nuvo_algorithms::vector_search::cluster_search;

nuvo_result solve_challenge(const nuvo_challenges::vector_search::Challenge* challenge,
                            SolutionCallback solution, const HyperParameters* hyperparameters,
                            Handle<CudaModule> module, Handle<CudaStream> stream,
                            const nuvo_device_properties* device_properties) {
  // Both handles arrive by value and are moved on, so this frame keeps no reference of its own.
  // The callee then holds the references given for this call and decides the order in which they
  // are released.
  return algorithm::solve_challenge(challenge, solution, hyperparameters, std::move(module),
                                    std::move(stream), device_properties);
}

void help() { algorithm::help(); }

}  // namespace nuvo::boundary
